// The information page: the CSV page's lines, the selected column's highlight, vertical and
// sideways scrolling, and drawing over the whole frame.
#include "tabsift/pages/info_page.hpp"

#include <gtest/gtest.h>

#include "tabsift/pages/help.hpp"

namespace tabsift {
namespace {

namespace term = platform::terminal;

std::string row_text(const term::Buffer& buffer, uint16_t y) {
  std::string out;
  for (uint16_t x = 0; x < buffer.width(); ++x) {
    const term::Cell& cell = buffer.at(x, y);
    if (!cell.is_continuation()) out += cell.symbol();
  }
  return out;
}

InfoPageContent numbered(size_t lines) {
  InfoPageContent page;
  for (size_t i = 0; i < lines; ++i)
    page.lines.push_back({"line " + std::to_string(i),
                          i % 5 == 3 ? std::optional<uint64_t>(i / 5) : std::nullopt, i == 0});
  return page;
}

TEST(InfoPageCsv, WhatTheViewerKnows) {
  CsvFacts facts;
  facts.name = "data.csv";
  facts.size = 1234;
  facts.delimiter = '\t';
  facts.columns = {"id", "a long name", "x\x1b[2J"};
  facts.rows = 900;
  facts.types = std::vector<std::string>{"Int64", "Utf8", "Float64"};
  const InfoPageContent page = csv_info_content(facts);
  std::vector<std::string> text;
  for (const InfoLine& line : page.lines) text.push_back(line.text);
  const std::vector<std::string> want = {
      "File        data.csv",
      "Size        1234 bytes",
      "Delimiter   tab",
      "Header row  yes",
      "Columns     3",
      "Rows        900 so far (counting)",
      "",
      "Columns",
      "  #  name         type",
      "  0  id           Int64",
      "  1  a long name  Utf8",
      "  2  x\xe2\x90\x9b[2J        Float64",  // the escape shown as its control picture
  };
  EXPECT_EQ(text, want);
  EXPECT_TRUE(page.lines[7].heading);
  EXPECT_EQ(page.lines[10].column, 1u);
  EXPECT_EQ(page.lines[8].column, std::nullopt);

  facts.rows_exact = true;
  facts.types.reset();
  facts.types_error = "Csv error: incorrect number of fields for line 3, expected 3 got 2";
  facts.delimiter = ',';
  const InfoPageContent later = csv_info_content(facts);
  EXPECT_EQ(later.lines[2].text, "Delimiter   \",\"");
  EXPECT_EQ(later.lines[5].text, "Rows        900");
  EXPECT_EQ(later.lines[8].text,
            "  types unknown: Csv error: incorrect number of fields for line 3, expected 3 got 2");
  EXPECT_EQ(later.lines[10].text, "  0  id           -");
}

TEST(InfoPageDraw, FramedHighlightedAndScrolled) {
  term::Buffer buffer(30, 8);  // six inner rows
  InfoPage page(numbered(20), 2);
  // Column 2's first line is line 13, below the first screen: shown with two lines above it.
  EXPECT_FALSE(page.draw(buffer));
  EXPECT_EQ(page.scroll(), 11u);
  EXPECT_TRUE(row_text(buffer, 0).starts_with("┌Information─"));
  EXPECT_EQ(row_text(buffer, 1), "│line 11" + std::string(21, ' ') + "│");
  EXPECT_EQ(row_text(buffer, 3), "│line 13" + std::string(21, ' ') + "│");
  // The highlighted line is coloured across the whole inside, and only that line.
  EXPECT_EQ(buffer.at(1, 3).style, kInfoSelectedStyle);
  EXPECT_EQ(buffer.at(28, 3).style, kInfoSelectedStyle);
  EXPECT_EQ(buffer.at(0, 3).style, term::Style{});
  EXPECT_EQ(buffer.at(1, 1).style, term::Style{});
  EXPECT_EQ(buffer.at(1, 6).style, term::Style{});  // line 16 describes no column

  for (int i = 0; i < 10; ++i) page.scroll_down(page.draw(buffer));
  EXPECT_EQ(page.scroll(), 14u);  // lines 14..19 fill the six rows: the end
  EXPECT_TRUE(page.draw(buffer));
  EXPECT_EQ(row_text(buffer, 6), "│line 19" + std::string(21, ' ') + "│");
  for (int i = 0; i < 20; ++i) page.scroll_up();
  EXPECT_EQ(page.scroll(), 0u);
  page.draw(buffer);
  EXPECT_EQ(buffer.at(1, 1).style, kHelpTitleStyle);  // a heading
}

// G/End puts the last line on the frame's last row, whatever the frame's height; g/Home goes
// back to the first line.
TEST(InfoPageDraw, LastAndFirstLineInOneStep) {
  const struct {
    uint16_t height;
    uint32_t bottom_scroll;  // 20 lines, height - 2 inner rows
  } cases[] = {{8, 14}, {5, 17}, {22, 0}, {40, 0}};
  for (const auto& c : cases) {
    term::Buffer buffer(30, c.height);
    InfoPage page(numbered(20), std::nullopt);
    page.draw(buffer);
    page.scroll_to_bottom();
    EXPECT_TRUE(page.draw(buffer)) << c.height;
    EXPECT_EQ(page.scroll(), c.bottom_scroll) << c.height;
    const uint16_t last_row = std::min<uint16_t>(c.height - 2, 20);
    EXPECT_EQ(row_text(buffer, last_row), "│line 19" + std::string(21, ' ') + "│") << c.height;
    page.scroll_up();
    page.scroll_to_top();
    page.draw(buffer);
    EXPECT_EQ(page.scroll(), 0u) << c.height;
  }
  // The page opened on a selected column goes to the end too.
  term::Buffer buffer(30, 8);
  InfoPage page(numbered(20), 1);
  page.scroll_to_bottom();
  EXPECT_TRUE(page.draw(buffer));
  EXPECT_EQ(page.scroll(), 14u);
}

TEST(InfoPageDraw, OpensAtTheTopWhenTheSelectedLineIsOnTheFirstScreen) {
  term::Buffer buffer(30, 8);
  InfoPage page(numbered(20), 1);  // line 8: below the six rows
  page.draw(buffer);
  EXPECT_EQ(page.scroll(), 6u);
  InfoPage near(numbered(20), 0);  // line 3
  near.draw(buffer);
  EXPECT_EQ(near.scroll(), 0u);
  EXPECT_EQ(buffer.at(1, 4).style, kInfoSelectedStyle);
  near.scroll_down(false);
  near.draw(buffer);
  EXPECT_EQ(near.scroll(), 1u);  // only the first frame moves to the selected line
}

TEST(InfoPageDraw, SidewaysByEightCellsWithinTheWidestLine) {
  InfoPageContent content;
  content.lines.push_back({"0123456789abcdefghij日本語", std::nullopt, false});
  InfoPage page(content, std::nullopt);
  term::Buffer buffer(12, 3);
  page.scroll_right();
  page.draw(buffer);
  EXPECT_EQ(page.column_offset(), 8u);
  EXPECT_EQ(row_text(buffer, 1), "│89abcdefgh│");
  page.scroll_right();
  page.scroll_right();
  EXPECT_EQ(page.column_offset(), 24u);
  page.scroll_right();  // 32 is past the widest line (26 cells)
  EXPECT_EQ(page.column_offset(), 24u);
  page.draw(buffer);
  EXPECT_EQ(row_text(buffer, 1), "│語        │");
  page.scroll_left();
  page.scroll_left();
  page.scroll_left();
  page.scroll_left();
  EXPECT_EQ(page.column_offset(), 0u);
}

}  // namespace
}  // namespace tabsift
