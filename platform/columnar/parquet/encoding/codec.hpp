// Page decompression for every Parquet compression codec we read.
//
// One call per page: the caller knows both sizes from the page header and owns both buffers.
// Nothing is allocated for the output, so a hostile header cannot make us reserve memory; the
// codec's real output size is checked against the header's claim.
//
//   std::vector<uint8_t> page(header.uncompressed_size);
//   if (auto s = decompress(CompressionCodec::Zstd, compressed, page); !s) return s.error();
//
// Thread safety: stateless; any number of threads may call these at once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error.hpp"

namespace platform::parquet {

// Values as the footer's ColumnMetaData.codec field stores them.
enum class CompressionCodec : int32_t {
  Uncompressed = 0,
  Snappy = 1,
  Gzip = 2,
  Lzo = 3,
  Brotli = 4,
  Lz4 = 5,  // deprecated: Hadoop-framed LZ4 blocks (or a bare block or frame, see decompress)
  Zstd = 6,
  Lz4Raw = 7,
};

// "UNCOMPRESSED", "SNAPPY", "GZIP", "LZO", "BROTLI", "LZ4", "ZSTD", "LZ4_RAW"; otherwise
// "UNKNOWN".
std::string_view codec_name(CompressionCodec c);

// Decompresses `input` into exactly output.size() bytes (the page header's uncompressed size).
// A codec that fails or produces a different number of bytes: Corruption error naming the codec
// and both sizes. LZO or an unknown codec value: NotSupported error naming it.
// Gzip: zlib with gzip and zlib headers, concatenated gzip members. Lz4 (the deprecated codec 5):
// the Hadoop framing (big-endian 4-byte uncompressed length, 4-byte compressed length, block,
// repeated), falling back to raw LZ4 block and then to the LZ4 frame format when the framing does
// not fit. Uncompressed: a copy, sizes must agree.
// Limit: input and output each below 2 GiB (the page header stores both sizes as int32).
Status decompress(CompressionCodec codec, std::span<const uint8_t> input,
                  std::span<uint8_t> output);

}  // namespace platform::parquet
