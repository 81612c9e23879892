// Drawing helpers over a Buffer: styled text and pieces clipped to a width, bordered blocks and a
// word-wrapped, scrollable paragraph.
//
// Every helper clips to the buffer and to the width it is given, measures text in display
// cells (width.hpp), never splits a grapheme, and shows control characters and invalid UTF-8 as
// visible replacement symbols.
//
//   draw_text(buffer, 0, y, "Rows: 12", status_style, buffer.width());
//   Rect inner = draw_block(buffer, buffer.area(), Block{Borders::All, {}, "Help"});
//   size_t lines = draw_paragraph(buffer, inner, help_lines, {.wrap = true, .scroll = 3});
//
// Thread-safety: stateless functions; the buffer belongs to the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/terminal/buffer.hpp"

namespace platform::terminal {

// A run of text in one style. The text is borrowed.
struct Piece {
  std::string_view text;
  Style style;
};

// One line of a paragraph: pieces drawn one after the other.
struct Line {
  std::vector<Piece> pieces;
};

// Writes `text` from (x, y) onward using at most `max_width` cells; returns the cells used.
// A grapheme that does not fit whole is left out, and so is everything after it.
uint16_t draw_text(Buffer& buffer, uint16_t x, uint16_t y, std::string_view text,
                   const Style& style, uint16_t max_width);

// Same for a sequence of pieces sharing the width.
uint16_t draw_pieces(Buffer& buffer, uint16_t x, uint16_t y, std::span<const Piece> pieces,
                     uint16_t max_width);

// Replaces the symbol and foreground of one cell (a one-cell, single-width symbol such as a
// border joint); ignored outside the buffer.
void set_symbol(Buffer& buffer, uint16_t x, uint16_t y, std::string_view symbol, Color fg);

enum class Borders : uint8_t { None = 0, Top = 1, Right = 2, Bottom = 4, Left = 8, All = 15 };
constexpr Borders operator|(Borders a, Borders b) {
  return static_cast<Borders>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool has(Borders set, Borders side) {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(side)) != 0;
}

struct Block {
  Borders borders = Borders::All;
  Style border_style;
  std::string_view title;  // drawn at the start of the top border, when there is one
  Style title_style;
};

// Draws the borders of `block` around `area` with the single-line set (─ │ ┌ ┐ └ ┘) and returns
// the area inside them.
Rect draw_block(Buffer& buffer, const Rect& area, const Block& block);

struct ParagraphOptions {
  bool wrap = true;       // break lines at spaces (long words at grapheme boundaries)
  bool trim = true;       // drop blanks at the start of continuation lines
  uint32_t scroll = 0;    // screen lines skipped at the top
};

// Draws `lines` into `area`; returns the number of screen lines the text takes at this width
// (after wrapping), for scroll limits.
size_t draw_paragraph(Buffer& buffer, const Rect& area, std::span<const Line> lines,
                      const ParagraphOptions& options);

}  // namespace platform::terminal
