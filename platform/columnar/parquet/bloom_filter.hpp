// bloom_filter: Parquet's split-block bloom filters, read from a column chunk and probed with the
// xxHash64 of a value's plain encoding (INT32/INT64/FLOAT/DOUBLE little-endian, BYTE_ARRAY its
// bytes without the length, FIXED_LEN_BYTE_ARRAY its bytes). A filter may say "maybe" for a
// value that is absent, never "no" for one that is present, so a "no" rules a row group out.
//
//   auto filter = read_bloom_filter(file, meta, footer_start);   // nullopt: the chunk has none
//   if (filter && *filter && !(*filter)->may_contain(xxhash64(plain_bytes))) skip_group();
//
// The file's bytes are hostile: the header is decoded with the checked Thrift reader, the
// filter's size is bounded (kMaxBloomFilterBytes) and must lie inside the data part; any
// fault is an error value, which callers take as "no filter" (may match).
//
// Thread-safety: a BloomFilter is immutable once read; may_contain may run on many threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/error.hpp"
#include "platform/io/file.hpp"
#include "platform/result.hpp"

namespace platform::parquet {

// A filter larger than this is not read: writers size filters for a few million distinct values
// per row group at a low false-positive rate (1 MiB by default in the Java writer, at most 128
// MiB), and reading more than this to skip one row group would cost more than it saves.
inline constexpr uint64_t kMaxBloomFilterBytes = uint64_t{16} << 20;
// The header is a few small Thrift fields (about 15 bytes); this is all that is read for it when
// the chunk does not state the filter's length.
inline constexpr uint64_t kMaxBloomFilterHeaderBytes = 64;
// One block: 8 words of 32 bits.
inline constexpr uint32_t kBloomBlockBytes = 32;

// What the BloomFilterHeader says: the bitset's size and that the algorithm, hash and
// compression are the only ones the format defines (split blocks, xxHash64, uncompressed).
struct BloomFilterHeader {
  uint32_t num_bytes = 0;
  uint32_t header_size = 0;  // bytes the encoded header took; the bitset follows
};

// Decodes a header from the front of [begin, end). Errors (Corruption, or NotSupported for an
// algorithm, hash or compression other than the format's one) name the field.
Res<BloomFilterHeader> decode_bloom_filter_header(const uint8_t* begin, const uint8_t* end);

class BloomFilter {
 public:
  // A filter over `bitset`, whose size must be a positive multiple of kBloomBlockBytes.
  static Res<BloomFilter> from_bitset(std::vector<uint8_t> bitset);
  // An empty filter of `blocks` blocks, to be filled with insert() (writers, tests).
  static BloomFilter empty(uint32_t blocks);

  void insert(uint64_t hash);
  bool may_contain(uint64_t hash) const;
  // may_contain of the xxHash64 of `plain`, a value's plain encoding.
  bool may_contain_value(std::span<const uint8_t> plain) const;

  const std::vector<uint8_t>& bitset() const { return bitset_; }

 private:
  explicit BloomFilter(std::vector<uint8_t> bitset) : bitset_(std::move(bitset)) {}
  std::vector<uint8_t> bitset_;
};

// The bloom filter of a column chunk, read from the file at meta.bloom_filter_offset (with
// meta.bloom_filter_length when stated, in one read; else the header first, then the bitset),
// or nullopt when the chunk has none. The filter must lie within [4, data_end), the data part
// of the file before its footer. Errors name the fault and its limit.
Res<std::optional<BloomFilter>> read_bloom_filter(const RandomAccessFile& file,
                                                  const ColumnMetaData& meta, uint64_t data_end);

}  // namespace platform::parquet
