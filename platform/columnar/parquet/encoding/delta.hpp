// The delta encodings: DELTA_BINARY_PACKED (INT32, INT64), DELTA_LENGTH_BYTE_ARRAY and
// DELTA_BYTE_ARRAY (BYTE_ARRAY, FIXED_LEN_BYTE_ARRAY).
//
// DELTA_BINARY_PACKED: header <block size> <miniblocks per block> <total count> <first value>,
// then blocks of <min delta> <one bit width byte per miniblock> <miniblocks>. The total count
// may exceed `count` (a count above it is an error): only `count` values are produced, but the
// bytes consumed cover the whole encoded structure, so that whatever follows it (the byte data
// of the byte-array encodings) is found. Every decoder fails fast on a huge claimed count with
// little data behind it: work is bounded by the input size and the values asked for. Miniblocks after the last value have no body (their bit widths are ignored); the
// last miniblock holding values is padded to full size. Arithmetic wraps like unsigned
// integers of the value's width.
//
// The byte-array decoders append like decode_plain_byte_array (one end offset per value, the
// caller pushed the start) and leave offsets and data unchanged on error.
//
// Thread safety: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.hpp"

namespace platform::parquet {

// T is int32_t or int64_t. Bit widths up to 32 for int32_t, 64 for int64_t.
template <typename T>
Res<size_t> decode_delta_binary_packed(std::span<const uint8_t> in, size_t count, T* out);

// Lengths (DELTA_BINARY_PACKED int32, all decoded first) followed by the concatenated bytes.
Res<size_t> decode_delta_length_byte_array(std::span<const uint8_t> in, size_t count,
                                           std::vector<int64_t>& offsets,
                                           std::vector<uint8_t>& data);

// Prefix lengths (DELTA_BINARY_PACKED int32) then the suffixes (DELTA_LENGTH_BYTE_ARRAY); value
// i is the first prefix[i] bytes of value i-1 followed by suffix i. A prefix longer than the
// previous value is an error; the first value's previous value is empty.
Res<size_t> decode_delta_byte_array(std::span<const uint8_t> in, size_t count,
                                    std::vector<int64_t>& offsets, std::vector<uint8_t>& data);

// Output of the byte-array decoders per call is capped (a short prefix-coded page can expand
// quadratically): more is a Corruption error.
inline constexpr uint64_t kMaxDeltaByteArrayOutput = uint64_t{1} << 31;

}  // namespace platform::parquet
