// Tiny reference encoders for the page decoder tests: written straight from the format
// description, favouring obviousness over speed, so that round trips check the decoders
// against an independent writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::parquet::testing {

using Bytes = std::vector<uint8_t>;

void put_uleb128(Bytes& out, uint64_t v);
void put_zigzag(Bytes& out, int64_t v);
void put_u32le(Bytes& out, uint32_t v);

// Appends values packed LSB first at `width` bits (the hybrid's order), padded to whole bytes.
void put_bit_packed(Bytes& out, const std::vector<uint64_t>& values, int width);

// Builds an RLE / bit-packing hybrid stream run by run.
class HybridWriter {
 public:
  explicit HybridWriter(int width) : width_(width) {}
  HybridWriter& rle(uint32_t value, uint32_t count);
  // A bit-packed run; values are padded with zeros to a multiple of 8.
  HybridWriter& packed(std::vector<uint32_t> values);
  const Bytes& bytes() const { return out_; }

 private:
  int width_;
  Bytes out_;
};

struct DeltaOptions {
  uint32_t block_size = 128;
  uint32_t miniblocks = 4;
  uint8_t unused_width = 0;   // bit width byte written for miniblocks after the last value
  int64_t total_extra = 0;    // added to the header's total count (tests of short reads)
};

// DELTA_BINARY_PACKED of int32 or int64 values (deltas wrap like the format's arithmetic).
Bytes delta_encode32(const std::vector<int32_t>& values, const DeltaOptions& o = {});
Bytes delta_encode64(const std::vector<int64_t>& values, const DeltaOptions& o = {});

Bytes plain_byte_array(const std::vector<std::string>& values);
Bytes delta_length_encode(const std::vector<std::string>& values, const DeltaOptions& o = {});
Bytes delta_byte_array_encode(const std::vector<std::string>& values);

// Reads back the values appended by a byte-array decoder (offsets start with a 0 pushed by the
// test, as a caller would).
std::vector<std::string> strings_of(const std::vector<int64_t>& offsets, const Bytes& data);

}  // namespace platform::parquet::testing
