// Record view layout and page: word wrapping (long words by characters), lazy layout of huge
// values, line navigation across entries, scrolling, 1,000 columns and the drawn page.
#include "tabsift/pages/record_layout.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tabsift/table/cell_wrapper.hpp"
#include "tabsift/pages/record_view.hpp"

namespace tabsift {
namespace {

namespace term = platform::terminal;

std::vector<std::string> wrap_all(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    const WrappedLine line = wrap_line(text, start, width);
    lines.emplace_back(text.substr(line.span.begin, line.span.end - line.span.begin));
    if (line.last) break;
    start = line.next;
  }
  return lines;
}

TEST(WrapLine, ByWordsLongWordsByCharacters) {
  struct Case {
    std::string text;
    size_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 5, {""}},
      {"hello big world", 8, {"hello ", "big ", "world"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"a verylongword here", 6, {"a ", "verylo", "ngword", " here"}},
      {"  leading", 4, {"  le", "adin", "g"}},  // only blanks before the space: by characters
      {"line1\nline2", 20, {"line1", "line2"}},
      {"ab\n", 5, {"ab", ""}},
      {"x\r\ny", 5, {"x", "y"}},
      {"日本語", 4, {"日本", "語"}},      // wide characters take two cells
      {"日本語", 1, {"日", "本", "語"}},  // wider than the line: one per line
      {"e\xCC\x81"
       "e\xCC\x81"
       "e",
       2,
       {"e\xCC\x81"
        "e\xCC\x81",
        "e"}},                      // marks take no cell
      {"abc", 0, {"a", "b", "c"}},  // a width of 0 counts as 1
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_all(c.text, c.width), c.lines) << c.text;
}

// On ASCII text the record view wraps exactly as the table's cells do by words.
TEST(WrapLine, AgreesWithTheCellWrapperOnAsciiText) {
  std::mt19937 random(7);
  const char alphabet[] = "ab  cd\nefghij ";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    const size_t width = 1 + random() % 12;
    std::vector<std::string> expected;
    Piece piece{text, {}};
    CellWrapper wrapper(std::span<const Piece>(&piece, 1), width, true);
    while (auto line = wrapper.next_line()) {
      std::string joined;
      for (const Piece& p : *line) joined += p.text;
      expected.push_back(joined);
    }
    ASSERT_EQ(wrap_all(text, width), expected) << "\"" << text << "\" width " << width;
  }
}

TEST(RecordLayout, NavigatesLinesAcrossEntries) {
  const std::vector<std::string> values = {"one", "aa bb cc", "", "last value"};
  RecordLayout layout(values, 3);
  EXPECT_EQ(layout.line_count(0), 1u);
  EXPECT_EQ(layout.line_count(1), 3u);  // "aa ", "bb ", "cc"
  EXPECT_EQ(layout.line_count(2), 1u);  // an empty value still has its line
  EXPECT_EQ(layout.line_count(3), 4u);  // "las", "t ", "val", "ue"
  EXPECT_EQ(layout.line({1, 1}), (LineSpan{3, 6}));
  EXPECT_EQ(layout.line({1, 3}), std::nullopt);
  EXPECT_EQ(layout.next({0, 0}), (LinePos{1, 0}));
  EXPECT_EQ(layout.next({1, 2}), (LinePos{2, 0}));
  EXPECT_EQ(layout.next({3, 3}), std::nullopt);
  EXPECT_EQ(layout.previous({2, 0}), (LinePos{1, 2}));
  EXPECT_EQ(layout.previous({0, 0}), std::nullopt);
  EXPECT_EQ(layout.advance({0, 0}, 5), (LinePos{3, 0}));
  EXPECT_EQ(layout.advance({0, 0}, 100), (LinePos{3, 3}));
  EXPECT_EQ(layout.retreat({3, 1}, 3), (LinePos{1, 2}));
  EXPECT_EQ(layout.retreat({3, 1}, 100), (LinePos{0, 0}));
  EXPECT_EQ(layout.last(), (LinePos{3, 3}));
  EXPECT_EQ(layout.clamp({1, 9}), (LinePos{1, 2}));
  EXPECT_EQ(layout.clamp({9, 0}), (LinePos{3, 3}));

  RecordLayout empty(std::span<const std::string>(), 10);
  EXPECT_EQ(empty.line({0, 0}), std::nullopt);
  EXPECT_EQ(empty.next({0, 0}), std::nullopt);
  EXPECT_EQ(empty.last(), (LinePos{0, 0}));
}

// A value of 8 MB: only the lines asked for are wrapped, until the end is asked for.
TEST(RecordLayout, HugeValueIsWrappedOnlyAsFarAsShown) {
  std::string huge;
  while (huge.size() < (size_t{8} << 20)) huge += "lorem ipsum dolor ";
  huge += "END";
  const std::vector<std::string> values = {"small", huge, "after"};
  RecordLayout layout(values, 40);
  LinePos at{1, 0};
  for (int i = 0; i < 30; ++i) at = *layout.next(at);
  EXPECT_EQ(at, (LinePos{1, 30}));
  EXPECT_LE(layout.lines_wrapped(1), 32u);
  const std::optional<LineSpan> first = layout.line({1, 0});
  ASSERT_TRUE(first);
  EXPECT_EQ(huge.substr(first->begin, first->end - first->begin),
            "lorem ipsum dolor lorem ipsum dolor ");
  // Going up from the next entry needs the huge value's last line: now it is wrapped whole.
  const LinePos above = *layout.previous({2, 0});
  const LineSpan last = *layout.line(above);
  EXPECT_EQ(last.end, huge.size());
  EXPECT_TRUE(huge.substr(last.begin).ends_with("END"));
  EXPECT_GT(layout.lines_wrapped(1), 200000u);
}

std::string row_text(const term::Buffer& buffer, uint16_t y) {
  std::string out;
  for (uint16_t x = 0; x < buffer.width(); ++x) {
    const term::Cell& cell = buffer.at(x, y);
    if (!cell.is_continuation()) out += cell.symbol();
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<ColumnHeading> headings_named(const std::vector<std::string>& names) {
  std::vector<ColumnHeading> headings;
  for (size_t i = 0; i < names.size(); ++i) headings.push_back({names[i], i});
  return headings;
}

TEST(RecordPage, DrawsNameAndWrappedValueLines) {
  const auto headings = headings_named({"id", "description", "a_very_long_column_name"});
  const TableRow row{7, {"42", "the quick brown fox jumps over the lazy dog", "x"}};
  RecordPage page;
  page.show(&row, headings);
  term::Buffer buffer(40, 8);
  page.draw(buffer, "status here", std::nullopt);
  // Names take at most a third of 40 cells (13), cut with "…"; values wrap by words in 24 cells
  // ("the quick brown fox jump" would fill them).
  EXPECT_EQ(row_text(buffer, 0), "id            │ 42");
  EXPECT_EQ(row_text(buffer, 1), "description   │ the quick brown fox");
  EXPECT_EQ(row_text(buffer, 2), "              │ jumps over the lazy dog");
  EXPECT_EQ(row_text(buffer, 3), "a_very_long_… │ x");
  EXPECT_EQ(row_text(buffer, 4), "");
  EXPECT_EQ(row_text(buffer, 7), "status here");
  // The cursor line (the first) is drawn selected.
  EXPECT_TRUE(buffer.at(16, 0).style.bold);
  EXPECT_FALSE(buffer.at(16, 1).style.bold);
}

TEST(RecordPage, FindMatchesAreHighlightedOnlyInTheirColumn) {
  const auto headings = headings_named({"a", "b"});
  const TableRow row{1, {"cat dog cat", "cat"}};
  RecordPage page;
  page.show(&row, headings);
  SearchSummary search;
  search.search_pattern = *platform::regex::Regex::compile("cat");
  search.column_name = "b";
  search.column_index = 1;
  term::Buffer buffer(30, 4);
  page.draw(buffer, "", search);
  const uint16_t x = 4;  // "a │ " then the value
  EXPECT_EQ(row_text(buffer, 1), "b │ cat");
  EXPECT_NE(buffer.at(x, 1).style.fg, term::Color{});  // "cat" in b: a match colour
  EXPECT_EQ(buffer.at(x + 8, 0).style.fg, buffer.at(x + 4, 0).style.fg);  // a: not searched
  search.column_name.reset();
  page.draw(buffer, "", search);
  EXPECT_EQ(buffer.at(x + 8, 0).style.fg, buffer.at(x, 1).style.fg);      // now a's last "cat" too
  EXPECT_NE(buffer.at(x + 4, 0).style.fg, buffer.at(x + 8, 0).style.fg);  // "dog" is not
}

// A null value is dim, on the cursor line too; the text "NULL" is drawn as any text.
TEST(RecordPage, NullValuesAreDim) {
  const auto headings = headings_named({"a", "b", "c"});
  TableRow row{1, {"NULL", "NULL", "x"}};
  row.nulls = {true, false, false};
  RecordPage page;
  page.show(&row, headings);
  term::Buffer buffer(30, 4);
  page.draw(buffer, "", std::nullopt);
  const uint16_t x = 4;  // "a │ " then the value
  EXPECT_EQ(row_text(buffer, 0), "a │ NULL");
  EXPECT_EQ(buffer.at(x, 0).style.fg, term::Color::rgb(144, 144, 144));  // the cursor's line
  EXPECT_FALSE(buffer.at(x, 0).style.bold);
  EXPECT_EQ(buffer.at(x, 1).style.fg, term::Color{});
  page.line_down();
  page.draw(buffer, "", std::nullopt);
  EXPECT_EQ(buffer.at(x, 0).style.fg, term::Color::rgb(128, 128, 128));
  EXPECT_TRUE(buffer.at(x, 1).style.bold);
}

TEST(RecordPage, ScrollsTheCursorThroughAThousandColumns) {
  std::vector<std::string> names;
  TableRow row{3, {}};
  for (int i = 0; i < 1000; ++i) {
    names.push_back("c" + std::to_string(i));
    row.fields.push_back("v" + std::to_string(i));
  }
  const auto headings = headings_named(names);
  RecordPage page;
  page.show(&row, headings);
  term::Buffer buffer(60, 11);  // 10 list lines
  page.draw(buffer, "", std::nullopt);
  for (int i = 0; i < 9; ++i) page.line_down();
  EXPECT_EQ(page.cursor(), (LinePos{9, 0}));
  EXPECT_EQ(page.top(), (LinePos{0, 0}));
  page.line_down();  // past the bottom line: the list scrolls by one
  EXPECT_EQ(page.top(), (LinePos{1, 0}));
  page.page_down();
  EXPECT_EQ(page.cursor(), (LinePos{20, 0}));
  EXPECT_EQ(page.top(), (LinePos{11, 0}));
  page.half_page_up();
  EXPECT_EQ(page.cursor(), (LinePos{15, 0}));
  page.to_bottom();
  EXPECT_EQ(page.cursor(), (LinePos{999, 0}));
  EXPECT_EQ(page.top(), (LinePos{990, 0}));
  page.draw(buffer, "", std::nullopt);
  EXPECT_EQ(row_text(buffer, 9), "c999 │ v999");
  EXPECT_EQ(page.selected_value(), "v999");
  page.line_up();
  page.to_top();
  EXPECT_EQ(page.cursor(), (LinePos{0, 0}));
  EXPECT_EQ(page.top(), (LinePos{0, 0}));

  // Another row keeps the cursor's column.
  page.select_entry(500);
  TableRow next = row;
  next.row_number = 4;
  next.fields[500] = "changed";
  page.show(&next, headings);
  EXPECT_EQ(page.selected_value(), "changed");
  EXPECT_EQ(page.selected_name(), "c500");
}

TEST(RecordPage, HugeCellScrollsLineByLineWithinIt) {
  std::string huge;
  for (int i = 0; i < 400000; ++i) huge += "word" + std::to_string(i) + " ";
  const auto headings = headings_named({"id", "text"});
  const TableRow row{1, {"1", huge}};
  RecordPage page;
  page.show(&row, headings);
  term::Buffer buffer(50, 6);
  page.draw(buffer, "", std::nullopt);
  for (int i = 0; i < 7; ++i) page.line_down();
  EXPECT_EQ(page.cursor(), (LinePos{1, 6}));
  EXPECT_EQ(page.top(), (LinePos{1, 2}));
  page.draw(buffer, "", std::nullopt);
  ASSERT_TRUE(page.current_layout());
  EXPECT_LE(page.current_layout()->lines_wrapped(1), 10u);
  EXPECT_EQ(page.selected_value()->size(), huge.size());
  page.to_bottom();
  page.draw(buffer, "", std::nullopt);
  EXPECT_TRUE(row_text(buffer, 4).ends_with("word399999")) << row_text(buffer, 4);
}

TEST(RecordPage, WithoutARowShowsSoAndIgnoresMovement) {
  RecordPage page;
  page.show(nullptr, headings_named({"a"}));
  EXPECT_FALSE(page.has_row());
  page.line_down();
  page.to_bottom();
  EXPECT_EQ(page.selected_value(), std::nullopt);
  term::Buffer buffer(20, 3);
  page.draw(buffer, "s", std::nullopt);
  EXPECT_EQ(row_text(buffer, 0), "(no row)");
}

TEST(RecordStatus, PositionTotalAndFileRow) {
  EXPECT_EQ(record_status(std::string("f.csv"), 17, 5000000, RowTotalKind::Exact, 17, 2, 12),
            "f.csv [Row 17/5000000] [Col 3/12]");
  EXPECT_EQ(record_status(std::nullopt, 2, 40, RowTotalKind::Estimated, 35, 0, 3),
            "stdin [Row 2/40+, file row 35] [Col 1/3]");
  EXPECT_EQ(record_status(std::string("f"), 1, 0, RowTotalKind::NotCounted, 1, 0, 0),
            "f [Row 1/?] [Col 0/0]");
}

}  // namespace
}  // namespace tabsift
