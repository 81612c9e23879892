// The quantile sketch's key sort against std::sort on key sets that reach each of its paths:
// short runs, equal keys, one bucket holding nearly everything (clusters and outliers, which
// recurse), keys spread over every magnitude, and the extremes of the key range.
#include "tabsift/profile/key_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace tabsift {
namespace {

// Besides the generator, draw gets the key's position, so a case can put an outlier at a fixed
// place. The lambdas capture nothing, which is what lets them convert to this plain function
// pointer.
struct Case {
  const char* name;
  size_t n;
  uint64_t (*draw)(std::mt19937_64&, size_t i);
};

TEST(KeySort, SortsAsStdSort) {
  const Case cases[] = {
      {"empty", 0, [](std::mt19937_64& g, size_t) { return g(); }},
      {"one", 1, [](std::mt19937_64& g, size_t) { return g(); }},
      {"a short run", 31, [](std::mt19937_64& g, size_t) { return g(); }},
      {"just past a short run", 33, [](std::mt19937_64& g, size_t) { return g(); }},
      {"uniform over 64 bits", 4096, [](std::mt19937_64& g, size_t) { return g(); }},
      {"all equal", 4096, [](std::mt19937_64&, size_t) { return uint64_t{42}; }},
      {"two values", 4096, [](std::mt19937_64& g, size_t) { return g() % 2 ? uint64_t{7} : ~uint64_t{0}; }},
      {"descending", 5000, [](std::mt19937_64&, size_t i) { return (uint64_t{1} << 40) - i; }},
      {"a tight cluster and two outliers", 4096,
       [](std::mt19937_64& g, size_t i) {
         // The two outliers are the least and the greatest 64-bit key, so the bounds handed to the
         // sort span the whole range while the other 4094 keys lie within 5000 of 2^62.
         return i == 17 ? uint64_t{0} : i == 900 ? ~uint64_t{0} : (uint64_t{1} << 62) + g() % 5000;
       }},
      {"clusters nested in clusters", 8192,
       [](std::mt19937_64& g, size_t i) {
         // Depths 0 to 5 shift by 1, 12, 23, 34, 45 and 56 bits, so each group lies in a range
         // 2048 times narrower than the one before, all starting at 2^63. The shift of at least 1
         // keeps the sum from overflowing; at depth 5 only offsets below 256 remain.
         const unsigned depth = static_cast<unsigned>(i % 6);
         return (uint64_t{1} << 63) + (g() >> (11 * depth + 1));
       }},
      {"every magnitude (doubles' keys)", 4096,
       [](std::mt19937_64& g, size_t) {
         // The first factor stays in [1, 2), so the second argument alone sets the binary
         // exponent, from -100 to 99.
         const double v = std::ldexp(1.0 + static_cast<double>(g() % 1000) / 1000, static_cast<int>(g() % 200) - 100);
         // The shift binds tighter than the bitwise or: the top bit is set on the bits of a
         // positive double, whose sign bit is clear.
         return std::bit_cast<uint64_t>(v) | uint64_t{1} << 63;
       }},
      {"many repeats of a few keys among noise", 4096,
       [](std::mt19937_64& g, size_t) { return g() % 4 ? uint64_t{1000} + g() % 3 : g(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded afresh for each case, so its keys don't depend on which cases ran before it.
    std::mt19937_64 g(11);
    std::vector<uint64_t> keys(c.n);
    for (size_t i = 0; i < c.n; ++i) keys[i] = c.draw(g, i);
    std::vector<uint64_t> expected = keys;
    std::sort(expected.begin(), expected.end());
    std::vector<uint64_t> scratch(c.n);
    // With no keys there is no front or back to pass as bounds, so the sort is skipped and two
    // empty lists are compared.
    if (c.n > 0) {
      const uint64_t* sorted =
          radix_sort_keys(keys.data(), scratch.data(), c.n, expected.front(), expected.back());
      keys.assign(sorted, sorted + c.n);
    }
    EXPECT_EQ(keys, expected);
  }
}

// The keys of doubles, spread first by value or by key: sorted as std::sort sorts them whatever
// the values, and each spread crowds its buckets less on the values it suits (the measure the
// quantile sketch chooses by).
TEST(KeySort, DoublesSortWithEitherSpread) {
  struct DoubleCase {
    const char* name;
    size_t n;
    double (*draw)(std::mt19937_64&, size_t i);
  };
  const DoubleCase cases[] = {
      {"amounts, even over their range", 4096,
       [](std::mt19937_64& g, size_t) { return static_cast<double>(g() % 10'000'000) / 100; }},
      {"every magnitude", 4096,
       [](std::mt19937_64& g, size_t) { return std::ldexp(1.0 + static_cast<double>(g() % 1000) / 1000, static_cast<int>(g() % 200) - 100); }},
      {"both signs and zeros of both signs", 4096,
       [](std::mt19937_64& g, size_t) {
         // The remainder becomes signed before 1000 is taken off; in unsigned arithmetic a draw of
         // 0 would wrap around instead of giving -1000.
         const double v = static_cast<double>(static_cast<int64_t>(g() % 2001) - 1000);
         return v == 0 && g() % 2 ? -0.0 : v;
       }},
      {"a cluster and two outliers", 4096,
       [](std::mt19937_64& g, size_t i) {
         // The cluster is about 1e-7 wide, between outliers at -1e300 and 1e300.
         return i == 5 ? -1e300 : i == 77 ? 1e300 : 1.0 + static_cast<double>(g() % 100'000) * 1e-12;
       }},
      {"infinities (no finite range)", 4096,
       [](std::mt19937_64& g, size_t i) {
         return i == 3 ? -INFINITY : i == 9 ? INFINITY : static_cast<double>(g() % 1000);
       }},
      {"the widest finite range", 4096,
       [](std::mt19937_64& g, size_t i) {
         // Both ends are finite, but their difference overflows to infinity.
         return i == 3 ? -std::numeric_limits<double>::max()
                : i == 9 ? std::numeric_limits<double>::max() : static_cast<double>(g() % 1000);
       }},
      {"subnormals (a range too narrow to divide by)", 4096,
       [](std::mt19937_64& g, size_t) { return std::numeric_limits<double>::denorm_min() * static_cast<double>(g() % 50); }},
      {"all equal", 4096, [](std::mt19937_64&, size_t) { return 2.5; }},
      {"a short run", 31, [](std::mt19937_64& g, size_t) { return static_cast<double>(g() % 100); }},
      {"just past a short run", 33, [](std::mt19937_64& g, size_t) { return static_cast<double>(g() % 100); }},
  };
  // Index 0 holds the crowding when spread by key, index 1 when spread by value.
  uint64_t even_by[2] = {0, 0}, magnitudes_by[2] = {0, 0};
  for (const DoubleCase& c : cases) {
    for (const Spread spread : {Spread::kByKey, Spread::kByValue}) {
      SCOPED_TRACE(testing::Message() << c.name << (spread == Spread::kByKey ? ", by key" : ", by value"));
      // The same seed for both spreads gives them the same keys; otherwise their crowding could
      // not be compared.
      std::mt19937_64 g(5);
      std::vector<uint64_t> keys(c.n);
      for (size_t i = 0; i < c.n; ++i) keys[i] = key_of(c.draw(g, i));
      std::vector<uint64_t> expected = keys;
      std::sort(expected.begin(), expected.end());
      std::vector<uint64_t> scratch(c.n);
      // Lower means more even: 4096 keys with a bucket each would give 4096, all in one bucket
      // 4096 squared, or 16777216.
      uint64_t crowding = 0;
      const uint64_t* sorted = sort_double_keys(keys.data(), scratch.data(), c.n, expected.front(),
                                                expected.back(), spread, &crowding);
      // Read through the returned pointer, so the test does not depend on which buffer the sorted
      // keys end up in.
      EXPECT_EQ(std::vector<uint64_t>(sorted, sorted + c.n), expected);
      EXPECT_GE(crowding, c.n);  // n keys in buckets: their squares sum to n at least
      const size_t which = spread == Spread::kByValue;
      // This compares pointers, not text, which works because c refers to an element of the same
      // array. The first two cases must keep their places in the table.
      if (c.name == cases[0].name) even_by[which] = crowding;
      if (c.name == cases[1].name) magnitudes_by[which] = crowding;
    }
  }
  EXPECT_LT(even_by[1], even_by[0]);
  // The largest values set the range, near 2^100, so by value most of the others are a tiny
  // fraction of it and crowd at its low end.
  EXPECT_LT(magnitudes_by[0], magnitudes_by[1]);
}

TEST(KeySort, KeysOfDoublesKeepTheirOrder) {
  // Zero stands between the smallest subnormals of either sign, its closest neighbours, which must
  // still get keys of their own.
  const double ordered[] = {-INFINITY, -1e300, -1.5, -std::numeric_limits<double>::denorm_min(),
                            0.0, std::numeric_limits<double>::denorm_min(), 1e-300, 1.5, 1e300, INFINITY};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(key_of(ordered[i]), key_of(ordered[i + 1])) << ordered[i];
    EXPECT_EQ(value_of(key_of(ordered[i])), ordered[i]);
  }
  // The two zeros differ in their bits but compare equal, so they must share one key or equal
  // values would sort apart.
  EXPECT_EQ(key_of(-0.0), key_of(0.0));
}

}  // namespace
}  // namespace tabsift
