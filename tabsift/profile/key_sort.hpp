// Sorting of 64-bit keys for the quantile sketch's compactions, which sort a few thousand values
// at a time (doubles as order-preserving keys).
//
// One pass spreads the keys over up to 4096 buckets (about one per key) of equal width between the least and the
// greatest key, so that a bucket holds few keys whatever the values' scale (the keys of doubles
// grow with their logarithm, and the range is the batch's own, so clustered values spread too);
// short buckets are sorted by insertion, a bucket of many the same way within its own range,
// which is a small fraction of the one above, so the levels are few. Equal keys cost one pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabsift {

// Sorts keys[0, n) ascending, given their least `lo` and greatest `hi`, with `scratch` of n keys:
// returns where the sorted keys are, keys or scratch (both are overwritten).
// REQUIRES: n < 2^32.
uint64_t* radix_sort_keys(uint64_t* keys, uint64_t* scratch, size_t n, uint64_t lo, uint64_t hi);

}  // namespace tabsift
