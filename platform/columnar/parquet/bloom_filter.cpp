// Split-block bloom filters: the header decoded with the checked Thrift reader, the bitset
// probed as the format describes (the hash's upper half picks a block, its lower half times
// eight salts sets one bit in each of the block's words).
#include "platform/columnar/parquet/bloom_filter.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/columnar/parquet/thrift.hpp"
#include "platform/columnar/parquet/xxhash64.hpp"

namespace platform::parquet {

namespace {

// One odd multiplier for each of a block's eight words. Insert and probe must use the same eight
// in the same order as the filter's writer, or may_contain would answer false for values that are
// present.
constexpr uint32_t kSalt[8] = {0x47b6137bU, 0x44974d91U, 0x8824ad5bU, 0xa2b7289dU,
                               0x705495c7U, 0x2df1424bU, 0x9efc4947U, 0x5c6bfb31U};

std::string n(uint64_t v) { return std::to_string(v); }

Error bad(const std::string& what) { return Error::corruption("bloom filter header: " + what); }

// A union field whose only member the format defines is `member` (an empty struct): anything
// else is a filter we cannot probe.
Status expect_union_member(CompactReader& in, ThriftType type, const char* field,
                           const char* member) {
  if (type != ThriftType::Struct) return bad(std::string(field) + " is not a struct");
  if (auto s = in.begin_struct(); !s) return bad(s.error().message());
  bool seen = false;
  while (true) {
    auto f = in.read_field_header();
    if (!f) return bad(f.error().message());
    if (f->type == ThriftType::Stop) break;
    // A well-formed member with another id is reported as not supported rather than as corruption,
    // so a caller can tell a filter that cannot be probed from a damaged one.
    if (f->id != 1 || f->type != ThriftType::Struct)
      return Error::not_supported("bloom filter: " + std::string(field) + " other than " + member +
                                  " (member " + n(static_cast<uint64_t>(f->id)) + ")");
    // Consumes the member's own body, so that the next field header is read from the right byte.
    if (auto s = in.skip(f->type); !s) return bad(s.error().message());
    seen = true;
  }
  in.end_struct();
  if (!seen) return bad(std::string(field) + " names no member");
  return {};
}

// Copied with memcpy because the byte buffer promises no alignment for a uint32_t.
uint32_t word(const uint8_t* block, int i) {
  uint32_t w;
  std::memcpy(&w, block + 4 * i, sizeof w);
  return w;
}

// Maps the hash's upper half onto the block count by multiply and shift, which keeps the index
// below `blocks` without a modulo. With 4 blocks and an upper half of 0xC0000000, the product is
// 0x300000000 and the index 3. `bytes` must hold at least one block.
size_t block_offset(size_t bytes, uint64_t hash) {
  const uint64_t blocks = bytes / kBloomBlockBytes;
  return static_cast<size_t>(((hash >> 32) * blocks) >> 32) * kBloomBlockBytes;
}

// The product wraps to 32 bits and its top five bits give a position from 0 to 31. For a lower
// half of 1 and i = 0 the product is 0x47b6137b, whose top five bits are 8, so the mask is 0x100.
uint32_t bit(uint64_t hash, int i) {
  return uint32_t{1} << ((static_cast<uint32_t>(hash) * kSalt[i]) >> 27);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bitset words are little-endian");

}  // namespace

// `end` may lie well past the header: decoding finishes at the struct's Stop field, and the count
// of consumed bytes is returned as header_size, which tells read_bloom_filter where the bitset
// starts.
Res<BloomFilterHeader> decode_bloom_filter_header(const uint8_t* begin, const uint8_t* end) {
  CompactReader in(begin, end);
  if (auto s = in.begin_struct(); !s) return bad(s.error().message());
  std::optional<int32_t> num_bytes;
  bool algorithm = false, hash = false, compression = false;
  while (true) {
    auto f = in.read_field_header();
    if (!f) return bad(f.error().message());
    if (f->type == ThriftType::Stop) break;
    // Set only by the three union cases and checked after the switch; the other cases return their
    // own errors.
    Status s;
    switch (f->id) {
      case 1: {
        if (f->type != ThriftType::I32) return bad("numBytes is not an i32");
        auto v = in.read_i32();
        if (!v) return bad(v.error().message());
        num_bytes = *v;
        break;
      }
      case 2:
        s = expect_union_member(in, f->type, "algorithm", "BLOCK");
        algorithm = true;
        break;
      case 3:
        s = expect_union_member(in, f->type, "hash", "XXHASH");
        hash = true;
        break;
      case 4:
        s = expect_union_member(in, f->type, "compression", "UNCOMPRESSED");
        compression = true;
        break;
      default:
        // Fields with unknown ids are stepped over, so a header with additional fields still
        // decodes.
        if (auto k = in.skip(f->type); !k) return bad(k.error().message());
    }
    if (!s) return s.error();
  }
  in.end_struct();
  if (!num_bytes) return bad("numBytes is missing");
  if (!algorithm || !hash || !compression)
    return bad(std::string("the ") +
               (!algorithm ? "algorithm"
                : !hash    ? "hash"
                           : "compression") +
               " is missing");
  // The sign is tested first, so the casts to unsigned here and below only see positive values.
  if (*num_bytes <= 0 || static_cast<uint32_t>(*num_bytes) % kBloomBlockBytes != 0)
    return bad("numBytes " + std::to_string(*num_bytes) + " is not a positive multiple of " +
               n(kBloomBlockBytes));
  if (static_cast<uint64_t>(*num_bytes) > kMaxBloomFilterBytes)
    return bad("numBytes " + std::to_string(*num_bytes) + " is above the limit of " +
               n(kMaxBloomFilterBytes));
  return BloomFilterHeader{static_cast<uint32_t>(*num_bytes), static_cast<uint32_t>(in.consumed())};
}

Res<BloomFilter> BloomFilter::from_bitset(std::vector<uint8_t> bitset) {
  // block_offset needs at least one whole block: with an empty bitset it would give offset 0, and
  // a probe would read past the end.
  if (bitset.empty() || bitset.size() % kBloomBlockBytes != 0)
    return Error::corruption("bloom filter of " + n(bitset.size()) +
                             " bytes: not a positive multiple of " + n(kBloomBlockBytes));
  return BloomFilter(std::move(bitset));
}

// Zero blocks become one, to keep the rule that a bitset is never empty. The bytes start as zero,
// so nothing is contained until the first insert.
BloomFilter BloomFilter::empty(uint32_t blocks) {
  return BloomFilter(std::vector<uint8_t>(size_t{blocks == 0 ? 1u : blocks} * kBloomBlockBytes));
}

void BloomFilter::insert(uint64_t hash) {
  uint8_t* block = bitset_.data() + block_offset(bitset_.size(), hash);
  for (int i = 0; i < 8; ++i) {
    // Bits are only ever added, so a later insert cannot make an earlier hash disappear.
    const uint32_t w = word(block, i) | bit(hash, i);
    std::memcpy(block + 4 * i, &w, sizeof w);
  }
}

// One clear bit proves that the hash was never inserted. True means only "perhaps", since other
// hashes may have set the same eight bits.
bool BloomFilter::may_contain(uint64_t hash) const {
  const uint8_t* block = bitset_.data() + block_offset(bitset_.size(), hash);
  for (int i = 0; i < 8; ++i)
    if ((word(block, i) & bit(hash, i)) == 0) return false;
  return true;
}

// `plain` must be the same byte form of the value that the writer hashed; other bytes for an equal
// value would probe other bits.
bool BloomFilter::may_contain_value(std::span<const uint8_t> plain) const {
  return may_contain(xxhash64(plain));
}

Res<std::optional<BloomFilter>> read_bloom_filter(const RandomAccessFile& file,
                                                  const ColumnMetaData& meta, uint64_t data_end) {
  // A chunk without a filter is no error: the empty optional tells the caller that nothing can be
  // ruled out.
  if (!meta.bloom_filter_offset) return std::optional<BloomFilter>();
  const int64_t offset = *meta.bloom_filter_offset;
  data_end = std::min(data_end, file.size());
  // The first four bytes of a Parquet file are its magic, so no filter can start there. Passing
  // this check also leaves `room` at least 1.
  if (offset < 4 || static_cast<uint64_t>(offset) >= data_end)
    return Error::corruption("bloom filter offset " + std::to_string(offset) +
                             " lies outside the data part [4, " + n(data_end) + ")");
  const uint64_t start = static_cast<uint64_t>(offset);
  const uint64_t room = data_end - start;
  std::vector<uint8_t> bytes;
  if (meta.bloom_filter_length) {
    const int64_t length = *meta.bloom_filter_length;
    if (length <= 0 || static_cast<uint64_t>(length) > room ||
        static_cast<uint64_t>(length) > kMaxBloomFilterHeaderBytes + kMaxBloomFilterBytes)
      return Error::corruption("bloom filter length " + std::to_string(length) + " at offset " +
                               n(start) + ": beyond the data part (" + n(room) +
                               " bytes left) or above the limit of " +
                               n(kMaxBloomFilterHeaderBytes + kMaxBloomFilterBytes));
    bytes.resize(static_cast<size_t>(length));
  } else {
    // Without a stated length, only enough for the largest accepted header is read, or less near
    // the end of the data part; the bitset follows in a second read once its size is known.
    bytes.resize(static_cast<size_t>(std::min(room, kMaxBloomFilterHeaderBytes)));
  }
  if (auto s = file.read_at(start, bytes); !s) return s.error();
  auto header = decode_bloom_filter_header(bytes.data(), bytes.data() + bytes.size());
  if (!header) return header.error();
  // Added in 64 bits so the sum cannot wrap, and compared with `room` before the bitset is
  // allocated.
  const uint64_t total = uint64_t{header->header_size} + header->num_bytes;
  if (total > room)
    return Error::corruption("bloom filter of " + n(header->num_bytes) + " bytes at offset " +
                             n(start) + " runs past the data part (" + n(room) + " bytes left)");
  std::vector<uint8_t> bitset;
  if (meta.bloom_filter_length) {
    // A stated length covers header and bitset together and must match exactly: a header of 16
    // bytes with numBytes 1024 needs a length of 1040.
    if (total != bytes.size())
      return Error::corruption("bloom filter header states " + n(header->num_bytes) +
                               " bytes, the chunk's bloom_filter_length " + n(bytes.size()) +
                               " bytes with a header of " + n(header->header_size));
    bitset.assign(bytes.begin() + header->header_size, bytes.end());
  } else {
    bitset.resize(header->num_bytes);
    if (auto s = file.read_at(start + header->header_size, bitset); !s) return s.error();
  }
  auto filter = BloomFilter::from_bitset(std::move(bitset));
  if (!filter) return filter.error();
  return std::optional<BloomFilter>(std::move(*filter));
}

}  // namespace platform::parquet
