// any_byte: whether a text holds a byte of some set, sixteen bytes at a time where SSE2 exists.
// The CSV quoting check and the JSON escape check both ask it of every text they write.
//
//   const bool special = any_byte(s, [](__m128i v) { return _mm_cmpeq_epi8(v, comma); },
//                                 [](unsigned char c) { return c == ','; });
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gridpeek {

// `marks(v)` gives, for a 16-byte register, a register whose bytes are all ones where a byte is
// one looked for; `one(c)` says the same of a single byte, for texts under eight bytes (and for
// machines without SSE2). Texts of 8 to 15 bytes are read as their first and last eight bytes,
// and longer ones end on their last sixteen: no loop over a tail, no read past the text.
template <typename Marks, typename One>
bool any_byte(std::string_view s, Marks marks, One one) {
  const char* p = s.data();
  const size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 8) {
    const auto hit = [&](__m128i v) { return _mm_movemask_epi8(marks(v)) != 0; };
    const auto load = [](const char* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    if (n < 16) {
      uint64_t head, tail;
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + n - 8, 8);
      return hit(_mm_set_epi64x(static_cast<int64_t>(tail), static_cast<int64_t>(head)));
    }
    for (size_t i = 0; i + 16 <= n; i += 16)
      if (hit(load(p + i))) return true;
    return hit(load(p + n - 16));
  }
#else
  (void)marks;
#endif
  for (size_t i = 0; i < n; ++i)
    if (one(static_cast<unsigned char>(p[i]))) return true;
  return false;
}

}  // namespace gridpeek
