// The column summary page without a terminal: its lines for fixed small columns (a known
// distribution with repeats, a log-scale column, an outlier, a near-unique column, text lengths),
// and the drawn page: the cursor walks the values and then the bins, the page scrolls to it, and
// the selected bin is the range a filter keeps.
#include "tabsift/pages/summary_page.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/eventually.hpp"
#include "tests/temp_path.hpp"

namespace tabsift {
namespace {

namespace columnar = platform::columnar;
namespace term = platform::terminal;
using columnar::TypeId;

ColumnFigures profile_of(columnar::TypePtr type, const std::vector<std::string>& fields) {
  ColumnProfile profile(std::move(type));
  for (const std::string& f : fields) profile.add(f);
  return profile.figures();
}

// A value line shows its value cut or padded to the value column (ASCII values), then " |"
// where the numbers start two cells later.
std::vector<std::string> texts(const std::vector<SummaryLine>& lines) {
  std::vector<std::string> out;
  for (const SummaryLine& l : lines) {
    if (!l.value) {
      out.push_back(l.text);
      continue;
    }
    std::string value = *l.value;
    value.resize(l.value_width, ' ');
    out.push_back(value + " |" + l.text);
  }
  return out;
}

std::string blocks(size_t full, std::string_view partial = "") {
  std::string out;
  for (size_t i = 0; i < full; ++i) out += "█";
  return out + std::string(partial);
}

// 1 once, 2 twice, 3 three times, 4 four times: the list first, then the histogram.
TEST(SummaryPageLines, KnownDistributionWithRepeats) {
  const ColumnFigures f =
      profile_of(columnar::make_type(TypeId::Int64), {"4", "3", "4", "2", "1", "4", "3", "2", "4", "3"});
  const std::vector<std::string> expected = {
      "Rows           10",
      "NULL           0 (0.0%)",
      "Empty          0 (0.0%)",
      "Distinct       4",
      "Type           integer",
      "Minimum        1",
      "p1             1",
      "p5             1",
      "p25            2",
      "Median         3",
      "p75            4",
      "p95            4",
      "p99            4",
      "Maximum        4",
      "Mean           3",
      "Std deviation  1.05409",
      "Length         1 character",
      "",
      // Each count right after the value column; the bars scaled to the largest count.
      "Most frequent values  count   share",
      "4                    |    4   40.0%  " + blocks(20),
      "3                    |    3   30.0%  " + blocks(15),
      "2                    |    2   20.0%  " + blocks(10),
      "1                    |    1   10.0%  " + blocks(5),
      "",
      "Histogram",
      "  1  1  " + blocks(12, "▌"),
      "  2  2  " + blocks(25),
      "  3  3  " + blocks(37, "▌"),
      "  4  4  " + blocks(50),
  };
  EXPECT_EQ(texts(summary_lines(f, false, 70)), expected);
  const SummaryEntries entries = summary_entries(f);
  EXPECT_TRUE(entries.values_shown);
  EXPECT_EQ(entries.values, 4u);
  EXPECT_EQ(entries.bins, 4u);
}

// Positive values over six orders of magnitude: log-scale bins, said in the heading.
TEST(SummaryPageLines, LogScale) {
  std::vector<std::string> fields;
  for (int i = 0; i < 100; ++i) fields.push_back(std::to_string(1 + i * i * i * i / 10));
  const ColumnFigures f = profile_of(columnar::make_type(TypeId::Int64), fields);
  ASSERT_TRUE(f.near_unique);
  const std::vector<std::string> lines = histogram_lines(*f.distribution->histogram, 60);
  EXPECT_EQ(lines[0], "Histogram (log scale)");
  // p1 is the smallest value (1, twice): no open bin below; the largest lies beyond p99.
  EXPECT_EQ(lines[1], "  1 – 1.71              2  " + blocks(5, "▏"));
  EXPECT_EQ(lines[2], "  1.71 – 2.91           1  " + blocks(2, "▌"));
  EXPECT_EQ(lines.back(), "  > 9.22e+06            1  " + blocks(2, "▌"));
  // Near-unique: the histogram stands in place of the frequent values.
  const std::vector<SummaryLine> page = summary_lines(f, false, 60);
  for (const SummaryLine& l : page) EXPECT_NE(l.kind, SummaryLine::Kind::Value);
  EXPECT_EQ(summary_entries(f).values, 0u);
}

// One extreme value lands in the open bin at the end and leaves the chart's scale alone.
TEST(SummaryPageLines, OutlierInTheOpenBin) {
  std::vector<std::string> fields;
  for (int i = 0; i < 100; ++i) fields.push_back(std::to_string(i));
  fields.push_back("1000000");
  const ColumnFigures f = profile_of(columnar::make_type(TypeId::Int64), fields);
  const std::vector<std::string> lines = histogram_lines(*f.distribution->histogram, 40);
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "Histogram");
  EXPECT_EQ(lines[1], "  0 – 4    5  " + blocks(26));
  EXPECT_EQ(lines[20], "  95 – 99  5  " + blocks(26));
  EXPECT_EQ(lines[21], "  ≥ 100    1  " + blocks(5, "▎"));
}

// Text: the frequent values, then the histogram of lengths, whose bins do not filter.
TEST(SummaryPageLines, TextLengthsUnderTheValues) {
  const ColumnFigures f = profile_of(columnar::make_type(TypeId::Utf8), {"ab", "ab", "abc", "x"});
  const std::vector<std::string> lines = texts(summary_lines(f, false, 70));
  const auto heading = std::find(lines.begin(), lines.end(), "Histogram of lengths (characters)");
  ASSERT_NE(heading, lines.end());
  EXPECT_LT(
      std::find(lines.begin(), lines.end(), "ab                   |    2   50.0%  " + blocks(20)),
      heading);
  EXPECT_EQ(*(heading + 2), "  2  2  " + blocks(50));
  EXPECT_EQ(summary_entries(f).bins, 0u);
}

std::string row_text(const term::Buffer& buffer, uint16_t y) {
  std::string out;
  for (uint16_t x = 0; x < buffer.width(); ++x) {
    const term::Cell& cell = buffer.at(x, y);
    if (!cell.is_continuation()) out += cell.symbol();
  }
  return out;
}

// The value column is as wide as the longest value (at least the heading), up to what leaves
// room for the numbers; the count column as wide as the largest count.
TEST(SummaryPageLines, ValueAndCountColumnsFitWhatTheyHold) {
  const std::string long_value(30, 'v');
  std::vector<std::string> fields = {"", "", long_value};
  for (int i = 0; i < 123456; ++i) fields.push_back("Paris");
  const ColumnFigures f = profile_of(columnar::make_type(TypeId::Utf8), fields);
  struct Case {
    uint16_t width;
    std::vector<std::string> list;  // the heading and the values
  };
  const std::vector<Case> cases = {
      {100,
       {"Most frequent values             count   share",
        "Paris                          |123456  100.0%  " + blocks(20),
        "                               |     2    0.0%  ▏", long_value + " |     1    0.0%  ▏"}},
      // Too narrow for all of the longest value: it is cut, the numbers stay beside it.
      {60,
       {"Most frequent values     count   share",
        "Paris                  |123456  100.0%  " + blocks(20),
        "                       |     2    0.0%  ▏", std::string(22, 'v') + " |     1    0.0%  ▏"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = texts(summary_lines(f, false, c.width));
    const auto heading = std::find(lines.begin(), lines.end(), c.list[0]);
    ASSERT_LE(heading + 4, lines.end()) << c.width << ": " << testing::PrintToString(lines);
    EXPECT_EQ(std::vector<std::string>(heading, heading + 4), c.list) << c.width;
  }
}

TEST(SummaryPageDraw, CursorWalksValuesThenBinsAndTheBinIsItsRange) {
  const std::string path = testing_files::process_temp_path("summary_page_", "page.csv");
  {
    std::ofstream out(path);
    out << "n\n";
    for (int i = 0; i < 300; ++i) out << (i % 3 == 0 ? 7 : i) << "\n";
  }
  SummaryRequest request;
  request.settings = std::make_shared<const ReaderSettings>(ReaderSettings{path, ',', false});
  request.column_name = "n";
  SummaryPage page(ColumnSummarizer::start(std::move(request)), 300, std::nullopt);
  ASSERT_TRUE(testing_wait::eventually([&] { return page.snapshot().phase != SummarySnapshot::Phase::Running; }));
  ASSERT_EQ(page.snapshot().phase, SummarySnapshot::Phase::Finished);
  const ColumnFigures f = *page.snapshot().figures;
  const SummaryEntries entries = summary_entries(f);
  ASSERT_TRUE(entries.values_shown);  // 7 repeats: the list and the chart
  ASSERT_GT(entries.bins, 10u);
  EXPECT_EQ(page.selected_value(), "7");
  EXPECT_FALSE(page.selected_bin());

  term::Buffer buffer(72, 16);
  page.move(static_cast<int64_t>(entries.values) + 2);  // the third bin
  page.draw(buffer, std::nullopt);
  EXPECT_FALSE(page.selected_value());
  const std::optional<ValueRange> bin = page.selected_bin();
  ASSERT_TRUE(bin.has_value());
  const HistogramBin& drawn = f.distribution->histogram->bins[2];
  EXPECT_EQ(bin->label, drawn.range.label);
  // The page scrolled to the selected bin's line.
  bool shown = false;
  for (uint16_t y = 0; y < buffer.height(); ++y) {
    const std::string row = row_text(buffer, y);
    if (row.find("  " + drawn.range.label + " ") != std::string::npos) shown = true;
  }
  EXPECT_TRUE(shown);
  // Its range keeps the rows the bin counted.
  uint64_t kept = 0;
  for (int i = 0; i < 300; ++i) kept += bin->contains(std::to_string(i % 3 == 0 ? 7 : i));
  EXPECT_EQ(kept, drawn.count);
  EXPECT_NE(page.status().find("Enter: filter rows on the value or bin"), std::string::npos);

  page.move_to_end();
  EXPECT_EQ(page.selected_bin()->label, f.distribution->histogram->bins.back().range.label);
  page.move_to_start();
  EXPECT_EQ(page.selected_value(), "7");
  term::Buffer tall(72, 40);
  page.draw(tall, std::nullopt);
  EXPECT_NE(row_text(tall, 1).find("Rows"), std::string::npos);  // back at the top
  // The count beside its value (7: 100 times, and row 7), the largest count's bar full.
  bool drawn_beside = false;
  for (uint16_t y = 0; y < tall.height(); ++y) {
    drawn_beside = drawn_beside || row_text(tall, y).starts_with("│7" + std::string(21, ' ') +
                                                                 "  101   33.7%  " + blocks(20));
  }
  EXPECT_TRUE(drawn_beside);
}

// Among the frequent values a null is dim, the text "NULL" and an empty text are not; the cursor
// says which it is on, for the filter.
TEST(SummaryPageDraw, NullsAreDimAmongTheValues) {
  const std::string path = testing_files::process_temp_path("summary_page_", "nulls.csv");
  std::ofstream(path) << "id,v\n1,NULL\n2,NULL\n3,\"NULL\"\n4,\"\"\n5,\n";
  SummaryRequest request;
  request.settings = std::make_shared<const ReaderSettings>(ReaderSettings{path, ',', false});
  request.column = 1;
  request.column_name = "v";
  SummaryPage page(ColumnSummarizer::start(std::move(request)), 5, std::nullopt);
  ASSERT_TRUE(testing_wait::eventually(
      [&] { return page.snapshot().phase != SummarySnapshot::Phase::Running; }));
  term::Buffer buffer(72, 20);
  page.draw(buffer, std::nullopt);
  // The null NULL twice, then once each the empty null, the empty text and the text "NULL".
  struct Shown {
    std::string value;
    term::Color fg;
  };
  std::vector<Shown> shown;
  bool in_list = false;
  for (uint16_t y = 0; y < buffer.height(); ++y) {
    const std::string row = row_text(buffer, y);
    in_list = in_list || row.starts_with("│Most frequent values");
    for (const char* v : {"NULL ", "(empty) ", "(empty text) "}) {
      if (!in_list) continue;
      if (row.starts_with("│" + std::string(v))) shown.push_back({v, buffer.at(1, y).style.fg});
    }
  }
  const term::Color dim = term::Color::rgb(128, 128, 128);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].value, "NULL ");
  EXPECT_EQ(shown[0].fg, term::Color::rgb(144, 144, 144));  // under the cursor, still dim
  EXPECT_EQ(shown[1].value, "(empty) ");
  EXPECT_EQ(shown[1].fg, dim);
  EXPECT_EQ(shown[2].value, "(empty text) ");
  EXPECT_EQ(shown[2].fg, term::Color());
  EXPECT_EQ(shown[3].value, "NULL ");
  EXPECT_EQ(shown[3].fg, term::Color());
  EXPECT_TRUE(page.selected_value_is_null());
  page.move(3);
  EXPECT_EQ(page.selected_value(), "NULL");
  EXPECT_FALSE(page.selected_value_is_null());
}

}  // namespace
}  // namespace tabsift
