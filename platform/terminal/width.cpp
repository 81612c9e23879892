// Grapheme segmentation and display widths over utf8proc, with safe replacements for control
// characters and invalid UTF-8.
#include "platform/terminal/width.hpp"

#include <utf8proc.h>

#include <array>

namespace platform::terminal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kDeletePicture = "\xE2\x90\xA1";  // U+2421 SYMBOL FOR DELETE

// U+2400..U+241F, the visible pictures of the C0 controls, as UTF-8 (E2 90 80+c).
constexpr std::array<std::array<char, 3>, 32> make_control_pictures() {
  std::array<std::array<char, 3>, 32> table{};
  for (size_t c = 0; c < 32; ++c) {
    table[c] = {static_cast<char>(0xE2), static_cast<char>(0x90), static_cast<char>(0x80 + c)};
  }
  return table;
}
constexpr auto kControlPictures = make_control_pictures();

Grapheme replacement_for(char32_t c, size_t length) {
  std::string_view text = kReplacement;
  if (c < 0x20) {
    text = std::string_view(kControlPictures[c].data(), 3);
  } else if (c == 0x7f) {
    text = kDeletePicture;
  }
  return Grapheme{length, text, 1, true};
}

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

DecodedChar decode_char(std::string_view text, size_t pos) {
  utf8proc_int32_t c = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
  if (n <= 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(c), static_cast<size_t>(n)};
}

uint8_t code_point_width(char32_t c) {
  if (is_control(c)) return 1;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return static_cast<uint8_t>(w <= 0 ? 0 : (w >= 2 ? 2 : 1));
}

Grapheme next_grapheme(std::string_view text, size_t pos) {
  utf8proc_int32_t first = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &first);
  if (n <= 0) return replacement_for(0xFFFD, 1);
  if (is_control(static_cast<char32_t>(first))) {
    return replacement_for(static_cast<char32_t>(first), static_cast<size_t>(n));
  }
  size_t end = pos + static_cast<size_t>(n);
  uint8_t width = code_point_width(static_cast<char32_t>(first));
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = first;
  while (end < text.size()) {
    utf8proc_int32_t next = 0;
    n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + end),
                         static_cast<utf8proc_ssize_t>(text.size() - end), &next);
    if (n <= 0 || is_control(static_cast<char32_t>(next))) break;
    if (utf8proc_grapheme_break_stateful(previous, next, &state)) break;
    const uint8_t w = code_point_width(static_cast<char32_t>(next));
    if (w > width) width = w;
    previous = next;
    end += static_cast<size_t>(n);
  }
  // A pair of regional indicators is a flag, shown in emoji presentation (two cells), although
  // each indicator alone is narrow.
  if (is_regional_indicator(static_cast<char32_t>(first)) &&
      is_regional_indicator(static_cast<char32_t>(previous)) &&
      end - pos == 8) {
    width = 2;
  }
  return Grapheme{end - pos, text.substr(pos, end - pos), width, false};
}

size_t display_width(std::string_view text) {
  size_t total = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // ASCII fast path: printable bytes are one cell and never join a following byte < 0x80
    // except CR LF, which are controls and handled below.
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7f &&
        (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
      ++total;
      ++pos;
      continue;
    }
    const Grapheme g = next_grapheme(text, pos);
    total += g.width;
    pos += g.length;
  }
  return total;
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) pos += decode_char(text, pos).length;
  return count;
}

size_t byte_offset_of_char(std::string_view text, size_t chars) {
  size_t pos = 0;
  for (size_t i = 0; i < chars && pos < text.size(); ++i) pos += decode_char(text, pos).length;
  return pos;
}

}  // namespace platform::terminal
