// The column prompt's names: lower-casing by Unicode simple case mapping, the order in which a
// typed name picks a column, and Tab completion.
#include "tabsift/input/column_prompt.hpp"

#include <utf8proc.h>

#include <array>

#include "platform/terminal/width.hpp"

namespace tabsift {
namespace {

using platform::terminal::decode_char;

// A byte that is not valid UTF-8 decodes as U+FFFD of length 1 (the real U+FFFD takes 3).
bool is_invalid(const platform::terminal::DecodedChar& c) {
  return c.value == 0xFFFD && c.length == 1;
}

char32_t lower(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// `text` in lower case into `out`; bytes that are not valid UTF-8 are kept as they are. Simple
// case mapping changes no character's count, so positions in characters carry over.
void lower_into(std::string_view text, std::string& out) {
  out.clear();
  for (size_t at = 0; at < text.size();) {
    const auto c = decode_char(text, at);
    if (is_invalid(c)) {
      out += text[at];
    } else {
      std::array<utf8proc_uint8_t, 4> bytes{};
      const auto n =
          utf8proc_encode_char(static_cast<utf8proc_int32_t>(lower(c.value)), bytes.data());
      out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(n));
    }
    at += c.length;
  }
}

// The longest prefix that the names at `indices` (at least one) share: as spelt where they
// agree byte for byte; with `any_case`, also over characters that differ only in case, and then
// in lower case as a whole (a text with a capital letter would no longer match them all).
std::string shared_prefix(std::span<const std::string_view> names,
                          const std::vector<size_t>& indices, bool any_case) {
  const std::string_view first = names[indices[0]];
  size_t end = 0;  // the same byte count in every name: agreeing characters have equal lengths
  bool cases_differ = false;
  while (end < first.size()) {
    const auto c = decode_char(first, end);
    const std::string_view spelt = first.substr(end, c.length);
    bool shared = true;
    for (size_t k = 1; k < indices.size() && shared; ++k) {
      const std::string_view name = names[indices[k]];
      if (end >= name.size()) {
        shared = false;
        break;
      }
      const auto other = decode_char(name, end);
      if (name.substr(end, other.length) == spelt) continue;
      const bool same_letter = any_case && !is_invalid(c) && !is_invalid(other) &&
                               other.length == c.length && lower(other.value) == lower(c.value);
      if (same_letter) {
        cases_differ = true;
      } else {
        shared = false;
      }
    }
    if (!shared) break;
    end += c.length;
  }
  std::string prefix(first.substr(0, end));
  if (!cases_differ) return prefix;
  std::string lowered;
  lower_into(prefix, lowered);
  return lowered;
}

}  // namespace

bool ignores_case(std::string_view typed) {
  std::string lowered;
  lower_into(typed, lowered);
  return lowered == typed;
}

NameQuery::NameQuery(std::string_view typed) : typed_(typed), ignore_case_(ignores_case(typed)) {}

NameMatch NameQuery::match(std::string_view name) {
  if (name == typed_) return NameMatch::Same;
  std::string_view subject = name;
  if (ignore_case_) {
    lower_into(name, folded_);
    subject = folded_;
    if (subject == typed_) return NameMatch::SameLetters;
  }
  if (subject.starts_with(typed_)) return NameMatch::StartsWith;
  if (subject.find(typed_) != std::string_view::npos) return NameMatch::Contains;
  return NameMatch::None;
}

std::optional<size_t> pick_column(std::span<const std::string_view> names, std::string_view typed) {
  if (typed.empty()) return std::nullopt;
  NameQuery query(typed);
  NameMatch best = NameMatch::None;
  std::optional<size_t> picked;
  for (size_t i = 0; i < names.size() && best != NameMatch::Same; ++i) {
    const NameMatch m = query.match(names[i]);
    if (m > best) {
      best = m;
      picked = i;
    }
  }
  return picked;
}

size_t count_matching_columns(std::span<const std::string_view> names, std::string_view typed) {
  NameQuery query(typed);
  size_t count = 0;
  for (std::string_view name : names) count += query.match(name) != NameMatch::None;
  return count;
}

std::optional<std::string> ColumnCompleter::complete(std::span<const std::string_view> names,
                                                     std::string_view typed) {
  const bool turns_valid = !turns_.empty() && turns_.back() < names.size();
  if (turns_valid && typed == offered_) return offer_turn(names, typed, next_);
  reset();
  NameQuery query(typed);
  std::vector<size_t> containing;
  for (size_t i = 0; i < names.size(); ++i) {
    const NameMatch m = query.match(names[i]);
    if (m >= NameMatch::StartsWith) {
      turns_.push_back(i);
    } else if (m == NameMatch::Contains) {
      containing.push_back(i);
    }
  }
  if (!turns_.empty()) {
    std::string prefix = shared_prefix(names, turns_, ignores_case(typed));
    if (platform::terminal::char_count(prefix) > platform::terminal::char_count(typed)) {
      offered_ = std::move(prefix);
      return offered_;
    }
  } else {
    turns_ = std::move(containing);
  }
  if (turns_.empty()) return std::nullopt;
  return offer_turn(names, typed, 0);
}

std::string ColumnCompleter::offer_turn(std::span<const std::string_view> names,
                                        std::string_view typed, size_t turn) {
  // A name the prompt already holds is passed over, so that every Tab shows a change while
  // there is another name to show.
  for (size_t tried = 1; tried < turns_.size() && names[turns_[turn]] == typed; ++tried) {
    turn = (turn + 1) % turns_.size();
  }
  offered_ = std::string(names[turns_[turn]]);
  next_ = (turn + 1) % turns_.size();
  return offered_;
}

void ColumnCompleter::reset() {
  turns_.clear();
  next_ = 0;
  offered_.clear();
}

}  // namespace tabsift
