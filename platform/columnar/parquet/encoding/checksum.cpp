// Page CRC-32 through zlib, whose crc32 is the IEEE polynomial and is table-driven.
#include "platform/columnar/parquet/encoding/checksum.hpp"

#include <algorithm>
#include <climits>

#include <zlib.h>

namespace platform::parquet {

uint32_t page_crc32(std::span<const uint8_t> data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left != 0) {  // zlib takes 32-bit lengths
    const auto chunk = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
    crc = crc32(crc, p, chunk);
    p += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace platform::parquet
