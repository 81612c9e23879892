// The quantile sketch's key sort against std::sort on key sets that reach each of its paths:
// short runs, equal keys, one bucket holding nearly everything (clusters and outliers, which
// recurse), keys spread over every magnitude, and the extremes of the key range.
#include "tabsift/profile/key_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tabsift {
namespace {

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
         return i == 17 ? uint64_t{0} : i == 900 ? ~uint64_t{0} : (uint64_t{1} << 62) + g() % 5000;
       }},
      {"clusters nested in clusters", 8192,
       [](std::mt19937_64& g, size_t i) {
         const unsigned depth = static_cast<unsigned>(i % 6);
         return (uint64_t{1} << 63) + (g() >> (11 * depth + 1));
       }},
      {"every magnitude (doubles' keys)", 4096,
       [](std::mt19937_64& g, size_t) {
         const double v = std::ldexp(1.0 + static_cast<double>(g() % 1000) / 1000, static_cast<int>(g() % 200) - 100);
         return std::bit_cast<uint64_t>(v) | uint64_t{1} << 63;
       }},
      {"many repeats of a few keys among noise", 4096,
       [](std::mt19937_64& g, size_t) { return g() % 4 ? uint64_t{1000} + g() % 3 : g(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 g(11);
    std::vector<uint64_t> keys(c.n);
    for (size_t i = 0; i < c.n; ++i) keys[i] = c.draw(g, i);
    std::vector<uint64_t> expected = keys;
    std::sort(expected.begin(), expected.end());
    std::vector<uint64_t> scratch(c.n);
    if (c.n > 0) {
      const uint64_t* sorted =
          radix_sort_keys(keys.data(), scratch.data(), c.n, expected.front(), expected.back());
      keys.assign(sorted, sorted + c.n);
    }
    EXPECT_EQ(keys, expected);
  }
}

}  // namespace
}  // namespace tabsift
