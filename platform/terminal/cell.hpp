// Colours, styles and the screen cell: plain values, cheap to copy and compare.
//
// A Cell holds one grapheme cluster inline (no allocation per cell) and the style it is drawn
// in. A wide grapheme occupies two cells: the first holds the text with width 2, the second is a
// continuation cell (width 0, empty text) that is never written to the terminal by itself.
//
// Thread-safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace platform::terminal {

// The sixteen palette colours; the terminal's theme decides their exact shade.
enum class NamedColor : uint8_t {
  Black, Red, Green, Yellow, Blue, Magenta, Cyan, Gray,
  DarkGray, LightRed, LightGreen, LightYellow, LightBlue, LightMagenta, LightCyan, White,
};

// A foreground or background colour; default-constructed means the terminal's default colour.
struct Color {
  enum class Kind : uint8_t { Default, Named, Rgb };
  Kind kind = Kind::Default;
  uint8_t r = 0;  // for Named: the NamedColor value
  uint8_t g = 0;
  uint8_t b = 0;

  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {Kind::Rgb, r, g, b}; }
  static constexpr Color named(NamedColor c) { return {Kind::Named, static_cast<uint8_t>(c), 0, 0}; }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

struct Style {
  Color fg;
  Color bg;
  bool bold = false;
  bool underlined = false;

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

class Cell {
 public:
  // Longest grapheme kept whole; longer clusters (long emoji sequences) keep their leading code
  // points that fit, which still shows their base character.
  static constexpr size_t kCapacity = 22;

  Style style;

  std::string_view symbol() const { return {bytes_.data(), length_}; }
  // 1 for an ordinary cell, 2 for the first cell of a wide grapheme, 0 for its continuation.
  uint8_t width() const { return width_; }
  bool is_continuation() const { return width_ == 0; }

  // REQUIRES: `text` is one grapheme without control characters (sanitise data first, see
  // width.hpp) whose display width is `width` (1 or 2). Text beyond kCapacity is cut at a
  // code point boundary.
  void set_symbol(std::string_view text, uint8_t width = 1);
  void set_char(char c) { bytes_[0] = c; length_ = 1; width_ = 1; }
  void make_continuation() { length_ = 0; width_ = 0; }
  // A blank cell in the default style.
  void reset() { *this = Cell(); }

  friend bool operator==(const Cell& a, const Cell& b) {
    return a.length_ == b.length_ && a.width_ == b.width_ && a.style == b.style &&
           a.symbol() == b.symbol();
  }

 private:
  std::array<char, kCapacity> bytes_{' '};
  uint8_t length_ = 1;
  uint8_t width_ = 1;
};

static_assert(std::is_trivially_copyable_v<Cell>, "buffers copy cells with memcpy-like loops");

}  // namespace platform::terminal
