// Buffer and drawing helpers: clipping, wide characters, blocks and wrapped paragraphs, checked
// through the text backend.
#include "platform/terminal/draw.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/test_backend.hpp"

namespace platform::terminal {
namespace {

// Draws into small in-memory grids of cells and compares the result as text. render_text(),
// render_line() and render_lines() leave out trailing blanks, so expected rows end at their last
// visible character. Text carries no colours, so styles are checked cell by cell through at().
// Clipping, blocks and paragraphs are tested with tables of cases, where each entry runs as a test
// of its own on a new buffer.
const Style kRed{Color::rgb(200, 0, 0), {}, true, false};
// Differs from kRed in weight as well as colour, so a cell drawn with the wrong one of the two
// can't compare equal.
const Style kGrey{Color::rgb(64, 64, 64), {}, false, false};

TEST(Buffer, CapsTheAreaAndKeepsTheWidth) {
  Buffer b(1000, 1000);
  EXPECT_EQ(b.width(), 1000);
  // The height gives way and the width stays: 65 rows of 1000 cells make 65,000, which is within
  // kMaxCells.
  EXPECT_EQ(b.height(), 65);
  EXPECT_LE(b.area().area(), Buffer::kMaxCells);
  Buffer empty(0, 50);
  EXPECT_EQ(empty.area().area(), 0u);
}

TEST(Buffer, WritesOutsideAreIgnored) {
  Buffer b(3, 2);
  // Column 3 is one past the end of a buffer 3 wide. at() still returns a cell that can be written
  // to, but the write must not show up in the grid.
  b.at(3, 0).set_char('x');
  b.at(0, 2).set_char('y');
  // Two empty rows joined by one newline.
  EXPECT_EQ(render_text(b), "\n");
  b.at(2, 1).set_char('z');
  EXPECT_EQ(render_text(b), "\n  z");
  // std::as_const() picks the read-only overload of at(), which gives a blank for a position
  // outside.
  EXPECT_EQ(std::as_const(b).at(9, 9).symbol(), " ");
}

TEST(Buffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  Buffer b(6, 1);
  // Each of these strings is one character of three bytes that fills two columns, so the two
  // characters occupy columns 0-1 and 2-3.
  ASSERT_TRUE(b.put(0, 0, "\xE4\xB8\xAD", 2, {}));
  ASSERT_TRUE(b.put(2, 0, "\xE6\x96\x87", 2, {}));
  EXPECT_EQ(render_line(b, 0), "\xE4\xB8\xAD\xE6\x96\x87");
  // Column 0 held the left half of the same character and turns blank, because half a character
  // can't be displayed.
  ASSERT_TRUE(b.put(1, 0, "x", 1, {}));  // right half of the first
  EXPECT_EQ(render_line(b, 0), " x\xE6\x96\x87");
  // Takes columns 1 and 2. Column 3, the right half of the second character, becomes blank and so
  // drops out of the rendered line.
  ASSERT_TRUE(b.put(1, 0, "\xE5\xAD\x97", 2, {}));  // covers the left half of the second
  EXPECT_EQ(render_line(b, 0), " \xE5\xAD\x97");
  // Column 5 is the last one and the character would need column 6 too, so put() refuses it.
  EXPECT_FALSE(b.put(5, 0, "\xE4\xB8\xAD", 2, {})) << "a wide character never crosses the edge";
}

TEST(Buffer, NormalizeRepairsBrokenPairs) {
  Buffer b(4, 1);
  ASSERT_TRUE(b.put(0, 0, "\xE4\xB8\xAD", 2, {}));
  // Column 0 is now a left half without its right half, and the next line makes column 3 a right
  // half with nothing wide before it. Both have to become plain blanks of width 1, while the 'x'
  // stays.
  b.at(1, 0).set_char('x');  // a direct edit that bypasses put()
  b.at(3, 0).make_continuation();
  b.normalize_wide_cells();
  EXPECT_EQ(render_line(b, 0), " x");
  EXPECT_EQ(b.at(0, 0).width(), 1);
  EXPECT_EQ(b.at(3, 0).width(), 1);
}

struct ClipCase {
  // Becomes the suffix of the test's name, so it has to be unique within its table and made of
  // letters, digits and underscores only.
  const char* name;
  std::string text;
  uint16_t x;
  uint16_t max_width;
  // Counts screen columns, not bytes or characters: one wide character adds 2, and a combining
  // accent adds nothing.
  uint16_t used;
  std::string line;
};

class TextClipTable : public ::testing::TestWithParam<ClipCase> {};

TEST_P(TextClipTable, ClipsToWidthAndBuffer) {
  const ClipCase& c = GetParam();
  Buffer b(10, 1);
  EXPECT_EQ(draw_text(b, c.x, 0, c.text, kRed, c.max_width), c.used);
  EXPECT_EQ(render_line(b, 0), c.line);
}

// Text stops at the nearer of max_width and the buffer's edge: from column 6 of 10 only "hell"
// fits, though 20 columns were allowed. A wide character that would be cut is left out whole, so 3
// columns hold one and the result is 2. An escape byte is drawn as a visible one-column symbol,
// which makes "a", the symbol, "[2J" and "b" 6 columns and keeps it from reaching the terminal as
// a command.
INSTANTIATE_TEST_SUITE_P(
    Draw, TextClipTable,
    ::testing::Values(
        ClipCase{"fits", "hello", 0, 10, 5, "hello"},
        ClipCase{"cut_at_width", "hello world", 0, 5, 5, "hello"},
        ClipCase{"cut_at_buffer_edge", "hello world", 6, 20, 4, "      hell"},
        ClipCase{"zero_width", "abc", 0, 0, 0, ""},
        ClipCase{"wide_fits", "\xE4\xB8\xAD\xE6\x96\x87", 0, 4, 4, "\xE4\xB8\xAD\xE6\x96\x87"},
        ClipCase{"wide_does_not_split", "\xE4\xB8\xAD\xE6\x96\x87", 0, 3, 2, "\xE4\xB8\xAD"},
        ClipCase{"wide_at_buffer_edge", "ab\xE4\xB8\xAD", 7, 9, 2, "       ab"},
        ClipCase{"combining_stays_whole", "e\xCC\x81t\xC3\xA9", 0, 10, 3, "e\xCC\x81t\xC3\xA9"},
        ClipCase{"controls_replaced", "a\x1b[2Jb", 0, 10, 6, "a\xE2\x90\x9B[2Jb"},
        ClipCase{"invalid_utf8_replaced", "a\xFF", 0, 10, 2, "a\xEF\xBF\xBD"},
        ClipCase{"start_outside", "abc", 12, 5, 0, ""}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

TEST(DrawText, AppliesTheStyleToEveryCellWritten) {
  Buffer b(5, 1);
  // Starts at column 1, so the untouched cells on both sides, 0 and 3, show that the style doesn't
  // spill over.
  draw_text(b, 1, 0, "ab", kRed, 5);
  EXPECT_EQ(b.at(0, 0).style, Style());
  EXPECT_EQ(b.at(1, 0).style, kRed);
  EXPECT_EQ(b.at(2, 0).style, kRed);
  EXPECT_EQ(b.at(3, 0).style, Style());
}

TEST(DrawPieces, SharesTheWidthAndKeepsEachStyle) {
  Buffer b(10, 1);
  const std::vector<Piece> pieces{{"ab", Style()}, {"cd", kRed}, {"ef", kGrey}};
  // The pieces need 6 columns but share 5: "ab" and "cd" take four, "e" takes the last and "f" is
  // cut.
  EXPECT_EQ(draw_pieces(b, 0, 0, pieces, 5), 5);
  EXPECT_EQ(render_line(b, 0), "abcde");
  EXPECT_EQ(b.at(1, 0).style, Style());
  EXPECT_EQ(b.at(2, 0).style, kRed);
  EXPECT_EQ(b.at(4, 0).style, kGrey);
  EXPECT_EQ(b.at(5, 0).symbol(), " ");
}

TEST(DrawPieces, ACutPieceEndsTheLine) {
  Buffer b(10, 1);
  // The wide character does not fit in the one cell left; "x" must not appear after the gap.
  const std::vector<Piece> pieces{{"abc\xE4\xB8\xAD", Style()}, {"x", kRed}};
  // Returns the 3 columns really used, not the 4 allowed. Going on to the next piece would put "x"
  // where the missing character belongs.
  EXPECT_EQ(draw_pieces(b, 0, 0, pieces, 4), 3);
  EXPECT_EQ(render_line(b, 0), "abc");
}

TEST(SetSymbol, ChangesSymbolAndForegroundOnly) {
  Buffer b(3, 1);
  // A coloured background and bold text, so that the checks below can tell a kept style from a
  // default one.
  const Style bg_style{Color(), Color::rgb(1, 2, 3), true, false};
  draw_text(b, 0, 0, "abc", bg_style, 3);
  set_symbol(b, 1, 0, "┬", Color::rgb(64, 64, 64));
  set_symbol(b, 7, 0, "┬", Color::rgb(64, 64, 64));  // outside: ignored
  EXPECT_EQ(render_line(b, 0), "a┬c");
  EXPECT_EQ(b.at(1, 0).style.fg, Color::rgb(64, 64, 64));
  EXPECT_EQ(b.at(1, 0).style.bg, Color::rgb(1, 2, 3));
  EXPECT_TRUE(b.at(1, 0).style.bold);
}

struct BlockCase {
  const char* name;
  Rect area;
  Borders borders;
  std::string title;
  std::vector<std::string> lines;
  // The space left for content inside the borders, as returned by draw_block().
  Rect inner;
};

class BlockTable : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockTable, DrawsSidesCornersAndTitle) {
  const BlockCase& c = GetParam();
  Buffer b(6, 4);
  const Rect inner = draw_block(b, c.area, Block{c.borders, kGrey, c.title, Style()});
  EXPECT_EQ(render_lines(b), c.lines);
  EXPECT_EQ(inner, c.inner);
}

// A title gets the columns between the corners: 5 - 2 = 3, so "Helpful" shows as "Hel". Without
// left and right sides the lines run the full width. An area of 10 by 10 at (3, 2) is cut to the 3
// by 2 cells inside the buffer; its right and bottom sides lie outside and aren't drawn, which
// leaves an inner area of 2 by 1. If the border uses the only row, the inner area is empty.
INSTANTIATE_TEST_SUITE_P(
    Draw, BlockTable,
    ::testing::Values(
        BlockCase{"all_sides_with_title", {0, 0, 6, 4}, Borders::All, "Help",
                  {"┌Help┐", "│    │", "│    │", "└────┘"}, {1, 1, 4, 2}},
        BlockCase{"title_clipped", {0, 0, 5, 3}, Borders::All, "Helpful",
                  {"┌Hel┐", "│   │", "└───┘", ""}, {1, 1, 3, 1}},
        BlockCase{"top_and_bottom", {0, 0, 6, 3}, Borders::Top | Borders::Bottom, "",
                  {"──────", "", "──────", ""}, {0, 1, 6, 1}},
        BlockCase{"right_only", {1, 1, 3, 2}, Borders::Right, "",
                  {"", "   │", "   │", ""}, {1, 1, 2, 2}},
        BlockCase{"top_only_title", {0, 3, 6, 1}, Borders::Top, "ab",
                  {"", "", "", "ab────"}, {0, 4, 0, 0}},
        BlockCase{"clipped_by_buffer", {3, 2, 10, 10}, Borders::All, "",
                  {"", "", "   ┌──", "   │"}, {4, 3, 2, 1}},
        BlockCase{"empty_area", {0, 0, 0, 3}, Borders::All, "x",
                  {"", "", "", ""}, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(DrawBlock, UsesTheBorderStyleAndTitleStyle) {
  Buffer b(6, 3);
  draw_block(b, b.area(), Block{Borders::All, kGrey, "Hi", kRed});
  EXPECT_EQ(b.at(0, 0).style, kGrey);
  // The title covers columns 1 and 2 only, and the border style resumes at column 3.
  EXPECT_EQ(b.at(1, 0).style, kRed);
  EXPECT_EQ(b.at(3, 0).style, kGrey);
  EXPECT_EQ(b.at(5, 2).style, kGrey);
}

std::vector<Line> plain_lines(const std::vector<std::string>& texts) {
  std::vector<Line> lines;
  for (const std::string& t : texts) lines.push_back(Line{{Piece{t, Style()}}});
  return lines;
}

struct WrapCase {
  const char* name;
  std::vector<std::string> text;
  uint16_t width;
  // An empty {} stands for the defaults, which these cases expect to wrap, to trim and not to
  // scroll.
  ParagraphOptions options;
  std::vector<std::string> rows;  // every screen line, in a buffer tall enough
};

class ParagraphTable : public ::testing::TestWithParam<WrapCase> {};

TEST_P(ParagraphTable, WrapsAndScrolls) {
  const WrapCase& c = GetParam();
  Buffer b(c.width, 8);
  const std::vector<Line> lines = plain_lines(c.text);
  const size_t count = draw_paragraph(b, b.area(), lines, c.options);
  // Blank rows at the bottom are removed before the comparison, so the rows expected by a case
  // must not end with an empty one.
  std::vector<std::string> shown = render_lines(b);
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  EXPECT_EQ(shown, c.rows);
  // The count includes the lines scrolled out of view: "one", "two", "thre" and "e" make 4, which
  // is 3 rows shown plus a scroll of 1.
  EXPECT_EQ(count, c.rows.size() + c.options.scroll);
}

// Without trimming, "aaa   bbb" at width 5 keeps two blanks at the end of the first row, and the
// third opens the next one as " bbb". A word longer than the width is broken: 10 letters at width
// 4 give 4, 4 and 2, and "xy" moves on because "ij xy" needs 5. Three wide characters need 6
// columns, so at width 5 only two share a row. Blanks at the start of the text are an indent and
// stay, even when trimming.
INSTANTIATE_TEST_SUITE_P(
    Draw, ParagraphTable,
    ::testing::Values(
        WrapCase{"fits", {"hello world"}, 12, {}, {"hello world"}},
        WrapCase{"breaks_at_spaces", {"hello wide world"}, 8, {}, {"hello", "wide", "world"}},
        WrapCase{"trims_leading_blanks", {"aaa    bbb"}, 5, {}, {"aaa", "bbb"}},
        WrapCase{"keeps_blanks_without_trim", {"aaa   bbb"}, 5,
                 {.wrap = true, .trim = false, .scroll = 0}, {"aaa", " bbb"}},
        WrapCase{"long_word_broken", {"abcdefghij xy"}, 4, {}, {"abcd", "efgh", "ij", "xy"}},
        WrapCase{"first_line_indent_kept", {"  ab cd"}, 10, {}, {"  ab cd"}},
        WrapCase{"empty_lines_kept", {"a", "", "b"}, 4, {}, {"a", "", "b"}},
        WrapCase{"wide_characters", {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"}, 5, {},
                 {"\xE4\xB8\xAD\xE6\x96\x87", "\xE5\xAD\x97"}},
        WrapCase{"no_wrap_clips", {"hello wide world"}, 8, {.wrap = false, .trim = true, .scroll = 0},
                 {"hello wi"}},
        WrapCase{"scrolls_screen_lines", {"one two", "three"}, 4,
                 {.wrap = true, .trim = true, .scroll = 1}, {"two", "thre", "e"}}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST(DrawParagraph, CountsAllLinesButDrawsOnlyTheArea) {
  Buffer b(10, 5);
  const std::vector<std::string> texts{"l1", "l2", "l3", "l4", "l5", "l6"};
  const std::vector<Line> lines = plain_lines(texts);
  const Rect inner{1, 1, 8, 3};
  // The area has 3 rows for 6 lines. The full count lets a caller work out how far it can scroll,
  // and the last buffer row, outside the area, stays blank.
  EXPECT_EQ(draw_paragraph(b, inner, lines, {}), 6u);
  EXPECT_EQ(render_lines(b), (std::vector<std::string>{"", " l1", " l2", " l3", ""}));
}

TEST(DrawParagraph, KeepsPieceStylesAcrossWraps) {
  Buffer b(4, 3);
  const std::vector<Line> lines{Line{{Piece{"ab ", Style()}, Piece{"cdef", kRed}}}};
  // "ab cdef" needs 7 columns of the 4 there are, so it breaks at the blank that ends the first
  // piece. The second piece has to keep its own style in the new row.
  EXPECT_EQ(draw_paragraph(b, b.area(), lines, {}), 2u);
  EXPECT_EQ(render_lines(b), (std::vector<std::string>{"ab", "cdef", ""}));
  EXPECT_EQ(b.at(0, 0).style, Style());
  EXPECT_EQ(b.at(0, 1).style, kRed);
}

}  // namespace
}  // namespace platform::terminal
