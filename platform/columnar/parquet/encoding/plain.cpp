// PLAIN decoding. Each decoder checks the whole input it needs up front, then copies in bulk.
#include "platform/columnar/parquet/encoding/plain.hpp"

#include <array>
#include <cstring>
#include <string>

namespace platform::parquet {
namespace {

// Byte b's eight bits, LSB first, spread to eight 0/1 bytes (little-endian order).
constexpr std::array<uint64_t, 256> make_bit_spread() {
  std::array<uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>((b >> i) & 1) << (8 * i);
    t[static_cast<size_t>(b)] = v;
  }
  return t;
}
constexpr auto kBitSpread = make_bit_spread();

constexpr size_t kCopySlack = 32;

uint32_t unchecked_read_u32le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // Parquet is little-endian, as are the hosts we build for
  return v;
}

}  // namespace

Res<size_t> decode_plain_fixed(std::span<const uint8_t> in, size_t count, size_t width,
                               uint8_t* out) {
  if (width != 0 && count > in.size() / width) {
    return Error::corruption("PLAIN: " + std::to_string(count) + " values of " +
                             std::to_string(width) + " bytes need more than the " +
                             std::to_string(in.size()) + " bytes left");
  }
  const size_t bytes = count * width;
  if (bytes != 0) std::memcpy(out, in.data(), bytes);
  return bytes;
}

Res<size_t> decode_plain_boolean(std::span<const uint8_t> in, size_t count, uint8_t* out) {
  auto bits = decode_plain_boolean_bits(in, 0, count, out);
  if (!bits) return bits.error();
  return (*bits + 7) / 8;
}

Res<size_t> decode_plain_boolean_bits(std::span<const uint8_t> in, size_t first_bit,
                                      size_t count, uint8_t* out) {
  const uint64_t have = static_cast<uint64_t>(in.size()) * 8;
  if (first_bit > have || count > have - first_bit) {
    return Error::corruption("PLAIN BOOLEAN: " + std::to_string(count) + " values from bit " +
                             std::to_string(first_bit) + " need more than the " +
                             std::to_string(in.size()) + " bytes left");
  }
  size_t bit = first_bit;
  size_t n = 0;
  // Leading bits up to a byte boundary, then eight values per byte, then the tail.
  for (; n < count && (bit & 7) != 0; ++n, ++bit) out[n] = (in[bit >> 3] >> (bit & 7)) & 1;
  const uint8_t* p = in.data() + (bit >> 3);
  for (; count - n >= 8; n += 8, bit += 8) {
    std::memcpy(out + n, &kBitSpread[*p++], 8);
  }
  for (; n < count; ++n, ++bit) out[n] = (in[bit >> 3] >> (bit & 7)) & 1;
  return bit;
}

Res<size_t> decode_plain_byte_array(std::span<const uint8_t> in, size_t count,
                                    std::vector<int64_t>& offsets, std::vector<uint8_t>& data) {
  // First pass: walk the lengths, proving every value lies inside the input.
  const uint8_t* const begin = in.data();
  const size_t size = in.size();
  size_t pos = 0;
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (size - pos < 4) {
      return Error::corruption("PLAIN BYTE_ARRAY: value " + std::to_string(i) +
                               " has no length (" + std::to_string(size - pos) +
                               " bytes left)");
    }
    const uint32_t len = unchecked_read_u32le(begin + pos);
    pos += 4;
    if (len > size - pos) {
      return Error::corruption("PLAIN BYTE_ARRAY: value " + std::to_string(i) + " of length " +
                               std::to_string(len) + " runs past the end of the page (" +
                               std::to_string(size - pos) + " bytes left)");
    }
    pos += len;
    total += len;
  }
  // Second pass: unchecked copies into storage grown once. Short values (most strings) are
  // moved as one fixed 32-byte copy where the input has that many bytes left; the output has
  // 32 bytes of slack for it, trimmed at the end (a shrink never reallocates).
  const size_t consumed = pos;
  size_t at = data.size();
  data.resize(at + static_cast<size_t>(total) + kCopySlack);
  const size_t first_offset = offsets.size();
  offsets.resize(first_offset + count);
  int64_t* ends = offsets.data() + first_offset;
  uint8_t* dst = data.data();
  pos = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t len = unchecked_read_u32le(begin + pos);
    pos += 4;
    if (len <= kCopySlack && size - pos >= kCopySlack) {
      std::memcpy(dst + at, begin + pos, kCopySlack);
    } else if (len != 0) {
      std::memcpy(dst + at, begin + pos, len);
    }
    pos += len;
    at += len;
    ends[i] = static_cast<int64_t>(at);
  }
  data.resize(at);
  return consumed;
}

}  // namespace platform::parquet
