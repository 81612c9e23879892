// RLE / bit-packing hybrid and legacy BIT_PACKED decoding.
#include "platform/columnar/parquet/encoding/rle.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "platform/columnar/parquet/encoding/bit_util.hpp"

namespace platform::parquet {

// Decodes run-length and bit-packed integers into caller buffers, in pieces of whatever size the
// caller asks for. The public overloads check the width against their element type and share one
// loop, which drains what is left of the current run before parsing another header. State kept
// between calls lets a run, or even one group of eight, be split across calls. Older levels packed
// from the top bit have no runs and are handled by a separate stateless function.
RleBitPackedDecoder::RleBitPackedDecoder(std::span<const uint8_t> data, int bit_width)
    : pos_(data.data()), end_(data.data() + data.size()), bit_width_(bit_width) {}

Res<size_t> RleBitPackedDecoder::decode(std::span<uint32_t> out) {
  return decode_into(out.data(), out.size());
}

Res<size_t> RleBitPackedDecoder::decode(std::span<int16_t> out) {
  if (bit_width_ > 16) {
    return Error::corruption("RLE levels: bit width " + std::to_string(bit_width_) +
                             " exceeds 16");
  }
  // int16_t and uint16_t may alias each other; levels never exceed 15 bits.
  return decode_into(reinterpret_cast<uint16_t*>(out.data()), out.size());
}

Res<size_t> RleBitPackedDecoder::decode(std::span<uint8_t> out) {
  // This must come before decode_into, which casts each value to the output type and would
  // silently drop the bits above the eighth.
  if (bit_width_ > 8) {
    return Error::corruption("RLE: bit width " + std::to_string(bit_width_) +
                             " exceeds 8 for byte values");
  }
  return decode_into(out.data(), out.size());
}

// Called only once the previous run is used up, since it overwrites that run's counters. A run of
// zero values is accepted: both counters stay 0 and the loop in decode_into moves on to the next
// header.
Status RleBitPackedDecoder::next_run() {
  auto header = detail::read_uleb128(pos_, end_, 32);
  if (!header) {
    return Error::corruption("RLE: bad run header varint (" + std::to_string(end_ - pos_) +
                             " bytes left)");
  }
  const size_t remaining = static_cast<size_t>(end_ - pos_);
  const auto width = static_cast<uint64_t>(bit_width_);
  if ((*header & 1) == 0) {
    const int nbytes = (bit_width_ + 7) / 8;
    if (static_cast<size_t>(nbytes) > remaining) {
      return Error::corruption("RLE: run of " + std::to_string(*header >> 1) +
                               " values needs a " + std::to_string(nbytes) +
                               "-byte value but " + std::to_string(remaining) + " bytes are left");
    }
    uint64_t value = detail::load_le(pos_, nbytes);
    // Rounding the value up to whole bytes leaves spare high bits, which must be zero. At width 3
    // a stored byte of 9 is refused, because 9 >> 3 is 1.
    if (bit_width_ < 32 && (value >> bit_width_) != 0) {
      return Error::corruption("RLE: run value " + std::to_string(value) + " does not fit in " +
                               std::to_string(bit_width_) + " bits");
    }
    pos_ += nbytes;
    rle_value_ = static_cast<uint32_t>(value);
    rle_left_ = *header >> 1;
    return {};
  }
  const uint64_t groups = *header >> 1;
  lit_left_ = groups * 8;
  // Width 0 never gets in here, as 0 bytes cannot exceed what remains, so the divisions below have
  // a nonzero divisor.
  if (groups * width > remaining) {
    // A short last run: keep the values whose bits are all present, then the data ends.
    const uint64_t full = remaining / width;
    // With width 3, a header of 7 claims 3 groups, or 9 bytes. If only 4 are left, full is 1 and
    // the spare byte holds 8 / 3 = 2 whole values, so the run keeps 10.
    const uint64_t partial = (remaining % width) * 8 / width;
    lit_left_ = full * 8 + partial;
    // Pulling end_ in makes pos_ meet it once the kept values are read, so leftover bits are never
    // parsed as a run header.
    end_ = pos_ + full * width + (partial != 0 ? remaining % width : 0);
  }
  return {};
}

template <typename T>
Res<size_t> RleBitPackedDecoder::decode_into(T* out, size_t count) {
  // The constructor cannot return an error, so the width is checked here, before it sizes any read
  // or the padded buffer.
  if (bit_width_ < 0 || bit_width_ > kMaxHybridBitWidth) {
    return Error::corruption("RLE: bit width " + std::to_string(bit_width_) + " exceeds " +
                             std::to_string(kMaxHybridBitWidth));
  }
  const auto width = static_cast<size_t>(bit_width_);
  size_t n = 0;
  while (n < count) {
    // Buffered values come first because they precede whatever lit_left_ still counts; it was
    // already reduced when the group was unpacked.
    if (group_pos_ < group_end_) {
      const size_t k = std::min(static_cast<size_t>(group_end_ - group_pos_), count - n);
      for (size_t i = 0; i < k; ++i) out[n + i] = static_cast<T>(group_[group_pos_ + i]);
      group_pos_ += static_cast<int>(k);
      n += k;
    } else if (rle_left_ != 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(rle_left_, count - n));
      std::fill(out + n, out + n + k, static_cast<T>(rle_value_));
      rle_left_ -= k;
      n += k;
    } else if (lit_left_ != 0) {
      // Whole groups straight into the output; next_run() proved their bytes are present.
      const size_t groups = static_cast<size_t>(std::min<uint64_t>(lit_left_, count - n) / 8);
      if (groups != 0) {
        detail::unchecked_unpack(pos_, bit_width_, groups, out + n);
        pos_ += groups * width;
        lit_left_ -= groups * 8;
        n += groups * 8;
        continue;
      }
      // The rest of a group (the caller wants fewer than 8, or the run was cut short).
      uint8_t padded[kMaxHybridBitWidth] = {};
      // A run cut short can have fewer than width bytes here. The zero padding completes the
      // group, and group_end_ keeps the values made from padding from being handed out.
      const size_t avail = std::min(width, static_cast<size_t>(end_ - pos_));
      if (avail != 0) std::memcpy(padded, pos_, avail);
      detail::unchecked_unpack(padded, bit_width_, 1, group_);
      pos_ += avail;
      group_pos_ = 0;
      group_end_ = static_cast<int>(std::min<uint64_t>(lit_left_, 8));
      lit_left_ -= static_cast<uint64_t>(group_end_);
    } else if (pos_ == end_) {
      // Running out of bytes between runs is a normal end, so the caller gets the short count n
      // instead of an error.
      break;
    } else if (auto s = next_run(); !s) {
      return s.error();
    }
  }
  return n;
}

template Res<size_t> RleBitPackedDecoder::decode_into(uint8_t*, size_t);
template Res<size_t> RleBitPackedDecoder::decode_into(uint16_t*, size_t);
template Res<size_t> RleBitPackedDecoder::decode_into(uint32_t*, size_t);

Status decode_bit_packed_levels(std::span<const uint8_t> data, int bit_width,
                                std::span<int16_t> out) {
  if (bit_width < 0 || bit_width > 16) {
    return Error::corruption("BIT_PACKED levels: bit width " + std::to_string(bit_width) +
                             " exceeds 16");
  }
  // Rounds up to whole bytes: 10 values of 3 bits are 30 bits, so 4 bytes.
  const uint64_t needed = (static_cast<uint64_t>(out.size()) * static_cast<uint64_t>(bit_width) + 7) / 8;
  if (needed > data.size()) {
    return Error::corruption("BIT_PACKED levels: " + std::to_string(out.size()) + " values of " +
                             std::to_string(bit_width) + " bits need " + std::to_string(needed) +
                             " bytes, " + std::to_string(data.size()) + " present");
  }
  // Width 0 needs no bytes, so data may be empty and the loop below must not touch p[0].
  if (bit_width == 0) {
    std::fill(out.begin(), out.end(), int16_t{0});
    return {};
  }
  // MSB first: value i occupies bits [i*w, i*w + w) counted from the top of byte 0. A value
  // spans at most 3 bytes; read them big-endian and shift the value down.
  const uint8_t* p = data.data();
  const uint32_t mask = (uint32_t{1} << bit_width) - 1;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint64_t bit = static_cast<uint64_t>(i) * static_cast<uint64_t>(bit_width);
    const size_t byte = static_cast<size_t>(bit >> 3);
    const int offset = static_cast<int>(bit & 7);
    uint32_t window = uint32_t{p[byte]} << 16;
    if (byte + 1 < needed) window |= uint32_t{p[byte + 1]} << 8;
    if (byte + 2 < needed) window |= uint32_t{p[byte + 2]};
    // With width 3, value 2 starts at bit 6: the shift is 24 - 6 - 3 = 15, taking the last two
    // bits of byte 0 and the top bit of byte 1. The largest offset plus width is 7 + 16 = 23, so
    // the shift never goes negative.
    out[i] = static_cast<int16_t>((window >> (24 - offset - bit_width)) & mask);
  }
  return {};
}

// A maximum of 3 gives 2 bits, while 4 gives 3.
int bit_width_for(uint32_t max_value) { return static_cast<int>(std::bit_width(max_value)); }

}  // namespace platform::parquet
