// Iceberg v3 deletion vectors: the `deletion-vector-v1` blob inside a Puffin file, which holds
// the positions of the deleted rows of one data file as a portable 64-bit Roaring map.
//
// Blob layout: big-endian length of what follows up to the checksum, the magic D1 D3 39 64, the
// Roaring64 map (little-endian count of 32-bit buckets; per bucket its little-endian high 32 bits
// and a portable 32-bit Roaring bitmap), then the big-endian CRC-32 of magic and map.
// The manifest gives the blob's offset and length in the Puffin file; the file must start with
// the Puffin magic "PFA1" (a bare blob written without its Puffin envelope is refused) and its
// footer must list a deletion-vector-v1 blob at that offset and length.
//
// Thread safety: stateless.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/io/file.hpp"

namespace platform::iceberg {

// Most positions one deletion vector may hold, 1 GiB once expanded: a few bytes of a run
// container can claim billions, so each bucket's count is checked before it is expanded.
inline constexpr uint64_t kMaxDeletedPositions = uint64_t{1} << 27;

// The positions of a portable Roaring64 map, ascending. Positions must fit a non-negative int64
// (a high key above 0x7FFFFFFF is refused) and lie below `file_rows`; each bucket's count and
// largest position are checked before it is expanded.
Res<std::vector<int64_t>> decode_roaring64(std::span<const uint8_t> bytes,
                                           int64_t file_rows = INT64_MAX);

// The positions of one deletion-vector-v1 blob (length, magic, map, CRC), ascending.
Res<std::vector<int64_t>> decode_deletion_vector_blob(std::span<const uint8_t> blob,
                                                      int64_t file_rows = INT64_MAX);

struct PuffinBlob {
  std::string type;  // "deletion-vector-v1", "apache-datasketches-theta-v1", ...
  int64_t offset = 0;
  int64_t length = 0;
  std::string compression;           // empty when stored uncompressed
  std::string referenced_data_file;  // the blob property of deletion vectors, when present
};

// The blobs a Puffin file's footer lists. Refuses a file without the magic at both ends, a cut
// footer, a compressed footer and blobs outside the file.
Res<std::vector<PuffinBlob>> read_puffin_footer(const RandomAccessFile& file);

// Reads the deletion vector at [offset, offset + length) of a Puffin file, for a data file of
// `file_rows` rows (the manifest's record count, checked against its footer when it is opened).
Res<std::vector<int64_t>> read_deletion_vector(const RandomAccessFile& file, int64_t offset,
                                               int64_t length, int64_t file_rows = INT64_MAX);

}  // namespace platform::iceberg
