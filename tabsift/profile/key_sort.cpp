// The quantile sketch's sort of 64-bit keys: a most-significant-digit radix sort whose digits
// are cut from each bucket's own range.
#include "tabsift/profile/key_sort.hpp"

#include <algorithm>
#include <bit>

namespace tabsift {

namespace {

// Runs this short are sorted by insertion: a bucket mostly holds a few.
constexpr size_t kInsertionRun = 32;

void insertion_sort(uint64_t* keys, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    const uint64_t key = keys[i];
    size_t j = i;
    for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
    keys[j] = key;
  }
}

}  // namespace

uint64_t* radix_sort_keys(uint64_t* keys, uint64_t* scratch, size_t n, uint64_t lo, uint64_t hi) {
  if (n <= kInsertionRun) {
    insertion_sort(keys, n);
    return keys;
  }
  if (lo == hi) return keys;
  // About as many buckets as keys, so that a short run's sort costs as little as a long one's.
  constexpr unsigned kMaxDigitBits = 12;
  const auto digit_bits = std::min<unsigned>(kMaxDigitBits, static_cast<unsigned>(std::bit_width(n)) - 1);
  const auto width = static_cast<unsigned>(std::bit_width(hi - lo));
  const unsigned shift = width > digit_bits ? width - digit_bits : 0;
  const size_t buckets = static_cast<size_t>((hi - lo) >> shift) + 1;
  // Each bucket's start, then (once the keys are spread) its end.
  uint32_t edge[size_t{1} << kMaxDigitBits];
  std::fill(edge, edge + buckets, 0);
  for (size_t i = 0; i < n; ++i) ++edge[(keys[i] - lo) >> shift];
  uint32_t sum = 0;
  bool crowded = false;  // some bucket holds more than an insertion run
  for (size_t b = 0; b < buckets; ++b) {
    const uint32_t count = edge[b];
    edge[b] = sum;
    sum += count;
    crowded |= count > kInsertionRun;
  }
  for (size_t i = 0; i < n; ++i) scratch[edge[(keys[i] - lo) >> shift]++] = keys[i];
  if (crowded) {
    for (size_t b = 0; b < buckets; ++b) {
      const uint32_t begin = b == 0 ? 0 : edge[b - 1];
      const size_t count = edge[b] - begin;
      if (count <= kInsertionRun) continue;
      uint64_t* bucket = scratch + begin;
      const auto [least, greatest] = std::minmax_element(bucket, bucket + count);
      const uint64_t* sorted = radix_sort_keys(bucket, keys + begin, count, *least, *greatest);
      if (sorted != bucket) std::copy(sorted, sorted + count, bucket);
    }
  }
  // Every key is now within its bucket's run, and the buckets are in order: one insertion pass
  // sorts the short runs in place and passes over the sorted ones.
  insertion_sort(scratch, n);
  return scratch;
}

}  // namespace tabsift
