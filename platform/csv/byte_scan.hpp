// Byte scanning kernels shared by the CSV parser: finding the next of three bytes, and UTF-8
// validation with an ASCII fast path.
//
// find_any3 may read up to kScanOverread bytes past `end` (never past the caller's allocation,
// which must have that much padding); bytes found there are ignored.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform::csv {

// Padding a buffer scanned by find_any3 needs after its last valid byte.
inline constexpr size_t kScanOverread = 64;

// Index of the first byte in [begin, end) equal to a, b or c; `end` when there is none.
inline size_t find_any3(const uint8_t* data, size_t begin, size_t end, uint8_t a, uint8_t b,
                        uint8_t c) {
  size_t i = begin;
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
  auto mask16 = [&](const uint8_t* p) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                             _mm_cmpeq_epi8(x, vc));
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
  };
  // The padding lets the last block run past `end`; a hit there is clamped to `end`.
  while (i < end) {
    uint32_t m = mask16(data + i);
    if (m != 0) {
      size_t hit = i + static_cast<size_t>(__builtin_ctz(m));
      return hit < end ? hit : end;
    }
    i += 16;
    if (i + 48 <= end) {
      uint64_t m0 = mask16(data + i), m1 = mask16(data + i + 16);
      uint64_t m2 = mask16(data + i + 32), m3 = mask16(data + i + 48);
      uint64_t all = m0 | (m1 << 16) | (m2 << 32) | (m3 << 48);
      if (all != 0) {
        size_t hit = i + static_cast<size_t>(__builtin_ctzll(all));
        return hit < end ? hit : end;
      }
      i += 64;
    }
  }
  return end;
#else
  for (; i < end; ++i) {
    uint8_t x = data[i];
    if (x == a || x == b || x == c) return i;
  }
  return end;
#endif
}

// Index of the first '"' in [begin, end), or `end`; adds the line breaks before it to `lines`
// (every CR, and every LF not right after a CR). REQUIRES: begin > 0, so that data[begin - 1]
// can be read, and the kScanOverread padding after `end`.
inline size_t find_quote_counting_lines(const uint8_t* data, size_t begin, size_t end,
                                        uint64_t& lines) {
  size_t i = begin;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (i < end) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 1));
    uint32_t quotes = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, quote)));
    uint32_t breaks = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(x, cr), _mm_andnot_si128(_mm_cmpeq_epi8(prev, cr), _mm_cmpeq_epi8(x, lf)))));
    size_t valid = end - i < 16 ? end - i : 16;
    uint32_t in_range = valid == 16 ? 0xFFFFu : (1u << valid) - 1;
    quotes &= in_range;
    if (quotes != 0) {
      uint32_t first = static_cast<uint32_t>(__builtin_ctz(quotes));
      lines += static_cast<uint64_t>(__builtin_popcount(breaks & ((1u << first) - 1)));
      return i + first;
    }
    lines += static_cast<uint64_t>(__builtin_popcount(breaks & in_range));
    i += valid;
  }
  return end;
#else
  for (; i < end; ++i) {
    if (data[i] == '"') return i;
    lines += data[i] == '\r' || (data[i] == '\n' && data[i - 1] != '\r');
  }
  return end;
#endif
}

// True when [data, data + n) is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
inline bool valid_utf8(const uint8_t* data, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, data + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    uint8_t b0 = data[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (data[i + 1] < lo || data[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace platform::csv
