// xxhash64: the 64-bit xxHash of a byte string, the hash of Parquet's split-block bloom filters
// (which always use seed 0). Our own small implementation of the published algorithm: one
// function is all the filters need, and it keeps the reader free of another library.
//
//   uint64_t h = xxhash64(std::span<const uint8_t>(bytes), 0);
//
// Thread-safety: a pure function.
#pragma once

#include <cstdint>
#include <span>

namespace platform::parquet {

uint64_t xxhash64(std::span<const uint8_t> bytes, uint64_t seed = 0);

}  // namespace platform::parquet
