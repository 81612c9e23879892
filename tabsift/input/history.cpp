// MemoryPromptHistory: the prompt history kept in memory for the viewer's lifetime.
#include "tabsift/input/history.hpp"

#include <algorithm>


namespace tabsift {

void MemoryPromptHistory::store(KeyMode kind, std::string_view text) {
  auto found = lists_.find(kind);
  if (found == lists_.end()) {
    // The first submission creates the list even for an empty text, so that empty entry stays
    // at the oldest end.
    lists_.emplace(kind, EntryList{{std::string(text)}, 1});
    return;
  }
  if (text.empty()) return;
  EntryList& list = found->second;
  auto same = std::find(list.texts.begin(), list.texts.end(), text);
  if (same != list.texts.end()) list.texts.erase(same);
  list.texts.emplace_back(text);
  list.browse_index = list.texts.size();
}

void MemoryPromptHistory::reset_browsing() {
  for (auto& [kind, list] : lists_) list.browse_index = list.texts.size();
}

std::optional<std::string> MemoryPromptHistory::older(KeyMode kind) {
  auto found = lists_.find(kind);
  if (found == lists_.end() || found->second.browse_index == 0) return std::nullopt;
  EntryList& list = found->second;
  --list.browse_index;
  return list.texts[list.browse_index];
}

std::optional<std::string> MemoryPromptHistory::newer(KeyMode kind) {
  auto found = lists_.find(kind);
  if (found == lists_.end()) return std::nullopt;
  EntryList& list = found->second;
  // At the newest entry or not browsing: the prompt is emptied and the position kept, so a
  // following Up recalls the entry before the one last shown.
  if (list.browse_index + 1 >= list.texts.size()) return std::nullopt;
  ++list.browse_index;
  return list.texts[list.browse_index];
}

std::vector<std::string> MemoryPromptHistory::entries(KeyMode kind) const {
  auto found = lists_.find(kind);
  return found == lists_.end() ? std::vector<std::string>{} : found->second.texts;
}

std::optional<size_t> MemoryPromptHistory::browse_index(KeyMode kind) const {
  auto found = lists_.find(kind);
  if (found == lists_.end()) return std::nullopt;
  return found->second.browse_index;
}

}  // namespace tabsift
