// The diffing terminal: exact bytes for small changes, style and cursor sequences, resize, and a
// replay of the byte stream through a small screen model that must end up equal to the frame.
#include "platform/terminal/screen.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/terminal/draw.hpp"
#include "platform/terminal/test_backend.hpp"
#include "platform/terminal/width.hpp"

namespace platform::terminal {
namespace {

// The four values are foreground, background, bold and underlined; an empty colour means the
// terminal's default.
const Style kRedBold{Color::rgb(200, 0, 0), {}, true, false};

// Draws `lines` from the top-left corner, one per row.
Terminal::FrameFn text_frame(std::vector<std::string> lines, Style style = {}) {
  // The closure owns the lines and the style, so the returned function can be run after the
  // caller's vector is gone.
  return [lines = std::move(lines), style](Frame& f) {
    for (size_t y = 0; y < lines.size(); ++y) {
      draw_text(f.buffer(), 0, static_cast<uint16_t>(y), lines[y], style, f.area().width);
    }
  };
}

// Draws and returns the bytes that frame produced.
std::string draw_bytes(TestTerminal& t, const Terminal::FrameFn& fn) {
  // The output keeps growing over the life of the terminal, so its length is taken before the draw
  // and only the part after it belongs to this frame.
  const size_t before = t.output.data.size();
  const Status status = t.terminal.draw(fn);
  EXPECT_TRUE(status.ok());
  return t.output.data.substr(before);
}

TEST(Terminal, FirstFrameClearsAndDrawsOnlyNonBlankCells) {
  TestTerminal t(20, 4);
  const std::string bytes = draw_bytes(t, text_frame({"hi", "", "", "   x"}));
  // The bytes are a style reset, a full clear, a move to row 1 with the column left out because it
  // is 1, and the text. The x has zero-based position (3, 3), so it is reached with 4;4 and the
  // three blanks before it are not written. Hiding the cursor comes last, as the frame did not ask
  // for one.
  EXPECT_EQ(bytes, "\x1b[0m\x1b[2J\x1b[1Hhi\x1b[4;4Hx\x1b[?25l");
  EXPECT_EQ(t.line(0), "hi");
  EXPECT_EQ(t.line(3), "   x");
}

TEST(Terminal, UnchangedFrameWritesNothing) {
  TestTerminal t(30, 5);
  draw_bytes(t, text_frame({"some text", "more"}));
  const size_t writes = t.output.writes;
  EXPECT_EQ(draw_bytes(t, text_frame({"some text", "more"})), "");
  // The write count is compared as well as the bytes, so an unchanged frame must not even reach
  // the output with an empty write.
  EXPECT_EQ(t.output.writes, writes);
}

// Two frames drawn one after the other, and the exact bytes the second one may produce.
struct DiffCase {
  const char* name;
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::string bytes;
};

class DiffTable : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DiffTable, WritesOnlyChangedCellsWithShortMoves) {
  const DiffCase& c = GetParam();
  TestTerminal t(20, 4);
  // The bytes of the first frame are discarded: they hold the clear and the hidden cursor, which
  // would otherwise appear in every expected string.
  draw_bytes(t, text_frame(c.before));
  EXPECT_EQ(draw_bytes(t, text_frame(c.after)), c.bytes);
}

// The expected moves are the short ones. In jump_forward_in_row the cursor is at column 3 after X
// and Y belongs in column 11, hence 8 forward. In short_gap_rewritten repeating the unchanged c
// takes one byte, less than any move. "\r\n" takes two bytes where "\x1b[2H" takes four. Erased
// cells are overwritten with spaces, and a wide character replaces two narrow ones, so the z after
// it in column 3 is left alone.
INSTANTIATE_TEST_SUITE_P(
    Screen, DiffTable,
    ::testing::Values(
        DiffCase{"one_cell", {"abcdef", "ghijkl"}, {"abcdef", "ghiXkl"}, "\x1b[2;4HX"},
        DiffCase{"first_column_of_a_row", {"ab", "cd"}, {"ab", "Xd"}, "\x1b[2HX"},
        DiffCase{"jump_forward_in_row", {"abcdefghijkl"}, {"aXcdefghijYl"}, "\x1b[1;2HX\x1b[8CY"},
        DiffCase{"short_gap_rewritten", {"abcdef"}, {"aXcYef"}, "\x1b[1;2HXcY"},
        DiffCase{"next_row_start", {"abcd", "efgh"}, {"abcX", "Yfgh"}, "\x1b[1;4HX\r\nY"},
        DiffCase{"erased_text", {"abc"}, {"a"}, "\x1b[1;2H  "},
        DiffCase{"wide_to_narrow", {"\xE4\xB8\xAD"}, {"xy"}, "\x1b[1Hxy"},
        DiffCase{"narrow_to_wide", {"xyz"}, {"\xE4\xB8\xADz"}, "\x1b[1H\xE4\xB8\xAD"}),
    [](const ::testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

TEST(Terminal, OneCellChangeOnABusyScreenIsTiny) {
  TestTerminal t(120, 40);
  std::vector<std::string> lines(40, std::string(120, 'a'));
  const std::string full = draw_bytes(t, text_frame(lines));
  // 120 by 40 cells make 4800 letters, and the control sequences come on top.
  EXPECT_GT(full.size(), 4800u);
  lines[20][60] = 'b';
  const std::string one = draw_bytes(t, text_frame(lines));
  // Indexes 20 and 60 count from zero, while terminal rows and columns count from one.
  EXPECT_EQ(one, "\x1b[21;61Hb");
}

TEST(Terminal, EmitsOnlyStyleChanges) {
  TestTerminal t(10, 1);
  // A blank first frame uses up the initial reset, clear and cursor hiding, so that the next one
  // contains only style changes starting from the default style.
  draw_bytes(t, text_frame({""}));
  const Style grey_bg{{}, Color::rgb(64, 64, 64), false, false};
  const Style yellow_bg{Color::named(NamedColor::Red), Color::named(NamedColor::LightYellow),
                        false, true};
  const std::string bytes = draw_bytes(t, [&](Frame& f) {
    draw_text(f.buffer(), 0, 0, "ab", kRedBold, 10);
    draw_text(f.buffer(), 2, 0, "c", Style{kRedBold.fg, grey_bg.bg, true, false}, 10);
    draw_text(f.buffer(), 3, 0, "d", yellow_bg, 10);
    draw_text(f.buffer(), 4, 0, "e", Style{}, 10);
  });
  // The reset before d also drops both RGB colours, so underline, foreground and background all
  // have to be given again after it. Going back to the default style for e needs nothing but the
  // reset.
  EXPECT_EQ(bytes,
            "\x1b[1H"
            "\x1b[1;38;2;200;0;0mab"  // bold on, RGB foreground
            "\x1b[48;2;64;64;64mc"    // only the background changes
            "\x1b[0;4;31;103md"       // bold off needs a reset: underline, red, light yellow bg
            "\x1b[0me");
}

// The cursor request holds for one frame only: a frame that does not call set_cursor hides it.
// Position (4, 2) is zero-based with the column first, so it becomes row 3, column 5. Repeating
// the same request costs no bytes.
TEST(Terminal, ShowsTheCursorWhereTheFrameAsksAndHidesItOtherwise) {
  TestTerminal t(10, 3);
  EXPECT_EQ(draw_bytes(t, [](Frame& f) { f.set_cursor({4, 2}); }),
            "\x1b[0m\x1b[2J\x1b[3;5H\x1b[?25h");
  EXPECT_FALSE(t.terminal.cursor_hidden());
  EXPECT_EQ(draw_bytes(t, [](Frame& f) { f.set_cursor({4, 2}); }), "");
  EXPECT_EQ(draw_bytes(t, [](Frame&) {}), "\x1b[?25l");
  EXPECT_TRUE(t.terminal.cursor_hidden());
  // Column 40 lies beyond the 10 columns. The cursor was already hidden by the frame before, so
  // nothing has to be sent.
  EXPECT_EQ(draw_bytes(t, [](Frame& f) { f.set_cursor({40, 2}); }), "")
      << "a cursor outside the screen stays hidden";
}

TEST(Terminal, ResizeRedrawsEverythingOnTheNextFrame) {
  TestTerminal t(10, 3);
  draw_bytes(t, text_frame({"abc", "def"}));
  // Nothing is told about the change; the next draw has to notice the new size by itself.
  t.size = Size{6, 2};
  const std::string bytes = draw_bytes(t, text_frame({"abc", "def"}));
  // Unlike a very first frame this one does not end by hiding the cursor, because it is still
  // hidden from before the resize.
  EXPECT_EQ(bytes, "\x1b[0m\x1b[2J\x1b[1Habc\r\ndef");
  EXPECT_EQ(t.frame().width(), 6);
  EXPECT_EQ(t.frame().height(), 2);
  // Invalidating forgets what is on the screen, so an identical frame is drawn in full again and
  // gives the same bytes as after the resize.
  t.terminal.invalidate();
  EXPECT_EQ(draw_bytes(t, text_frame({"abc", "def"})), bytes);
}

TEST(Terminal, NeverPassesControlBytesFromCells) {
  TestTerminal t(10, 1);
  const std::string bytes = draw_bytes(t, [](Frame& f) {
    // set_symbol puts text into a cell without going through draw_text, so both ways into the
    // buffer are covered. "\xC2\x9B" is U+009B, a single control character that some terminals
    // read as ESC followed by '['.
    f.buffer().at(0, 0).set_symbol("\x07");
    f.buffer().at(1, 0).set_symbol("\xC2\x9B");
    draw_text(f.buffer(), 2, 0, "\x1b]0;title\x07", Style{}, 8);
  });
  EXPECT_EQ(bytes.find('\x07'), std::string::npos);
  EXPECT_EQ(bytes.find("\xC2\x9B"), std::string::npos);
  // The search is for ESC with ']' and not for ESC alone, since the terminal's own moves and
  // styles also begin with ESC.
  EXPECT_EQ(bytes.find("\x1b]"), std::string::npos);
}

TEST(Terminal, LargeFramesGoOutInBufferSizedWrites) {
  TestTerminal t(100, 30);
  std::vector<std::string> lines(30, std::string(100, 'z'));
  draw_bytes(t, text_frame(lines));
  const size_t total = t.output.data.size();
  // The division rounds up: one write for each full buffer and one for the remainder. With a
  // capacity of 1000, for example, 3001 bytes would take 4 writes. The total covers all output
  // because this is the first draw.
  EXPECT_EQ(t.output.writes, (total + BufferedOutput::kCapacity - 1) / BufferedOutput::kCapacity);
}

TEST(Terminal, SizeQueryFailureIsReturned) {
  StringOutput out;
  // The size callback fails before there is a frame to draw, and draw has to hand back that same
  // error.
  Terminal terminal(out, []() -> Res<Size> { return Error::io("no terminal"); });
  const Status status = terminal.draw([](Frame&) {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "no terminal");
}

// A small screen model: enough of a VT100 to replay what Terminal writes.
class ScreenModel {
 public:
  // Until a scroll region is set the margins span the whole screen, from row 0 to h - 1, so h must
  // be at least 1.
  ScreenModel(uint16_t w, uint16_t h) : screen_(w, h), bottom_(static_cast<uint16_t>(h - 1)) {}

  // Cursor, style and margins carry over from call to call, because each frame's bytes assume the
  // state the last one left. Input must end on a complete sequence, as no partial one is kept. The
  // function returns void because the ASSERT macros leave it by a plain return, after which the
  // calling test goes on to its own comparison.
  void feed(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      // The two-byte index commands are tested first, since the branch below accepts only ESC
      // followed by '['.
      if (bytes[i] == '\x1b' && (bytes[i + 1] == 'D' || bytes[i + 1] == 'M')) {
        // IND / RI: scroll the region when at its bottom / top margin.
        if (bytes[i + 1] == 'D' && y_ == bottom_) screen_.scroll_rows(top_, bottom_, 1);
        else if (bytes[i + 1] == 'D') ++y_;
        // At the top margin the rows move down and a blank one opens at the top; anywhere else the
        // cursor just moves up.
        if (bytes[i + 1] == 'M' && y_ == top_) screen_.scroll_rows(top_, bottom_, -1);
        else if (bytes[i + 1] == 'M') --y_;
        i += 2;
      } else if (bytes[i] == '\x1b') {
        ASSERT_EQ(bytes[i + 1], '[');
        // Parameters run up to the first byte from 0x40 to 0x7e. For "\x1b[2;4H" that leaves "2;4"
        // as parameters and 'H' as the final byte, and reading goes on right after it.
        size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e)) ++j;
        csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
      } else if (bytes[i] == '\r') {
        x_ = 0;
        ++i;
      } else if (bytes[i] == '\n') {
        // A line feed moves down only and keeps the column, so the start of the next row takes
        // "\r\n". It does not scroll at the bottom margin; in this model only the index commands
        // do.
        ++y_;
        ++i;
      } else {
        const Grapheme g = next_grapheme(bytes, i);
        ASSERT_FALSE(g.replaced) << "raw control or invalid byte reached the terminal";
        ASSERT_TRUE(screen_.put(x_, y_, g.text, g.width, style_)) << "write at " << x_ << "," << y_;
        // The column advances by display width while the input advances by bytes: a wide character
        // such as "\xE4\xB8\xAD" takes 2 columns but 3 bytes. There is no wrapping at the right
        // edge.
        x_ = static_cast<uint16_t>(x_ + g.width);
        i += g.length;
      }
    }
  }
  const Buffer& screen() const { return screen_; }

 private:
  std::vector<uint32_t> numbers(std::string_view params) {
    // Starting with one zero guarantees that n[0] exists. "2;4" gives {2, 4}, an empty string
    // gives {0}, and "?25" gives {25} because other characters are skipped.
    std::vector<uint32_t> out{0};
    for (char c : params) {
      if (c == ';') out.push_back(0);
      else if (c >= '0' && c <= '9') out.back() = out.back() * 10 + static_cast<uint32_t>(c - '0');
    }
    return out;
  }
  void csi(std::string_view params, char final_byte) {
    const std::vector<uint32_t> n = numbers(params);
    switch (final_byte) {
      case 'H':
        // Positions arrive one-based and are stored zero-based. A missing or zero row counts as 1,
        // so "\x1b[H" goes to row 0; a missing column gives column 0.
        y_ = static_cast<uint16_t>(std::max(n[0], 1u) - 1);
        x_ = static_cast<uint16_t>(n.size() > 1 ? n[1] - 1 : 0);
        break;
      case 'C': x_ = static_cast<uint16_t>(x_ + std::max(n[0], 1u)); break;
      // Clearing leaves the cursor where it is, so the terminal must send a move before it writes.
      case 'J': screen_.clear(); break;
      case 'r':
        // Margins are stored zero-based and inclusive: "2;9" becomes rows 1 to 8. Without
        // parameters the region is the whole screen again.
        top_ = params.empty() ? 0 : static_cast<uint16_t>(n[0] - 1);
        bottom_ = n.size() > 1 ? static_cast<uint16_t>(n[1] - 1)
                               : static_cast<uint16_t>(screen_.height() - 1);
        // Setting a region also sends the cursor home, as on a real terminal, so a position sent
        // before it would be lost.
        x_ = 0;
        y_ = 0;
        break;
      case 'm': sgr(n); break;
      default: break;  // cursor visibility
    }
  }
  // Codes apply from left to right on top of the current style. For {0, 4, 31, 103} the style is
  // reset, underlined, then given foreground 31 - 30 = 1 and background 103 - 92 = 11, the bright
  // colours being numbered from 8.
  void sgr(const std::vector<uint32_t>& n) {
    for (size_t i = 0; i < n.size(); ++i) {
      const uint32_t p = n[i];
      if (p == 0) style_ = Style();
      else if (p == 1) style_.bold = true;
      else if (p == 4) style_.underlined = true;
      else if (p == 22) style_.bold = false;
      else if (p == 24) style_.underlined = false;
      else if (p == 39) style_.fg = Color();
      else if (p == 49) style_.bg = Color();
      else if (p == 38 || p == 48) {
        (p == 38 ? style_.fg : style_.bg) = Color::rgb(static_cast<uint8_t>(n[i + 2]),
            static_cast<uint8_t>(n[i + 3]), static_cast<uint8_t>(n[i + 4]));
        // An RGB colour uses five numbers. In {1, 38, 2, 200, 0, 0} the 38 is at index 1 and the
        // colour at 3 to 5; adding 4 moves to the last of them and the loop's own step goes past
        // it. Otherwise 200, 0, 0 would be read as codes, and a 0 would reset the style.
        i += 4;
      } else if (p >= 30 && p <= 37) style_.fg = Color::named(static_cast<NamedColor>(p - 30));
      else if (p >= 90 && p <= 97) style_.fg = Color::named(static_cast<NamedColor>(p - 82));
      else if (p >= 40 && p <= 47) style_.bg = Color::named(static_cast<NamedColor>(p - 40));
      else if (p >= 100 && p <= 107) style_.bg = Color::named(static_cast<NamedColor>(p - 92));
    }
  }

  Buffer screen_;
  uint16_t x_ = 0;
  uint16_t y_ = 0;
  Style style_;
  uint16_t top_ = 0;
  uint16_t bottom_;
};

// Rows "row N" for N from `first`, between a fixed header and footer line.
Terminal::FrameFn table_frame(int first, uint16_t height) {
  return [first, height](Frame& f) {
    draw_text(f.buffer(), 0, 0, "header", kRedBold, f.area().width);
    // The test is y + 1 < height, so the last row is left for the footer. With first 0 and height
    // 10, rows 1 to 8 read "row 1" to "row 8"; raising first by one moves each text up a row.
    for (uint16_t y = 1; y + 1 < height; ++y) {
      draw_text(f.buffer(), 0, y, "row " + std::to_string(first + y), Style(), f.area().width);
    }
    draw_text(f.buffer(), 0, static_cast<uint16_t>(height - 1), "footer", Style(), f.area().width);
  };
}

TEST(Terminal, ScrollingOneRowUsesTheTerminalsScrollRegion) {
  TestTerminal t(20, 10);
  draw_bytes(t, table_frame(0, 10));
  // "D" is a separate literal because it is a hex digit and would otherwise become part of the
  // \x1b escape.
  EXPECT_EQ(draw_bytes(t, table_frame(1, 10)),
            "\x1b[2;9r\x1b[9H\x1b" "D"  // region rows 2-9, index at its bottom margin
            "\x1b[r"                   // whole screen again
            "\x1b[9Hrow 9");           // only the uncovered row is written
  EXPECT_EQ(t.line(1), "row 2");
  EXPECT_EQ(t.line(8), "row 9");
  // Going back, the cursor is put on the region's top row, where the reverse index opens a blank
  // line for "row 1".
  EXPECT_EQ(draw_bytes(t, table_frame(0, 10)),
            "\x1b[2;9r\x1b[2H\x1b" "M\x1b[r\x1b[2Hrow 1");  // and back down by one
}

// Many terminals fill a line uncovered by scrolling with the current background, so a colour left
// over from the last text would show up in cells the program believes are blank.
TEST(Terminal, ScrollResetsTheBackgroundBeforeUncoveringLines) {
  TestTerminal t(20, 10);
  const Style grey_bg{{}, Color::rgb(64, 64, 64), false, false};
  auto frame = [&](int first) {
    // The number is captured by value because the returned closure outlives this call; the style
    // belongs to the test and may be captured by reference.
    return [&, first](Frame& f) {
      table_frame(first, 10)(f);
      draw_text(f.buffer(), 0, 9, "footer", grey_bg, 20);  // leaves the grey background set
    };
  };
  draw_bytes(t, frame(0));
  const std::string bytes = draw_bytes(t, frame(1));
  // Nine bytes are five for the background reset and four for the start of the region command,
  // which shows that the reset comes first.
  EXPECT_EQ(bytes.substr(0, 9), "\x1b[49m\x1b[2;");  // SGR 49: default background
}

TEST(Terminal, ReplayedScrollsReproduceEveryFrame) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(11);
  TestTerminal t(30, 12);
  ScreenModel model(30, 12);
  int first = 100;
  for (int frame = 0; frame < 80; ++frame) {
    first += static_cast<int>(rng() % 9) - 4;  // moves of up to four lines either way
    const Terminal::FrameFn base = table_frame(first, 12);
    const uint32_t noise = rng();
    model.feed(draw_bytes(t, [&](Frame& f) {
      base(f);
      // The star appears in about a third of the frames. A multiple of 3 modulo 12 is 0, 3, 6 or
      // 9, so it lands on the header line or among the rows. Column 10 lies past the row text, so
      // a star that scrolled along must be erased from a cell that should now be blank.
      if (noise % 3 == 0) draw_text(f.buffer(), 10, static_cast<uint16_t>(noise % 12), "*", kRedBold, 1);
    }));
    // Stops at the first wrong frame, since the model keeps its state and later frames would only
    // repeat the error. Only the text is compared here.
    ASSERT_EQ(render_text(model.screen()), render_text(t.frame())) << "frame " << frame;
  }
}

TEST(Terminal, ReplayedOutputReproducesEveryFrame) {
  // The mix covers characters of two columns, an accent that combines with the letter before it, a
  // tab, and spaces that may erase older text.
  const std::vector<std::string> alphabet{"a", "b", " ", "\xE4\xB8\xAD", "e\xCC\x81", "\xF0\x9F\x98\x80", "\t", "-"};
  const std::vector<Style> styles{Style(), kRedBold, Style{{}, Color::rgb(64, 64, 64), false, true},
      Style{Color::named(NamedColor::LightCyan), {}, false, false}};
  std::mt19937 rng(7);
  TestTerminal t(23, 7);
  ScreenModel model(23, 7);
  for (int frame = 0; frame < 60; ++frame) {
    if (frame == 30) {
      t.size = Size{17, 9};
      // The model starts blank at the new size. This is valid because the terminal also starts
      // over after a size change, with a reset and a clear.
      model = ScreenModel(17, 9);
    }
    const std::string bytes = draw_bytes(t, [&](Frame& f) {
      const int writes = static_cast<int>(rng() % 12);
      for (int i = 0; i < writes; ++i) {
        std::string text;
        for (unsigned n = rng() % 9; n > 0; --n) text += alphabet[rng() % alphabet.size()];
        // Columns go up to 24 and rows up to 8, so on a 23 by 7 screen some text starts outside
        // and some runs over the edge. The width limit may be 0.
        draw_text(f.buffer(), static_cast<uint16_t>(rng() % 25), static_cast<uint16_t>(rng() % 9),
                  text, styles[rng() % styles.size()], static_cast<uint16_t>(rng() % 30));
      }
    });
    model.feed(bytes);
    ASSERT_EQ(render_text(model.screen()), render_text(t.frame())) << "frame " << frame;
    for (uint16_t y = 0; y < t.frame().height(); ++y) {
      for (uint16_t x = 0; x < t.frame().width(); ++x) {
        // Styles are compared only for cells in which a symbol starts.
        if (t.frame().at(x, y).is_continuation()) continue;
        ASSERT_EQ(model.screen().at(x, y).style, t.frame().at(x, y).style)
            << "frame " << frame << " cell " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace platform::terminal
