// The column prompt's names: which column a typed name picks, how many columns it matches, and
// Tab completion over the names of the columns shown.
//
// A name typed all in lower case matches names in any case ("price" finds "Price"); one with a
// capital letter matches only that case, the rule the viewer's patterns follow. A typed name
// picks, of the names that match it, an equal name (in its own case first), else the first
// that starts with it, else the first that contains it.
//
//   std::vector<std::string_view> names{"id", "Price", "price_eur", "unit_price"};
//   pick_column(names, "pri");             // 1: "Price" starts with it
//   count_matching_columns(names, "pri");  // 3
//   ColumnCompleter tab;
//   tab.complete(names, "p");              // "price": what "Price" and "price_eur" share
//   tab.complete(names, "price");          // "Price", then "price_eur", "Price", ...
//
// Names come from the file: any bytes, invalid UTF-8 included, are compared as they are.
//
// Thread-safety: pure functions; a ColumnCompleter is used by one thread (the loop's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tabsift {

// Whether `typed` matches names in any case: lower-casing leaves it as it is.
bool ignores_case(std::string_view typed);

// How a name answers a typed text, the better the greater.
enum class NameMatch : uint8_t { None, Contains, StartsWith, SameLetters, Same };

// A typed text, lower-cased once, matched against many names.
class NameQuery {
 public:
  explicit NameQuery(std::string_view typed);
  // SameLetters only when the text ignores case (the name differs from it only in case).
  NameMatch match(std::string_view name);

 private:
  std::string typed_;
  bool ignore_case_ = false;
  std::string folded_;  // the name in lower case, reused from name to name
};

// The index in `names` of the column `typed` picks; nullopt for an empty text or no match.
std::optional<size_t> pick_column(std::span<const std::string_view> names, std::string_view typed);

// The names that contain `typed` (every name for an empty text): those Enter can pick from.
size_t count_matching_columns(std::span<const std::string_view> names, std::string_view typed);

// Tab in the column prompt. The first Tab on a text completes it to the longest prefix that the
// names starting with it share (in lower case where their cases differ, so that it keeps
// matching all of them); a Tab that cannot lengthen it, and each further Tab, offers the next
// of those names in turn. When no name starts with the text, the names containing it take
// turns. Another edit of the text starts over.
class ColumnCompleter {
 public:
  // The prompt's text after a Tab on `typed`; nullopt when no name matches.
  std::optional<std::string> complete(std::span<const std::string_view> names,
                                      std::string_view typed);
  void reset();

 private:
  // Offers the names' turn `turn`, or the first after it that differs from `typed`.
  std::string offer_turn(std::span<const std::string_view> names, std::string_view typed,
                         size_t turn);

  std::vector<size_t> turns_;  // indices in the names, in column order
  size_t next_ = 0;            // the turn the next Tab offers
  std::string offered_;        // the text the last Tab left in the prompt
};

}  // namespace tabsift
