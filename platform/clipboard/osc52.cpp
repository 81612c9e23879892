// base64 and the OSC 52 sequence.
#include "platform/clipboard/osc52.hpp"

#include <cstdint>

namespace platform::clipboard {

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    const uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string osc52_sequence(std::string_view text, bool wrap_for_screen) {
  std::string out;
  if (wrap_for_screen) out += "\x1bP";  // DCS: screen hands the contents to the outer terminal
  out += "\x1b]52;c;";                  // OSC 52, selection "c" (the clipboard)
  out += base64_encode(text);
  out += '\x07';                         // BEL ends the OSC string
  if (wrap_for_screen) out += "\x1b\\";  // ST ends the DCS string
  return out;
}

}  // namespace platform::clipboard
