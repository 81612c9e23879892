// The RLE / bit-packing hybrid used for levels, dictionary indices and RLE booleans, and the
// legacy BIT_PACKED level encoding.
//
// The hybrid is a sequence of runs, each led by a ULEB128 header: an even header h is an RLE
// run of h/2 copies of one value stored in ceil(bit_width/8) little-endian bytes; an odd header
// h is a bit-packed run of (h/2)*8 values, packed LSB first, bit_width bits each.
//
//   RleBitPackedDecoder d(bytes_after_length_prefix, bit_width);
//   auto n = d.decode(std::span<int16_t>(levels));   // Res<size_t>
//
// Thread safety: a decoder is used by one thread at a time; it only reads the bytes it views,
// which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.hpp"

namespace platform::parquet {

// The widest value the hybrid carries (dictionary indices, levels are narrower).
inline constexpr int kMaxHybridBitWidth = 32;

class RleBitPackedDecoder {
 public:
  // bit_width 0..32, checked in decode (a bad width is reported as an error there).
  RleBitPackedDecoder(std::span<const uint8_t> data, int bit_width);

  // Decodes up to out.size() values; returns how many were decoded: fewer only when the data
  // ends. A malformed run (bad header varint, bit width > 32, an RLE value past the end) is an
  // error. A bit-packed run that the data cuts short yields the values whose bits are all
  // present and then ends the data (writers pad the last run; readers have always accepted
  // the short form).
  Res<size_t> decode(std::span<uint32_t> out);
  // For definition/repetition levels. Bit widths above 16 are an error here.
  Res<size_t> decode(std::span<int16_t> out);
  // For RLE booleans (bit width 1) and other narrow values. Bit widths above 8 are an error.
  Res<size_t> decode(std::span<uint8_t> out);

  // True when no run remains and every byte has been read.
  bool at_end() const {
    return rle_left_ == 0 && lit_left_ == 0 && group_pos_ == group_end_ && pos_ == end_;
  }

 private:
  template <typename T>
  Res<size_t> decode_into(T* out, size_t count);
  Status next_run();

  const uint8_t* pos_;
  const uint8_t* end_;
  int bit_width_;
  uint64_t rle_left_ = 0;    // values left in the current RLE run
  uint32_t rle_value_ = 0;
  uint64_t lit_left_ = 0;    // values left in the current bit-packed run
  uint32_t group_[8] = {};   // one unpacked group of a bit-packed run
  int group_pos_ = 0;        // next value of group_ to hand out
  int group_end_ = 0;        // values in group_
};

// Legacy BIT_PACKED levels (MSB-first bit packing, no runs): exactly out.size() values, from
// the first ceil(out.size() * bit_width / 8) bytes of data. bit_width 0..16.
Status decode_bit_packed_levels(std::span<const uint8_t> data, int bit_width,
                                std::span<int16_t> out);

// Bits needed for max_value (0 for 0): the bit width of levels with that maximum, and of
// dictionary indices below a dictionary of max_value + 1 entries.
int bit_width_for(uint32_t max_value);

}  // namespace platform::parquet
