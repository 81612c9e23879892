// Page checksums: the page header's optional crc field holds the CRC-32 (zlib / IEEE 802.3
// polynomial) of the page's bytes as stored, that is after compression.
//
// Thread safety: stateless.
#pragma once

#include <cstdint>
#include <span>

namespace platform::parquet {

// CRC-32 of `data`, as the page header's crc field holds it (compare as uint32_t).
uint32_t page_crc32(std::span<const uint8_t> data);

}  // namespace platform::parquet
