// The column prompt's names: which column a typed name picks, the count of matching columns,
// and Tab completion with its turns.
#include "tabsift/input/column_prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabsift {
namespace {

struct PickCase {
  const char* name;
  std::vector<std::string_view> names;
  std::string_view typed;
  std::optional<size_t> picked;
  size_t matching;
};

class PickTable : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickTable, PicksTheBestMatchAndCountsTheMatches) {
  const PickCase& c = GetParam();
  EXPECT_EQ(pick_column(c.names, c.typed), c.picked);
  EXPECT_EQ(count_matching_columns(c.names, c.typed), c.matching);
}

const PickCase kPickCases[] = {
    // An equal name beats an earlier one that starts with the text, which beats one containing it.
    {"equal_beats_prefix", {"unit_price", "price_eur", "price"}, "price", 2, 3},
    {"prefix_beats_substring", {"unit_price", "price_eur"}, "price", 1, 2},
    {"first_of_the_prefixes", {"a", "price_eur", "price_usd"}, "pri", 1, 2},
    {"substring_alone", {"id", "unit_price"}, "pri", 1, 1},
    // All lower case: any case matches, yet the name in the typed case wins among equals.
    {"lower_case_finds_capitals", {"id", "Price"}, "price", 1, 1},
    {"own_case_beats_other_case", {"PRICE", "price"}, "price", 1, 2},
    {"same_letters_beat_a_prefix", {"price_eur", "PRICE"}, "price", 1, 2},
    // A capital letter keeps the case: "Price" does not match "price" or "PRICE".
    {"capital_keeps_case", {"price", "PRICE", "unit_Price"}, "Price", 2, 1},
    {"non_ascii_lower_case", {"\xC3\x89t\xC3\xA9", "x"}, "\xC3\xA9t", 0, 1},  // "Été" by "ét"
    {"no_match", {"a", "b"}, "xyz", std::nullopt, 0},
    {"empty_text_picks_nothing", {"a", "b"}, "", std::nullopt, 2},
    {"no_columns", {}, "a", std::nullopt, 0},
    // Bytes that are not UTF-8 are compared as they are and never equal another byte.
    {"invalid_bytes_as_they_are", {"a\xFF", "a\xFE"}, "a\xFE", 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Names, PickTable, ::testing::ValuesIn(kPickCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IgnoresCase, OnlyTextThatLowerCasingLeavesAlone) {
  EXPECT_TRUE(ignores_case("price_2"));
  EXPECT_TRUE(ignores_case(""));
  EXPECT_TRUE(ignores_case("\xC3\xA9t\xC3\xA9"));
  EXPECT_TRUE(ignores_case("a\xFF"));  // an invalid byte has no case
  EXPECT_FALSE(ignores_case("Price"));
  EXPECT_FALSE(ignores_case("\xC3\x89t\xC3\xA9"));
}

// Each case presses Tab `tabs.size()` times, starting from `typed`, and lists what the prompt
// holds after each press (nullopt: nothing matched, the prompt keeps its text).
struct TabCase {
  const char* name;
  std::vector<std::string_view> names;
  std::string typed;
  std::vector<std::optional<std::string>> tabs;
};

class TabTable : public ::testing::TestWithParam<TabCase> {};

TEST_P(TabTable, CompletesThenTakesTurns) {
  const TabCase& c = GetParam();
  ColumnCompleter completer;
  std::string text = c.typed;
  for (size_t i = 0; i < c.tabs.size(); ++i) {
    const std::optional<std::string> result = completer.complete(c.names, text);
    EXPECT_EQ(result, c.tabs[i]) << "Tab " << i + 1;
    if (result) text = *result;
  }
}

const TabCase kTabCases[] = {
    {"shared_prefix_then_turns", {"id", "sensor_min", "sensor_max", "unit"}, "se",
     {"sensor_m", "sensor_min", "sensor_max", "sensor_min"}},
    {"single_name_completes_whole", {"id", "temperature_celsius"}, "temp",
     {"temperature_celsius", "temperature_celsius"}},
    // The text already is a name: the turns pass over it to the others.
    {"typed_name_is_passed_over", {"c3", "c30", "c31"}, "c3", {"c30", "c31", "c3", "c30"}},
    {"prefix_that_is_a_name", {"price", "price_eur"}, "p", {"price", "price_eur", "price"}},
    // Cases differ after the text: the shared part in lower case, so both still match.
    {"cases_differ_lowered", {"Price_a", "price_b"}, "p", {"price_", "Price_a", "price_b"}},
    // Spelt alike: the names' own case, capitals included.
    {"same_case_kept", {"PRICE_A", "PRICE_B"}, "p", {"PRICE_", "PRICE_A", "PRICE_B"}},
    // A text with a capital stops where the cases part.
    {"capital_stops_at_case", {"PRice", "Price"}, "P", {"PRice", "Price", "PRice"}},
    // Nothing starts with it: the names containing it take turns.
    {"containing_take_turns", {"unit_price", "id", "list_price"}, "price",
     {"unit_price", "list_price", "unit_price"}},
    {"nothing_matches", {"a", "b"}, "z", {std::nullopt, std::nullopt}},
    {"empty_text_offers_every_name", {"a1", "a2"}, "", {"a", "a1", "a2"}},
    {"invalid_bytes_end_the_prefix", {"x\xFFy", "x\xFEz"}, "x", {"x\xFFy", "x\xFEz"}},
};
INSTANTIATE_TEST_SUITE_P(Names, TabTable, ::testing::ValuesIn(kTabCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Another text than the one the last Tab offered starts over from it; so does reset().
TEST(ColumnCompleter, AnEditStartsOver) {
  const std::vector<std::string_view> names{"ab1", "ab2", "b"};
  ColumnCompleter completer;
  EXPECT_EQ(completer.complete(names, "a"), "ab");
  EXPECT_EQ(completer.complete(names, "ab"), "ab1");
  EXPECT_EQ(completer.complete(names, "ab1"), "ab2");
  EXPECT_EQ(completer.complete(names, "b"), "b") << "a new text, a new list";
  EXPECT_EQ(completer.complete(names, "b"), "b");
  EXPECT_EQ(completer.complete(names, "a"), "ab");
  completer.reset();
  EXPECT_EQ(completer.complete(names, "ab"), "ab1") << "no turn is left over after reset";
  // Fewer names than the turns were made for: the turns are made again, never read past.
  const std::vector<std::string_view> fewer{"ab1"};
  EXPECT_EQ(completer.complete(fewer, "ab1"), "ab1");
}

}  // namespace
}  // namespace tabsift
