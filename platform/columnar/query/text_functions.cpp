// Text functions of conditions over UTF-8 bytes (see text_functions.hpp).
#include "platform/columnar/query/text_functions.hpp"

#include <utf8proc.h>

namespace platform::query {

// Unicode simple case mapping of UTF-8 text; bytes that are not UTF-8 are kept as they are.
void fold_case(std::string_view s, bool upper, std::string& out) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  auto left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = -1;
    const utf8proc_ssize_t used = utf8proc_iterate(p, left, &cp);
    if (used <= 0 || cp < 0) {
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    const utf8proc_int32_t mapped = upper ? utf8proc_toupper(cp) : utf8proc_tolower(cp);
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(mapped, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    p += used;
    left -= used;
  }
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

size_t char_size(std::string_view s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
  return j - i;
}

bool like_match(std::string_view s, std::string_view p) {
  size_t si = 0, pi = 0;
  size_t star_p = std::string_view::npos, star_s = 0;
  // One backtracking point, the last '%': an earlier '%' can never do better (the classic
  // wildcard walk, at most text length times pattern length steps).
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '%') {
      star_p = ++pi;
      star_s = si;
    } else if (pi < p.size() && p[pi] == '_') {
      si += char_size(s, si);
      ++pi;
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++si;
      ++pi;
    } else if (star_p != std::string_view::npos) {
      star_s += char_size(s, star_s);
      si = star_s;
      pi = star_p;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

}  // namespace platform::query
