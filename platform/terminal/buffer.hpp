// A rectangle of cells: what one frame draws into.
//
// A buffer never holds more than kMaxCells cells: a larger window keeps its width and loses rows
// at the bottom. `at(x, y)` is checked (writes outside land in a scratch cell and are lost);
// `unchecked_at` is for loops that have already clipped their range.
//
// Thread-safety: a plain value; one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/terminal/cell.hpp"

namespace platform::terminal {

struct Rect {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;

  uint32_t area() const { return uint32_t{width} * height; }
  bool empty() const { return width == 0 || height == 0; }
  // One past the last column and row, saturating at 65535.
  uint16_t right() const { return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{x} + width, 0xFFFF)); }
  uint16_t bottom() const { return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{y} + height, 0xFFFF)); }
  Rect intersect(const Rect& other) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Position {
  uint16_t x = 0;
  uint16_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class Buffer {
 public:
  // A window larger than this would make every diff and full redraw slow; 65,535 cells is far
  // beyond any real screen (e.g. 400 x 160).
  static constexpr uint32_t kMaxCells = 65535;

  Buffer() = default;
  Buffer(uint16_t width, uint16_t height) { resize(width, height); }

  // Resizes (capping the area) and blanks every cell.
  void resize(uint16_t width, uint16_t height);
  void clear();

  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }
  Rect area() const { return Rect{0, 0, width_, height_}; }
  bool contains(uint16_t x, uint16_t y) const { return x < width_ && y < height_; }

  Cell& at(uint16_t x, uint16_t y) {
    if (!contains(x, y)) {
      scratch_.reset();
      return scratch_;
    }
    return cells_[index(x, y)];
  }
  const Cell& at(uint16_t x, uint16_t y) const {
    static const Cell kBlank;
    return contains(x, y) ? cells_[index(x, y)] : kBlank;
  }
  // REQUIRES: contains(x, y).
  Cell& unchecked_at(uint16_t x, uint16_t y) { return cells_[index(x, y)]; }
  const Cell& unchecked_at(uint16_t x, uint16_t y) const { return cells_[index(x, y)]; }

  // Writes one grapheme (width 1 or 2) at (x, y), keeping wide characters whole: a wide
  // grapheme that would cross the right edge is not written, and any wide character it
  // partly overwrites becomes blanks. Returns false when nothing was written.
  bool put(uint16_t x, uint16_t y, std::string_view grapheme, uint8_t width, const Style& style);

  // Moves rows top..bottom (inclusive) up by `lines` (down when negative), as a terminal
  // scrolls its scroll region; rows left behind become blank.
  void scroll_rows(uint16_t top, uint16_t bottom, int lines);
  // True when row `y` equals row `other_y` of `other` (same width required).
  bool row_equals(uint16_t y, const Buffer& other, uint16_t other_y) const;

  // Repairs pairs broken by direct cell edits: a wide cell without its continuation, or a
  // continuation without its wide cell, becomes a blank in the same style.
  void normalize_wide_cells();

 private:
  size_t index(uint16_t x, uint16_t y) const { return size_t{y} * width_ + x; }
  void break_wide_at(uint16_t x, uint16_t y);

  uint16_t width_ = 0;
  uint16_t height_ = 0;
  std::vector<Cell> cells_;
  Cell scratch_;
};

}  // namespace platform::terminal
