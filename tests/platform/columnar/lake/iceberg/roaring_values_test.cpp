// The portable Roaring decoder on bitmaps built here byte by byte: each container kind, and the
// damage a hostile file can bring (cut bytes, counts that disagree with the bits, keys, values
// and runs out of order, a run past its container).
#include "platform/columnar/lake/iceberg/roaring_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/columnar/lake/roaring_bitmap_bytes.hpp"

namespace platform::iceberg {
namespace {

using roaring_test::array;
using roaring_test::bitmap;
using roaring_test::bits;
using roaring_test::put32;
using roaring_test::runs;

// Each case builds one bitmap, decodes it with no limit, and expects either the listed values or a
// fragment of the error text. A case that leaves `says` null is also decoded at each shorter
// length, so a new readable case gets the truncation check for free.
TEST(PortableBitmap, EachContainerKindAndTheDamageThatIsRefused) {
  std::vector<uint32_t> full_bitset;
  // The upper 16 bits are the container's key and the lower 16 the value in it, so key 3 with 100
  // gives 196608 + 100 = 196708. The loop yields 5000 values, the cardinality the bitset case
  // states.
  for (uint32_t v = 100; v < 5100; ++v) full_bitset.push_back(3u << 16 | v);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> values;  // when read
    const char* says = nullptr;    // the error, when refused
  };
  // The third number of a container is the count its header states, which the damaged cases set
  // apart from the content. A run pairs its start with its length less one: {10, 2} is 10, 11, 12,
  // and {65530, 9} would end at 65539, past 65535.
  const Case cases[] = {
      {"array", bitmap({{0, 3, array({1, 5, 9})}}, false), {1, 5, 9}},
      {"two containers", bitmap({{0, 1, array({7})}, {2, 2, array({0, 65535})}}, false),
       {7, 2u << 16, 2u << 16 | 65535}},
      {"run", bitmap({{1, 6, runs({{10, 2}, {20, 2}}), true}}, true),
       {1u << 16 | 10, 1u << 16 | 11, 1u << 16 | 12, 1u << 16 | 20, 1u << 16 | 21, 1u << 16 | 22}},
      {"bitset", bitmap({{3, 5000, bits(100, 5000)}}, false), full_bitset},
      {"a bitset holding more than it states", bitmap({{0, 4097, bits(0, 65536)}}, false), {},
       "holds more values than its header states"},
      {"a bitset holding fewer than it states", bitmap({{0, 5000, bits(0, 4500)}}, false), {},
       "holds fewer values"},
      {"runs holding more than they state", bitmap({{0, 2, runs({{0, 9}}), true}}, true), {},
       "holds more values than its header states"},
      {"a run past its container", bitmap({{0, 10, runs({{65530, 9}}), true}}, true), {},
       "past their container"},
      {"runs out of order", bitmap({{0, 2, runs({{9, 0}, {3, 0}}), true}}, true), {},
       "out of order"},
      {"an array out of order", bitmap({{0, 2, array({5, 5})}}, false), {}, "out of order"},
      {"keys out of order", bitmap({{2, 1, array({1})}, {1, 1, array({1})}}, false), {},
       "keys out of order"},
      {"no cookie", std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}, {}, "no cookie"},
      {"a container count beyond the format", [] {
         // Container keys have 16 bits, so at most 65536 containers can exist and 70000 must be
         // refused from the count alone; no container bytes follow it.
         std::vector<uint8_t> b;
         put32(b, 12346);
         put32(b, 70000);
         return b;
       }(), {}, "more than there are"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = decode_portable_bitmap(c.bytes, UINT64_MAX);
    if (c.says == nullptr) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->values, c.values);
      // Equality with the input size shows that the decoder consumed the whole bitmap and reports
      // where it ended.
      EXPECT_EQ(got->bytes, c.bytes.size());
      EXPECT_EQ(got->stated, c.values.size());
      // Cut anywhere, it is an error, never a read past its bytes.
      for (size_t cut = 0; cut < c.bytes.size(); ++cut)
        EXPECT_FALSE(decode_portable_bitmap(std::span(c.bytes).first(cut), UINT64_MAX)) << cut;
    } else {
      // Stops the test if damaged bytes were accepted, since the next line reads the error.
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find(c.says), std::string::npos) << got.error().message();
    }
  }
}

// Passing the limit is reported as a flag on a successful result, not as an error, and the stated
// count stays available. The limit is inclusive: 5000 values fail to fit 4999 but do fit 5000.
TEST(PortableBitmap, AStatedCountOverTheLimitIsNotExpanded) {
  const auto bytes = bitmap({{0, 5000, bits(0, 5000)}}, false);
  auto got = decode_portable_bitmap(bytes, 4999);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->over_limit);
  EXPECT_EQ(got->stated, 5000u);
  EXPECT_TRUE(got->values.empty());
  auto fits = decode_portable_bitmap(bytes, 5000);
  ASSERT_TRUE(fits);
  EXPECT_FALSE(fits->over_limit);
  EXPECT_EQ(fits->values.size(), 5000u);
}

}  // namespace
}  // namespace platform::iceberg
