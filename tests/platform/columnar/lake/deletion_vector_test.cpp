// Deletion vectors: Z85, the bitmap array framing, the inline and file forms, and damaged input.
#include "platform/columnar/lake/delta/deletion_vector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/columnar/lake/roaring_bitmap_bytes.hpp"

namespace platform::lake::delta {
namespace {

const std::string kCorpus = GRIDPEEK_SOURCE_DIR "/../shared/lake-corpus/delta";

TEST(Z85, DecodesKnownTextAndRefusesBadLengthOrCharacters) {
  // The Z85 reference example: bytes 86 4F D2 6F B5 59 F7 5B encode to "HelloWorld".
  auto decoded = z85_decode("HelloWorld");
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, std::string("\x86\x4F\xD2\x6F\xB5\x59\xF7\x5B", 8));
  EXPECT_FALSE(z85_decode("Hell"));
  EXPECT_FALSE(z85_decode("Hell~"));
  EXPECT_FALSE(z85_decode("#####"));  // above 32 bits
}

TEST(DeletionVector, InlineFixtureGivesItsPositions) {
  DeletionVectorDescriptor dv;
  dv.storage_type = 'i';
  dv.path_or_inline = "^Bg9^0rr910000000000iXQKl0rr91000f55c8Xg0@@D72lkbi5=-{L";
  dv.size_in_bytes = 44;
  dv.cardinality = 6;
  auto rows = read_deletion_vector(dv, "");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, (std::vector<uint64_t>{3, 4, 7, 11, 18, 29}));
  dv.cardinality = 5;
  EXPECT_FALSE(read_deletion_vector(dv, ""));
}

TEST(DeletionVector, FileFixtureResolvesItsPathAndPositions) {
  DeletionVectorDescriptor dv;
  dv.storage_type = 'u';
  dv.path_or_inline = "vBn[lx{q8@P<9BNH/isA";
  dv.offset = 1;
  dv.size_in_bytes = 36;
  dv.cardinality = 2;
  const std::string table = kCorpus + "/kd-table-with-dv-small/table";
  auto path = deletion_vector_path(dv, table);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, table + "/deletion_vector_61d16c75-6994-46b7-a15b-8b538852e50e.bin");
  auto rows = read_deletion_vector(dv, table);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, (std::vector<uint64_t>{0, 9}));

  // A descriptor that points past the file, or at the wrong bytes, is an error, not a crash.
  for (const auto& [offset, size] : std::vector<std::pair<int64_t, int64_t>>{
           {1, 3600}, {2, 36}, {-1, 36}, {1000, 36}, {1, 35}}) {
    DeletionVectorDescriptor bad = dv;
    bad.offset = offset;
    bad.size_in_bytes = size;
    EXPECT_FALSE(read_deletion_vector(bad, table)) << offset << " " << size;
  }
}


// A bitmap that holds more values than it states is refused, never copied out by its count.
TEST(DeletionVector, ABitmapHoldingMoreThanItsCountIsRefused) {
  std::string array;
  for (const uint32_t v : {1681511377u, 1u, 0u, 0u}) {  // magic, bitmap count (64 bits), key
    for (int i = 0; i < 4; ++i) array += static_cast<char>(v >> (8 * i));
  }
  array += roaring_test::bitset_holding_more_than_it_states();
  auto rows = decode_bitmap_array(array);
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().message().find("holds more values than its header states"), std::string::npos)
      << rows.error().message();
}

TEST(DeletionVector, CutOrDamagedBitmapArraysAreErrors) {
  auto data = z85_decode("^Bg9^0rr910000000000iXQKl0rr91000f55c8Xg0@@D72lkbi5=-{L");
  ASSERT_TRUE(data);
  const std::string whole = data->substr(0, 44);
  ASSERT_TRUE(decode_bitmap_array(whole));
  for (size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_FALSE(decode_bitmap_array(whole.substr(0, cut))) << cut;
  std::string wrong_magic = whole;
  wrong_magic[0] ^= 1;
  EXPECT_FALSE(decode_bitmap_array(wrong_magic));
  std::string many = whole;
  many[4] = '\x7f';  // a bitmap count far beyond the bytes
  EXPECT_FALSE(decode_bitmap_array(many));
  // Every single-byte change either decodes or fails cleanly (run under the sanitizers).
  for (size_t i = 0; i < whole.size(); ++i) {
    std::string flipped = whole;
    flipped[i] = static_cast<char>(flipped[i] ^ 0xff);
    (void)decode_bitmap_array(flipped);
  }
}

}  // namespace
}  // namespace platform::lake::delta
