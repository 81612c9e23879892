// Split-block bloom filters: our xxHash64 against the reference library's outputs, a filter
// written by another writer probed with the column's own values, and hostile headers and
// placements, each refused with an error that names the fault.
#include "platform/columnar/parquet/bloom_filter.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "parquet_builder.hpp"
#include "platform/columnar/parquet/footer.hpp"
#include "platform/columnar/parquet/xxhash64.hpp"
#include "reader_helper.hpp"

namespace platform::parquet {
namespace {

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(XxHash64, MatchesTheReferenceImplementation) {
  // Outputs of the reference library (libxxhash 0.8.1): every length class of the algorithm
  // (empty, 1-3, 4-7 and 8-byte tails, one and several 32-byte stripes) and a non-zero seed.
  std::string hundred(100, '\0');
  std::iota(hundred.begin(), hundred.end(), '\0');
  std::string forty = hundred.substr(0, 40);
  struct Case {
    std::string input;
    uint64_t seed, hash;
  };
  const Case cases[] = {
      {"", 0, 0xef46db3751d8e999ULL},
      {"", 0x9E3779B1, 0xac75fda2929b17efULL},
      {"a", 0, 0xd24ec4f1a98c6e5bULL},
      {"abc", 0, 0x44bc2cf5ad770999ULL},
      {"abc", 0x9E3779B1, 0x1318df30094a85fdULL},
      {"Hello", 0, 0x0a75a91375b27d44ULL},
      {"abcdefghijklmno", 0, 0x2e1218a2b1375068ULL},
      {std::string("*\0\0\0", 4), 0, 0xd756d7b62fc50bf1ULL},
      {std::string(8, '\xff'), 0, 0x85d136adb773c6c9ULL},
      {"0123456789abcdefghijklmnopqrstuvwxyz", 0, 0x69196c1b3af0bff9ULL},
      {"0123456789abcdefghijklmnopqrstuvwxyz", 0x9E3779B1, 0xa265b61eb0869b50ULL},
      {forty, 0, 0xf5da40f1b11741e9ULL},
      {"0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH", 0, 0x9e5e9b365fb0db51ULL},
      {hundred, 0, 0x6ac1e58032166597ULL},
      {hundred, 0x9E3779B1, 0x8832442a88284f11ULL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(xxhash64(as_bytes(c.input), c.seed), c.hash)
        << c.input.size() << " bytes, seed " << c.seed;
}

TEST(BloomFilter, ReadsAnotherWritersFilterAndKnowsItsValues) {
  // Written by the Java writer: one BYTE_ARRAY column of 14 strings, a filter stated by offset
  // only (no length), so the header is read first.
  auto file =
      RandomAccessFile::open(parquet_test::corpus("data_index_bloom_encoding_stats.parquet"));
  ASSERT_TRUE(file) << file.error().message();
  uint64_t footer_start = 0;
  auto md = read_footer(**file, &footer_start);
  ASSERT_TRUE(md) << md.error().message();
  const ColumnMetaData& meta = *md->row_groups.at(0).columns.at(0).meta_data;
  ASSERT_FALSE(meta.bloom_filter_length);
  auto filter = read_bloom_filter(**file, meta, footer_start);
  ASSERT_TRUE(filter) << filter.error().message();
  ASSERT_TRUE(filter->has_value());
  for (const char* present : {"Hello", "This is", "a", "test", "How", "are you", "doing ", "today",
                              "the quick", "brown fox", "jumps", "over", "the lazy", "dog"})
    EXPECT_TRUE((*filter)->may_contain_value(as_bytes(present))) << present;
  // Near misses of the stored values: a wrong hash, block choice or salt would let these
  // through no more often than it keeps the present ones.
  int absent_rejected = 0;
  const char* absent[] = {"hello",      "This", "b",    "tests", "doing", "Today",
                          "the  quick", "fox",  "jump", "dogs",  "",      "cat"};
  for (const char* value : absent)
    absent_rejected += (*filter)->may_contain_value(as_bytes(value)) ? 0 : 1;
  EXPECT_EQ(absent_rejected, static_cast<int>(std::size(absent)));
}

// A BloomFilterHeader: numBytes (when set), then the three unions, each naming `member` (0: the
// field is left out).
std::vector<uint8_t> header(std::optional<int64_t> num_bytes, int16_t algorithm = 1,
                            int16_t hash = 1, int16_t compression = 1) {
  parquet_test::CompactWriter w;
  w.begin_struct();
  if (num_bytes) w.i32(1, *num_bytes);
  const int16_t members[] = {algorithm, hash, compression};
  for (int16_t id = 2; id <= 4; ++id) {
    const int16_t member = members[id - 2];
    if (member == 0) continue;
    w.struct_field(id);
    w.struct_field(member);
    w.end_struct();
    w.end_struct();
  }
  w.end_struct();
  return w.bytes;
}

TEST(BloomFilter, HostileHeadersAreErrorsNamingTheField) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> truncated = header(64);
  truncated.resize(3);
  const Case cases[] = {
      {"no size", header(std::nullopt), "numBytes is missing"},
      {"zero size", header(0), "not a positive multiple of 32"},
      {"negative size", header(-32), "not a positive multiple of 32"},
      {"partial block", header(48), "not a positive multiple of 32"},
      {"above the limit", header(int64_t{32} << 20), "above the limit of 16777216"},
      {"another algorithm", header(64, 2), "algorithm other than BLOCK"},
      {"another hash", header(64, 1, 7), "hash other than XXHASH"},
      {"compressed", header(64, 1, 1, 2), "compression other than UNCOMPRESSED"},
      {"no hash", header(64, 1, 0), "the hash is missing"},
      {"truncated", truncated, "bloom filter header"},
      {"empty", {}, "bloom filter header"},
  };
  for (const Case& c : cases) {
    auto h = decode_bloom_filter_header(c.bytes.data(), c.bytes.data() + c.bytes.size());
    ASSERT_FALSE(h) << c.what;
    EXPECT_NE(h.error().message().find(c.message), std::string::npos)
        << c.what << ": " << h.error().message();
  }
  auto good = header(1024);
  auto h = decode_bloom_filter_header(good.data(), good.data() + good.size());
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->num_bytes, 1024u);
  EXPECT_EQ(h->header_size, good.size());
}

TEST(BloomFilter, PlacementOutsideTheDataPartIsRefused) {
  // A file of 4 magic bytes, a filter (header and 64-byte bitset) and 100 bytes standing for the
  // footer; the chunk's offset and length are varied.
  const std::vector<uint8_t> head = header(64);
  std::vector<uint8_t> bytes = {'P', 'A', 'R', '1'};
  bytes.insert(bytes.end(), head.begin(), head.end());
  bytes.resize(bytes.size() + 64, 0xff);
  const uint64_t data_end = bytes.size();
  bytes.resize(bytes.size() + 100, 0);
  auto file = RandomAccessFile::open(parquet_test::write_temp("bloom_placement.bin", bytes));
  ASSERT_TRUE(file) << file.error().message();
  const int64_t filter_bytes = static_cast<int64_t>(head.size()) + 64;
  struct Case {
    const char* what;
    int64_t offset;
    std::optional<int64_t> length;
    const char* message;  // null: read
    uint64_t data_end;
  };
  const uint64_t short_end = data_end - 32;  // the footer said to start inside the bitset
  const Case cases[] = {
      {"stated length", 4, filter_bytes, nullptr, data_end},
      {"header first", 4, std::nullopt, nullptr, data_end},
      {"in the magic", 2, std::nullopt, "outside the data part", data_end},
      {"in the footer", static_cast<int64_t>(data_end) + 10, std::nullopt, "outside the data part",
       data_end},
      {"negative", -5, std::nullopt, "outside the data part", data_end},
      {"runs into the footer", 4, std::nullopt, "runs past the data part", short_end},
      {"length past the end", 4, filter_bytes + 1, "beyond the data part", data_end},
      {"length short of the bitset", 4, filter_bytes - 1, "bloom_filter_length", data_end},
      {"huge length", 4, int64_t{1} << 40, "beyond the data part", data_end},
  };
  for (const Case& c : cases) {
    ColumnMetaData meta;
    meta.bloom_filter_offset = c.offset;
    meta.bloom_filter_length = c.length;
    auto f = read_bloom_filter(**file, meta, c.data_end);
    if (!c.message) {
      ASSERT_TRUE(f) << c.what << ": " << f.error().message();
      ASSERT_TRUE(f->has_value()) << c.what;
      EXPECT_EQ((*f)->bitset(), std::vector<uint8_t>(64, 0xff)) << c.what;
      continue;
    }
    ASSERT_FALSE(f) << c.what;
    EXPECT_NE(f.error().message().find(c.message), std::string::npos)
        << c.what << ": " << f.error().message();
  }
  ColumnMetaData none;
  auto f = read_bloom_filter(**file, none, data_end);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->has_value());
}

}  // namespace
}  // namespace platform::parquet
