// PromptHistory: what the key interpreter asks of the history of submitted prompt texts.
//
// The interpreter calls store() when a text prompt is submitted, reset_browsing() whenever a
// prompt closes, and older()/newer() for Up and Down in an open text prompt. It passes the kinds
// GoToLine, Find, ColumnsRegex, GoToColumn and Where only (the filter prompt shares the Find
// list); the option prompt stores nothing. Lists live in memory for the viewer's lifetime.
//
// Thread-safety: used by the loop's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabsift {

enum class KeyMode : uint8_t;  // defined in input.hpp

class PromptHistory {
 public:
  virtual ~PromptHistory() = default;

  // Remembers `text` (possibly empty) as the newest entry of `kind`.
  virtual void store(KeyMode kind, std::string_view text) = 0;
  // Ends browsing in every list, so the next Up starts from the newest entry.
  virtual void reset_browsing() = 0;
  // Up: the next older entry, or nothing (the prompt then stays unchanged).
  virtual std::optional<std::string> older(KeyMode kind) = 0;
  // Down: the next newer entry, or nothing (the prompt is then emptied).
  virtual std::optional<std::string> newer(KeyMode kind) = 0;
};

// The in-memory history: per kind, the texts oldest first, each at most once, no size limit.
// browse_index runs from 0 to the list's length; the length means "not browsing".
class MemoryPromptHistory final : public PromptHistory {
 public:
  void store(KeyMode kind, std::string_view text) override;
  void reset_browsing() override;
  std::optional<std::string> older(KeyMode kind) override;
  std::optional<std::string> newer(KeyMode kind) override;

  // For tests and inspection: the list of `kind` (empty when none was created) and its position.
  std::vector<std::string> entries(KeyMode kind) const;
  std::optional<size_t> browse_index(KeyMode kind) const;

 private:
  struct EntryList {
    std::vector<std::string> texts;
    size_t browse_index = 0;
  };
  std::map<KeyMode, EntryList> lists_;
};

// A history that outlives the viewer using it: an embedding program that opens the viewer again
// (gridpeek, after a Where: condition) hands the same lists to each one.
class SharedPromptHistory final : public PromptHistory {
 public:
  explicit SharedPromptHistory(std::shared_ptr<PromptHistory> lists) : lists_(std::move(lists)) {}
  void store(KeyMode kind, std::string_view text) override { lists_->store(kind, text); }
  void reset_browsing() override { lists_->reset_browsing(); }
  std::optional<std::string> older(KeyMode kind) override { return lists_->older(kind); }
  std::optional<std::string> newer(KeyMode kind) override { return lists_->newer(kind); }

 private:
  std::shared_ptr<PromptHistory> lists_;
};

}  // namespace tabsift
