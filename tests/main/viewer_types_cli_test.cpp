// gridpeek's column types in its viewer, end to end: the built binary writes the CSV of a
// Parquet file (--export writes the bytes the viewer is shown), and the viewer's sorter and
// column summary run on it with the types gridpeek hands over for that file's schema. Each
// column here is one that the inference from the first 1000 records types wrongly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/columnar/parquet/reader.hpp"
#include "platform/remote/locator.hpp"
#include "src/main/convert/viewer_types.hpp"
#include "tabsift/profile/column_summary.hpp"
#include "tabsift/table/sort.hpp"
#include "tests/main/cli_run.hpp"
#include "tests/platform/columnar/parquet/parquet_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace parquet_test;

constexpr int kRows = 1200;
constexpr int kNullRows = 1100;  // the integers' first rows, beyond the inference's sample

std::vector<uint8_t> plain_doubles(const std::vector<double>& v) {
  std::vector<uint8_t> out(v.size() * 8);
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

PageLayout optional_page(const std::vector<int>& defined, std::vector<uint8_t> values) {
  PageLayout page;
  page.num_values = static_cast<int32_t>(defined.size());
  page.levels = rle_levels(defined, 1, true);
  page.values = std::move(values);
  return page;
}

// d: DOUBLE, whole numbers and NULLs first ("7", not "7.0"), a fraction and NaN late;
// i: INT64, NULL in its first kNullRows rows;
// s: UTF8 digits "001", "10", "9" in turn.
std::vector<uint8_t> mistyped_columns() {
  FileLayout layout;
  layout.columns.push_back({"d", PhysicalType::Double});
  layout.columns.push_back({"i", PhysicalType::Int64});
  ColumnLayout s{"s", PhysicalType::ByteArray};
  s.converted = 0;  // UTF8
  layout.columns.push_back(s);
  std::vector<int> d_defined, i_defined;
  std::vector<double> d;
  std::vector<int64_t> i;
  std::vector<std::string> text;
  for (int r = 0; r < kRows; ++r) {
    d_defined.push_back(r % 5 == 0 ? 0 : 1);
    if (r % 5 != 0) d.push_back(r == 1151 ? 0.5 : r == 1152 ? std::nan("") : (r % 7) * 10.0);
    i_defined.push_back(r < kNullRows ? 0 : 1);
    if (r >= kNullRows) i.push_back((r % 2 ? 1 : -1) * (r % 13) * 10);
    text.push_back(r % 3 == 0 ? "001" : r % 3 == 1 ? "10" : "9");
  }
  PageLayout s_page;
  s_page.num_values = kRows;
  s_page.levels = rle_levels(std::vector<int>(kRows, 1), 1, true);
  s_page.values = plain_strings(text);
  layout.row_groups.push_back(
      {kRows,
       {ChunkLayout{{optional_page(d_defined, plain_doubles(d))}},
        ChunkLayout{{optional_page(i_defined, plain_int64(i))}}, ChunkLayout{{s_page}}}});
  return build_parquet(layout);
}

// The file's CSV as gridpeek writes it, and the settings the viewer reads it with.
class Converted {
 public:
  Converted(const std::string& parquet, const cli_test::ScratchDir& dir)
      : csv_((dir.path() / "out.csv").string()) {
    const cli_test::Outcome r = cli_test::run({"--export", csv_, parquet});
    EXPECT_EQ(r.status, 0) << r.err;
    auto file = platform::remote::open_location(parquet);
    EXPECT_TRUE(file.ok());
    if (!file) return;
    auto reader = platform::parquet::ParquetReader::open(*file);
    EXPECT_TRUE(reader.ok());
    if (!reader) return;
    types_ = gridpeek::viewer_column_types(*(*reader)->schema());
  }
  // With the types gridpeek hands over, or (`handed` false) with the inference alone.
  tabsift::ReaderSettings settings(bool handed = true) const {
    tabsift::ReaderSettings s{csv_, ',', false};
    s.nulls.empty_is_null = false;
    if (handed) s.column_types = types_;
    return s;
  }
  // The CSV's fields of `column`, by data row.
  std::vector<std::string> column(size_t column) const {
    std::vector<std::string> values;
    const std::string all = cli_test::slurp(csv_);
    size_t at = all.find('\n') + 1;
    while (at < all.size()) {
      const size_t end = all.find('\n', at);
      std::string line = all.substr(at, end - at);
      for (size_t k = 0; k < column; ++k) line.erase(0, line.find(',') + 1);
      values.push_back(line.substr(0, line.find(',')));
      at = end + 1;
    }
    return values;
  }

 private:
  std::string csv_;
  platform::columnar::SchemaPtr types_;
};

// The column's fields in the sorter's ascending order, or the sort's error.
std::vector<std::string> sorted(const Converted& file, size_t column, bool handed = true) {
  tabsift::SortShared shared;
  tabsift::run_column_sort(shared, file.settings(handed), column);
  if (shared.status().kind == tabsift::SortPhase::Kind::Error) return {shared.status().error};
  const std::vector<std::string> values = file.column(column);
  std::vector<std::string> out;
  for (uint64_t row : shared.sorted_window(0, UINT64_MAX, false).value_or(std::vector<uint64_t>{}))
    out.push_back(values[row]);
  return out;
}

tabsift::ColumnFigures summary(const Converted& file, size_t column) {
  tabsift::SummaryRequest request;
  request.settings = std::make_shared<const tabsift::ReaderSettings>(file.settings());
  request.column = column;
  request.parts = 2;
  tabsift::SummaryShared shared;
  tabsift::run_column_summary(shared, request);
  const tabsift::SummarySnapshot done = shared.snapshot();
  EXPECT_EQ(done.phase, tabsift::SummarySnapshot::Phase::Finished) << done.error;
  return done.figures.value_or(tabsift::ColumnFigures{});
}

TEST(ViewerTypesCli, ColumnsSortAndSummariseByTheirParquetTypes) {
  cli_test::ScratchDir dir;
  const std::string parquet = write_temp("viewer_types.parquet", mistyped_columns());
  const Converted file(parquet, dir);

  // The inference reads the first records' whole numbers as integers and the late fraction
  // fails the sort; the digits sort as numbers.
  EXPECT_EQ(sorted(file, 0, false).front().rfind("Parser error: Error while parsing value 0.5", 0),
            0u);
  EXPECT_EQ(sorted(file, 2, false)[kRows / 3], "9");

  const std::vector<std::string> d = sorted(file, 0);
  ASSERT_EQ(d.size(), size_t{kRows});
  EXPECT_EQ(d[kRows / 5 - 1], "NULL");
  EXPECT_EQ(d[kRows / 5], "0");
  EXPECT_EQ(d[kRows / 5 + 1], "0");  // sixths of the whole numbers are 0; the fraction after them
  EXPECT_EQ(std::find(d.begin(), d.end(), "0.5") - d.begin(),
            std::find(d.begin(), d.end(), "10") - d.begin() - 1);
  EXPECT_EQ(d[kRows - 2], "60");
  EXPECT_EQ(d.back(), "NaN");

  const std::vector<std::string> i = sorted(file, 1);
  ASSERT_EQ(i.size(), size_t{kRows});
  EXPECT_EQ(i[kNullRows - 1], "NULL");
  for (size_t k = kNullRows + 1; k < i.size(); ++k)
    EXPECT_LE(std::stoll(i[k - 1]), std::stoll(i[k])) << k;
  EXPECT_EQ(i[kNullRows], "-120");

  const std::vector<std::string> s = sorted(file, 2);
  ASSERT_EQ(s.size(), size_t{kRows});
  EXPECT_EQ(s[0], "001");
  EXPECT_EQ(s[kRows / 3], "10");
  EXPECT_EQ(s.back(), "9");

  struct Expected {
    size_t column;
    const char* type_name;
    const char* minimum;
    const char* maximum;
    uint64_t not_of_type;
  };
  const Expected figures[] = {
      {0, "float", "0", "60", 0},
      {1, "integer", "-120", "120", 0},
      {2, "text", "001", "9", 0},
  };
  for (const Expected& e : figures) {
    SCOPED_TRACE(e.column);
    const tabsift::ColumnFigures f = summary(file, e.column);
    EXPECT_EQ(f.type_name, e.type_name);
    EXPECT_EQ(f.minimum, e.minimum);
    EXPECT_EQ(f.maximum, e.maximum);
    EXPECT_EQ(f.not_of_type, e.not_of_type);
    EXPECT_EQ(f.distribution.has_value(), e.column != 2);
  }
  fs::remove(parquet);
}

// Spark's INT96 values, one about 294,554 years before the epoch: the sort orders them in time.
TEST(ViewerTypesCli, Int96ValuesOfAnyYearSortInTime) {
  cli_test::ScratchDir dir;
  const Converted file(GRIDPEEK_SOURCE_DIR "/../shared/parquet-corpus/int96_from_spark.parquet",
                       dir);
  EXPECT_EQ(
      sorted(file, 0),
      (std::vector<std::string>{"NULL", "-294554-12-13 14:58:10.448384000",
                                "2024-01-01 01:00:00.000000000", "2024-01-01 20:34:56.123456000",
                                "2024-12-30 23:00:00.000000000", "9999-12-31 03:00:00.000000000"}));
  EXPECT_EQ(summary(file, 0).minimum, "-294554-12-13 14:58:10.448384000");
}

// Dates of signed years and beyond the calendar, and timestamps whose cells name their zone
// (which the inference takes for timestamps but cannot read back), sort in time; a value no
// viewer type holds sorts with the nulls.
TEST(ViewerTypesCli, FixtureDatesAndZonedTimesSortInTime) {
  struct Case {
    const char* fixture;
    size_t column;
    std::vector<uint64_t> order;
    uint64_t not_of_type = 0;
  };
  const Case cases[] = {
      {"arrow_types", 0, {4, 3, 1, 0, 2, 5}},           // date64
      {"arrow_types", 1, {4, 5, 3, 2, 1, 0}, 1},        // date32: "invalid date" and NULL first
      {"arrow_types", 8, {3, 5, 1, 0, 2, 4}},           // +05:45, years 0000 to +10000
      {"arrow_zones", 1, {7, 1, 0, 8, 3, 4, 2, 5, 6}},  // Europe/Paris
      {"arrow_zones", 2, {7, 1, 0, 8, 3, 4, 2, 5, 6}},  // UTC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fixture << " column " << c.column);
    cli_test::ScratchDir dir;
    const Converted file((cli_test::kFixtures / (std::string(c.fixture) + ".parquet")).string(),
                         dir);
    tabsift::SortShared shared;
    tabsift::run_column_sort(shared, file.settings(), c.column);
    ASSERT_EQ(shared.status(), tabsift::SortPhase::finished()) << shared.status().error;
    EXPECT_EQ(shared.sorted_window(0, UINT64_MAX, false), c.order);
    EXPECT_EQ(summary(file, c.column).not_of_type, c.not_of_type);
  }
}

}  // namespace
