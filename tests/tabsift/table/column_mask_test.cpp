// Column filter: which columns a pattern keeps, the no-match and invalid cases, and the view's
// headings and fetched rows afterwards.
#include "tabsift/table/column_mask.hpp"

#include <gtest/gtest.h>

#include "tests/tabsift/table/csv_test_helper.hpp"

namespace tabsift {
namespace {

// The index is waited for before the view is created, so the tests don't race with the indexing.
// The checks here are EXPECT because ASSERT can't be used in a function that returns a value.
RowWindow make_view(const std::string& name, const std::string& text, bool no_headers = false) {
  auto settings = std::make_shared<ReaderSettings>(
      ReaderSettings{testing::write_file(name, text), ',', no_headers});
  auto reader = IndexedCsvReader::open(settings);
  EXPECT_TRUE(reader.ok());
  EXPECT_TRUE(testing::wait_for_index(**reader));
  auto view = RowWindow::create(std::move(reader).value());
  EXPECT_TRUE(view.ok());
  return std::move(view).value();
}

// The last row is short on purpose: it has fields for the first two columns only.
const char* const kTable = "id,Name,name_full,NAME2,other\n1,2,3,4,5\n6,7\n";

// The text is what a user would type, the pattern what the summary reports. "(?i)" is put in front
// only when ignore_case is set and the text has no capital: "name" becomes "(?i)name", but "Name"
// stays as it is.
struct MaskCase {
  const char* name;
  const char* text;
  bool ignore_case;
  std::vector<uint64_t> kept;
  bool no_match;
  const char* pattern;
};

class ColumnMaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ColumnMaskTable, KeepsMatchingColumnsAndCutsRows) {
  const MaskCase& c = GetParam();
  RowWindow view = make_view(std::string("mask_") + c.name + ".csv", kTable);
  std::optional<ColumnMask> mask;
  // The outer result tells whether the call worked; the optional text inside is a message for the
  // user, absent when the expression is valid, even if it matches nothing.
  auto message = apply_column_filter(view, mask, c.text, c.ignore_case);
  ASSERT_TRUE(message.ok());
  EXPECT_FALSE(*message);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->kept_columns, c.kept);
  EXPECT_EQ(mask->summary(), (ColumnFilterSummary{c.pattern, c.kept.size(), 5, c.no_match}));
  const std::vector<std::string> all = {"id", "Name", "name_full", "NAME2", "other"};
  std::vector<ColumnHeading> headings;
  std::vector<std::string> first_row, second_row;
  // Column k holds k + 1 in the first row and k + 6 in the second. For kept columns 1 and 2 the
  // rows are {"2", "3"} and {"7"}; a row left with no fields still counts as a row.
  for (uint64_t k : c.kept) {
    // Each heading keeps the column's position in the file, not its place among the kept ones.
    headings.push_back({all[k], k});
    first_row.push_back(std::to_string(k + 1));
    if (k < 2) second_row.push_back(std::to_string(k + 6));  // the second row has two fields
  }
  EXPECT_EQ(view.headings(), headings);
  ASSERT_EQ(view.rows().size(), 2u);
  EXPECT_EQ(view.rows()[0].fields, first_row);
  EXPECT_EQ(view.rows()[1].fields, second_row);
}

const MaskCase kMaskCases[] = {
    {"unanchored", "am", false, {1, 2}, false, "am"},
    {"anchored", "^name_full$", true, {2}, false, "(?i)^name_full$"},
    {"lower_case_ignores_case", "name", true, {1, 2, 3}, false, "(?i)name"},
    {"lower_case_without_flag", "name", false, {2}, false, "name"},
    {"capital_stays_case_sensitive", "Name", true, {1}, false, "Name"},
    {"no_match_keeps_all", "zzz", false, {0, 1, 2, 3, 4}, true, "zzz"},
    {"alternation_keeps_file_order", "other|id", false, {0, 4}, false, "other|id"},
};

// The case name becomes part of the test name, so it must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Patterns, ColumnMaskTable, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColumnMask, SecondFilterStartsFromAllColumns) {
  RowWindow view = make_view("mask_second.csv", kTable);
  std::optional<ColumnMask> mask;
  ASSERT_TRUE(apply_column_filter(view, mask, "^id$", false).ok());
  // Were this applied to what the first filter left, only "id" would be tested and nothing would
  // match.
  ASSERT_TRUE(apply_column_filter(view, mask, "other", false).ok());
  EXPECT_EQ(view.headings(), (std::vector<ColumnHeading>{{"other", 4}}));
  EXPECT_EQ(view.rows()[0].fields, (std::vector<std::string>{"5"}));
}

TEST(ColumnMask, InvalidExpressionClearsTheFilterWithTheEnginesText) {
  RowWindow view = make_view("mask_invalid.csv", kTable);
  std::optional<ColumnMask> mask;
  ASSERT_TRUE(apply_column_filter(view, mask, "^id$", false).ok());
  // The unclosed group makes the expression invalid. The call still succeeds, returns the error as
  // its message and drops the earlier "^id$" filter.
  auto message = apply_column_filter(view, mask, "na(me", false);
  ASSERT_TRUE(message.ok());
  // The expected wording comes from compiling the same expression, so the test doesn't fix the
  // engine's own text.
  auto engine = platform::regex::Regex::compile("na(me");
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(*message, "Invalid regex: " + engine.error().message());
  EXPECT_FALSE(mask);
  EXPECT_EQ(view.headings().size(), 5u);
  EXPECT_EQ(view.rows()[0].fields.size(), 5u);
}

TEST(ColumnMask, ClearShowsEveryColumn) {
  RowWindow view = make_view("mask_clear.csv", kTable);
  std::optional<ColumnMask> mask;
  ASSERT_TRUE(apply_column_filter(view, mask, "NAME", false).ok());
  EXPECT_EQ(view.headings(), (std::vector<ColumnHeading>{{"NAME2", 3}}));
  ASSERT_TRUE(clear_column_filter(view, mask).ok());
  EXPECT_FALSE(mask);
  EXPECT_EQ(view.headings()[4], (ColumnHeading{"other", 4}));
  // The short row comes back with its two fields and is not padded to five.
  EXPECT_EQ(view.rows()[1].fields, (std::vector<std::string>{"6", "7"}));
}

TEST(ColumnMask, WithoutHeadersTheGeneratedNamesAreTested) {
  // Generated names count from 1 while positions count from 0, so "3" is the column at position 2,
  // and the file's only line is a data row.
  RowWindow view = make_view("mask_noheaders.csv", "a,b,c,d\n", /*no_headers=*/true);
  std::optional<ColumnMask> mask;
  ASSERT_TRUE(apply_column_filter(view, mask, "^3$", false).ok());
  EXPECT_EQ(view.headings(), (std::vector<ColumnHeading>{{"3", 2}}));
  EXPECT_EQ(view.rows()[0].fields, (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace tabsift
