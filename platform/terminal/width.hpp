// Display widths and grapheme clusters by the Unicode rules (utf8proc).
//
// Text from data is untrusted: invalid UTF-8 and control characters never reach the terminal.
// `next_grapheme` reports such bytes as a replacement grapheme (U+FFFD, or the visible control
// picture for C0 controls) so that every drawing path shows them safely.
//
// Widths: East Asian wide and fullwidth characters take 2 cells, combining marks 0, a grapheme
// cluster takes the width of its widest code point (at most 2).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::terminal {

struct Grapheme {
  size_t length = 0;            // bytes of input consumed
  std::string_view text;        // what to show: the input bytes, or a replacement symbol
  uint8_t width = 0;            // display cells: 0, 1 or 2
  bool replaced = false;        // `text` is a replacement for control or invalid bytes
};

// The grapheme starting at byte `pos` of `text`. REQUIRES: pos < text.size().
Grapheme next_grapheme(std::string_view text, size_t pos);

// Display cells of one code point: 0, 1 or 2; control characters count 1 (they are shown as a
// replacement symbol).
uint8_t code_point_width(char32_t c);

// Display cells of a whole text, grapheme by grapheme, saturating at SIZE_MAX.
size_t display_width(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 (an invalid byte counts as one).
size_t char_count(std::string_view text);

// Byte offset of the character with index `chars` (text.size() when past the end).
size_t byte_offset_of_char(std::string_view text, size_t chars);

// Decodes the code point at `pos`; an invalid byte yields U+FFFD with length 1.
struct DecodedChar {
  char32_t value;
  size_t length;
};
DecodedChar decode_char(std::string_view text, size_t pos);

// True for characters that are never written to the terminal raw (C0, DEL, C1).
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

}  // namespace platform::terminal
