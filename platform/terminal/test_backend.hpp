// A terminal without a terminal: frames drawn into memory, shown as text lines and styles so that
// tests can assert exactly what a user would see.
//
//   TestTerminal t(40, 10);
//   ASSERT_TRUE(t.terminal.draw([&](Frame& f) { widget.render(f.area(), f.buffer(), state); }));
//   EXPECT_EQ(t.line(0), "...");
//   EXPECT_EQ(t.style(3, 0).fg, Color::rgb(64, 64, 64));
//
// Thread-safety: none; test use only.
#pragma once

#include <string>
#include <vector>

#include "platform/terminal/buffer.hpp"
#include "platform/terminal/screen.hpp"

namespace platform::terminal {

// Row `y` as text: one symbol per cell, wide graphemes once, trailing blanks removed.
std::string render_line(const Buffer& buffer, uint16_t y);
// Every row, trailing blanks removed.
std::vector<std::string> render_lines(const Buffer& buffer);
// Every row joined with "\n" (trailing blank rows kept, so the height is visible).
std::string render_text(const Buffer& buffer);

// A Terminal writing into a string, with a window size the test controls.
struct TestTerminal {
  TestTerminal(uint16_t width, uint16_t height);
  TestTerminal(const TestTerminal&) = delete;
  TestTerminal& operator=(const TestTerminal&) = delete;

  // The last frame drawn.
  const Buffer& frame() const { return terminal.last_frame(); }
  std::string line(uint16_t y) const { return render_line(frame(), y); }
  const Style& style(uint16_t x, uint16_t y) const { return frame().at(x, y).style; }

  Size size;
  StringOutput output;
  Terminal terminal;
};

}  // namespace platform::terminal
