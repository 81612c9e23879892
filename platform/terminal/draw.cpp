// Drawing helpers: clipped text, blocks, and the word wrapper behind paragraphs.
#include "platform/terminal/draw.hpp"

#include <algorithm>

#include "platform/terminal/width.hpp"

namespace platform::terminal {
namespace {

// One grapheme ready to place, borrowed from a piece or from the replacement table.
struct Glyph {
  std::string_view text;
  uint8_t width;
  Style style;
  bool is_space() const { return text == " "; }
};
using Row = std::vector<Glyph>;

struct Drawn {
  uint16_t used = 0;
  bool complete = true;  // false when the text was cut
};

Drawn draw_piece(Buffer& buffer, uint16_t x, uint16_t y, std::string_view text,
                 const Style& style, uint16_t max_width) {
  Drawn drawn;
  size_t pos = 0;
  while (pos < text.size()) {
    const Grapheme g = next_grapheme(text, pos);
    if (g.width == 0) {  // a stray zero-width cluster has no cell of its own
      pos += g.length;
      continue;
    }
    if (uint32_t{drawn.used} + g.width > max_width ||
        !buffer.put(static_cast<uint16_t>(x + drawn.used), y, g.text, g.width, style)) {
      drawn.complete = false;
      break;
    }
    pos += g.length;
    drawn.used = static_cast<uint16_t>(drawn.used + g.width);
  }
  return drawn;
}

void append_glyphs(Row& out, const Line& line) {
  for (const Piece& piece : line.pieces) {
    size_t pos = 0;
    while (pos < piece.text.size()) {
      const Grapheme g = next_grapheme(piece.text, pos);
      pos += g.length;
      if (g.width > 0) out.push_back(Glyph{g.text, g.width, piece.style});
    }
  }
}

size_t row_width(const Row& row, size_t begin, size_t end) {
  size_t w = 0;
  for (size_t i = begin; i < end; ++i) w += row[i].width;
  return w;
}

// Greedy word wrap of one line into rows of at most `width` cells. A row always receives at
// least one glyph, so a glyph wider than the area still makes progress.
void wrap_glyphs(const Row& glyphs, uint16_t width, bool trim, std::vector<Row>& rows) {
  Row current;
  size_t current_width = 0;
  bool continuation = false;
  auto end_row = [&] {
    rows.push_back(std::move(current));
    current.clear();
    current_width = 0;
    continuation = true;
  };
  size_t i = 0;
  while (i < glyphs.size()) {
    // The next token: a run of spaces or a run of other glyphs.
    const bool space = glyphs[i].is_space();
    size_t j = i;
    while (j < glyphs.size() && glyphs[j].is_space() == space) ++j;
    const size_t token_width = row_width(glyphs, i, j);
    if (space) {
      if (current.empty() && continuation && trim) {
        i = j;
        continue;
      }
      if (current_width + token_width <= width) {
        current.insert(current.end(), glyphs.begin() + static_cast<ptrdiff_t>(i),
                       glyphs.begin() + static_cast<ptrdiff_t>(j));
        current_width += token_width;
        i = j;
      } else if (trim) {
        end_row();  // blanks at the break are dropped
        i = j;
      } else {
        for (; i < j && current_width + glyphs[i].width <= width; ++i) {
          current.push_back(glyphs[i]);
          current_width += glyphs[i].width;
        }
        end_row();
      }
      continue;
    }
    if (current_width + token_width <= width) {
      current.insert(current.end(), glyphs.begin() + static_cast<ptrdiff_t>(i),
                     glyphs.begin() + static_cast<ptrdiff_t>(j));
      current_width += token_width;
      i = j;
      continue;
    }
    if (!current.empty()) {
      end_row();  // the word starts a new row
      continue;
    }
    // A word longer than the whole row: break it between graphemes.
    while (i < j && (current.empty() || current_width + glyphs[i].width <= width)) {
      current.push_back(glyphs[i]);
      current_width += glyphs[i].width;
      ++i;
    }
    if (i < j) end_row();
  }
  if (!current.empty() || !continuation) rows.push_back(std::move(current));
}

}  // namespace

uint16_t draw_text(Buffer& buffer, uint16_t x, uint16_t y, std::string_view text,
                   const Style& style, uint16_t max_width) {
  return draw_piece(buffer, x, y, text, style, max_width).used;
}

uint16_t draw_pieces(Buffer& buffer, uint16_t x, uint16_t y, std::span<const Piece> pieces,
                     uint16_t max_width) {
  uint16_t used = 0;
  for (const Piece& piece : pieces) {
    const uint16_t room = static_cast<uint16_t>(max_width - used);
    const Drawn drawn = draw_piece(buffer, static_cast<uint16_t>(x + used), y, piece.text,
                                   piece.style, room);
    used = static_cast<uint16_t>(used + drawn.used);
    // A cut piece ends the line: later pieces must not appear after missing text.
    if (!drawn.complete) break;
  }
  return used;
}

void set_symbol(Buffer& buffer, uint16_t x, uint16_t y, std::string_view symbol, Color fg) {
  if (!buffer.contains(x, y)) return;
  Style style = buffer.at(x, y).style;
  style.fg = fg;
  buffer.put(x, y, symbol, 1, style);
}

Rect draw_block(Buffer& buffer, const Rect& area, const Block& block) {
  // Geometry comes from the whole area; parts outside the buffer are skipped by put().
  if (area.empty()) return Rect{area.x, area.y, 0, 0};
  const bool top = has(block.borders, Borders::Top);
  const bool bottom = has(block.borders, Borders::Bottom) && (area.height > 1 || !top);
  const bool left = has(block.borders, Borders::Left);
  const bool right = has(block.borders, Borders::Right) && (area.width > 1 || !left);
  const uint16_t last_x = static_cast<uint16_t>(area.right() - 1);
  const uint16_t last_y = static_cast<uint16_t>(area.bottom() - 1);
  const uint16_t x_end = std::min(area.right(), buffer.width());
  const uint16_t y_end = std::min(area.bottom(), buffer.height());
  const Style& s = block.border_style;
  for (uint16_t x = area.x; x < x_end; ++x) {
    if (top) buffer.put(x, area.y, "─", 1, s);
    if (bottom) buffer.put(x, last_y, "─", 1, s);
  }
  for (uint16_t y = area.y; y < y_end; ++y) {
    if (left) buffer.put(area.x, y, "│", 1, s);
    if (right) buffer.put(last_x, y, "│", 1, s);
  }
  if (top && left) buffer.put(area.x, area.y, "┌", 1, s);
  if (top && right) buffer.put(last_x, area.y, "┐", 1, s);
  if (bottom && left) buffer.put(area.x, last_y, "└", 1, s);
  if (bottom && right) buffer.put(last_x, last_y, "┘", 1, s);
  if (top && !block.title.empty()) {
    const uint16_t title_x = static_cast<uint16_t>(area.x + (left ? 1 : 0));
    const uint16_t end = right ? last_x : area.right();
    if (end > title_x) {
      draw_text(buffer, title_x, area.y, block.title, block.title_style,
                static_cast<uint16_t>(end - title_x));
    }
  }
  Rect inner = area;
  if (left) { ++inner.x; --inner.width; }
  if (right && inner.width > 0) --inner.width;
  if (top) { ++inner.y; --inner.height; }
  if (bottom && inner.height > 0) --inner.height;
  return inner.intersect(buffer.area());
}

size_t draw_paragraph(Buffer& buffer, const Rect& area, std::span<const Line> lines,
                      const ParagraphOptions& options) {
  const Rect r = area.intersect(buffer.area());
  if (area.width == 0) return 0;
  std::vector<Row> rows;
  Row glyphs;
  for (const Line& line : lines) {
    glyphs.clear();
    append_glyphs(glyphs, line);
    if (options.wrap) {
      wrap_glyphs(glyphs, area.width, options.trim, rows);
    } else {
      rows.push_back(glyphs);
    }
  }
  for (size_t i = options.scroll; i < rows.size(); ++i) {
    const size_t offset = i - options.scroll;
    if (offset >= r.height) break;
    const auto y = static_cast<uint16_t>(r.y + offset);
    uint16_t used = 0;
    for (const Glyph& g : rows[i]) {
      if (uint32_t{used} + g.width > r.width) break;
      buffer.put(static_cast<uint16_t>(r.x + used), y, g.text, g.width, g.style);
      used = static_cast<uint16_t>(used + g.width);
    }
  }
  return rows.size();
}

}  // namespace platform::terminal
