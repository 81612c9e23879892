// Internal helpers of the page decoders: ULEB128 / zigzag varints and bulk bit unpacking.
//
// The unpackers are unchecked: the caller proves that groups * width bytes are readable before
// calling them (the "unchecked_" prefix marks every such call for review).
//
// Thread safety: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace platform::parquet::detail {

// Reads a ULEB128 varint of at most max_bits bits at p (never past end), advancing p.
// nullopt when it is cut off, longer than max_bits allows, or has bits beyond max_bits.
inline std::optional<uint64_t> read_uleb128(const uint8_t*& p, const uint8_t* end, int max_bits) {
  uint64_t value = 0;
  const uint8_t* q = p;
  for (int shift = 0; shift < max_bits; shift += 7) {
    if (q == end) return std::nullopt;
    uint8_t byte = *q++;
    uint64_t bits = byte & 0x7F;
    if (max_bits - shift < 7 && (bits >> (max_bits - shift)) != 0) return std::nullopt;
    value |= bits << shift;
    if ((byte & 0x80) == 0) {
      p = q;
      return value;
    }
  }
  return std::nullopt;
}

inline uint64_t zigzag_decode(uint64_t v) { return (v >> 1) ^ (~(v & 1) + 1); }

// Little-endian unsigned integer of n <= 8 bytes.
inline uint64_t load_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Unpacks `groups` groups of 8 values, `width` bits each, packed LSB first (the hybrid's and
// DELTA_BINARY_PACKED's order). Reads exactly groups * width bytes from in, writes groups * 8
// values. REQUIRES: width <= the bits of the output type.
void unchecked_unpack(const uint8_t* in, int width, size_t groups, uint8_t* out);
void unchecked_unpack(const uint8_t* in, int width, size_t groups, uint16_t* out);
void unchecked_unpack(const uint8_t* in, int width, size_t groups, uint32_t* out);
void unchecked_unpack(const uint8_t* in, int width, size_t groups, uint64_t* out);

}  // namespace platform::parquet::detail
