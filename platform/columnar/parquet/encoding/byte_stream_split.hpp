// BYTE_STREAM_SPLIT: byte k of every value is stored in stream k; decoding interleaves the
// `width` streams back into values (FLOAT, DOUBLE, INT32, INT64, FIXED_LEN_BYTE_ARRAY).
//
// Thread safety: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.hpp"

namespace platform::parquet {

// in.size() must be count * width; out receives count * width bytes.
Status decode_byte_stream_split(std::span<const uint8_t> in, size_t count, size_t width,
                                uint8_t* out);

}  // namespace platform::parquet
