// PLAIN decoding: fixed-width values, bit-packed booleans and length-prefixed byte arrays.
//
// Every decoder returns the number of input bytes it consumed, so a caller can continue with
// whatever follows; too little input is a Corruption error and leaves the outputs unchanged.
//
// Thread safety: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.hpp"

namespace platform::parquet {

// Copies count values of `width` bytes each (INT32, INT64, INT96, FLOAT, DOUBLE, FLBA) into
// out, which holds count * width bytes.
Res<size_t> decode_plain_fixed(std::span<const uint8_t> in, size_t count, size_t width,
                               uint8_t* out);

// Bits LSB-first -> one byte 0/1 per value. Consumes ceil(count / 8) bytes.
Res<size_t> decode_plain_boolean(std::span<const uint8_t> in, size_t count, uint8_t* out);

// The same, starting at bit `first_bit` of `in`, for callers that decode a page in several
// pieces. Returns the bit position after the last value read.
Res<size_t> decode_plain_boolean_bits(std::span<const uint8_t> in, size_t first_bit,
                                      size_t count, uint8_t* out);

// Appends `count` values (each a 4-byte little-endian length and that many bytes): pushes one
// end offset per value onto `offsets` (the caller has already pushed the start offset; an end
// offset is data.size() after the value is appended) and the bytes onto `data`. `data` grows
// once per call.
Res<size_t> decode_plain_byte_array(std::span<const uint8_t> in, size_t count,
                                    std::vector<int64_t>& offsets, std::vector<uint8_t>& data);

}  // namespace platform::parquet
