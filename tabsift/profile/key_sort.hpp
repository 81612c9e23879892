// Sorting of 64-bit keys for the quantile sketch's compactions, which sort a few thousand values
// at a time (doubles as order-preserving keys).
//
// One pass spreads the keys over up to 4096 buckets (about one per key) of equal width between the
// least and the greatest key, so that a bucket holds few keys whatever the values' scale (the keys
// of doubles grow with their logarithm, and the range is the batch's own, so clustered values
// spread too); short buckets are sorted by insertion, a bucket of many the same way within its own
// range, which is a small fraction of the one above, so the levels are few. Equal keys cost one
// pass.
//
// Values spread evenly over their range (amounts, ids) crowd into the buckets of their top binary
// magnitudes that way; for them the first spread may be by value instead, buckets of equal width
// between the least and the greatest value. Either spread sorts any keys: they differ only in
// how much is left to the insertion runs, which the caller can measure and choose by.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tabsift {

// Doubles as unsigned integers in the same order: positive values with the sign bit set,
// negative ones with every bit flipped. Zero of either sign becomes +0 (they compare equal).
// NaN has no place in the order.
inline uint64_t key_of(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v + 0.0);
  return bits ^ ((bits >> 63) != 0 ? ~uint64_t{0} : uint64_t{1} << 63);
}

inline double value_of(uint64_t key) {
  return std::bit_cast<double>(key ^ ((key >> 63) != 0 ? uint64_t{1} << 63 : ~uint64_t{0}));
}

// Sorts keys[0, n) ascending, given their least `lo` and greatest `hi`, with `scratch` of n keys:
// returns where the sorted keys are, keys or scratch (both are overwritten).
// REQUIRES: n < 2^32.
uint64_t* radix_sort_keys(uint64_t* keys, uint64_t* scratch, size_t n, uint64_t lo, uint64_t hi);

enum class Spread { kByKey, kByValue };

// radix_sort_keys for the keys of doubles (key_of), the first spread by key or by value (by key
// where the values' range has no finite width). `*crowding` gets the sum over the first
// spread's buckets of their keys squared: about n when the keys spread one to a bucket, and
// growing with the insertion runs' work.
uint64_t* sort_double_keys(uint64_t* keys, uint64_t* scratch, size_t n, uint64_t lo, uint64_t hi,
                           Spread spread, uint64_t* crowding);

}  // namespace tabsift
