// The quantile sketch's sort of 64-bit keys: a most-significant-digit radix sort whose digits
// are cut from each bucket's own range.
#include "tabsift/profile/key_sort.hpp"

#include <algorithm>
#include <cmath>

namespace tabsift {

namespace {

// Runs this short are sorted by insertion: a bucket mostly holds a few.
constexpr size_t kInsertionRun = 32;
// About as many buckets as keys, so that a short run's sort costs as little as a long one's.
constexpr unsigned kMaxDigitBits = 12;

void insertion_sort(uint64_t* keys, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    const uint64_t key = keys[i];
    size_t j = i;
    for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
    keys[j] = key;
  }
}

unsigned digit_bits_for(size_t n) {
  return std::min<unsigned>(kMaxDigitBits, static_cast<unsigned>(std::bit_width(n)) - 1);
}

// Spreads keys[0, n) into scratch over `buckets` buckets by `digit` (ascending with the key, below
// `buckets`), sorts the crowded buckets within their own range and then the whole by insertion.
// Returns scratch.
template <typename Digit>
uint64_t* spread_and_sort(uint64_t* keys, uint64_t* scratch, size_t n, size_t buckets, Digit digit,
                          uint64_t* crowding) {
  // Each bucket's start, then (once the keys are spread) its end.
  uint32_t edge[size_t{1} << kMaxDigitBits];
  std::fill(edge, edge + buckets, 0);
  for (size_t i = 0; i < n; ++i) ++edge[digit(keys[i])];
  uint32_t sum = 0;
  uint64_t squares = 0;
  bool crowded = false;  // some bucket holds more than an insertion run
  for (size_t b = 0; b < buckets; ++b) {
    const uint32_t count = edge[b];
    edge[b] = sum;
    sum += count;
    squares += uint64_t{count} * count;
    crowded |= count > kInsertionRun;
  }
  if (crowding != nullptr) *crowding = squares;
  for (size_t i = 0; i < n; ++i) scratch[edge[digit(keys[i])]++] = keys[i];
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

uint64_t* sort_by_key(uint64_t* keys, uint64_t* scratch, size_t n, uint64_t lo, uint64_t hi,
                      uint64_t* crowding) {
  const unsigned digit_bits = digit_bits_for(n);
  const auto width = static_cast<unsigned>(std::bit_width(hi - lo));
  const unsigned shift = width > digit_bits ? width - digit_bits : 0;
  const size_t buckets = static_cast<size_t>((hi - lo) >> shift) + 1;
  return spread_and_sort(
      keys, scratch, n, buckets, [lo, shift](uint64_t key) { return (key - lo) >> shift; }, crowding);
}

}  // namespace

uint64_t* radix_sort_keys(uint64_t* keys, uint64_t* scratch, size_t n, uint64_t lo, uint64_t hi) {
  if (n <= kInsertionRun) {
    insertion_sort(keys, n);
    return keys;
  }
  if (lo == hi) return keys;
  return sort_by_key(keys, scratch, n, lo, hi, nullptr);
}

uint64_t* sort_double_keys(uint64_t* keys, uint64_t* scratch, size_t n, uint64_t lo, uint64_t hi,
                           Spread spread, uint64_t* crowding) {
  *crowding = n;
  if (n <= kInsertionRun) {
    insertion_sort(keys, n);
    return keys;
  }
  if (lo == hi) return keys;
  const double least = value_of(lo);
  const size_t buckets = size_t{1} << digit_bits_for(n);
  // Values v in [least, greatest] give (v - least) * scale in [0, buckets] (rounding may reach the
  // top), ascending with v: a subtraction and a multiplication by a positive number round
  // monotonically.
  const double scale = static_cast<double>(buckets) / (value_of(hi) - least);
  if (spread == Spread::kByKey || !std::isfinite(scale) || !(scale > 0)) {
    return sort_by_key(keys, scratch, n, lo, hi, crowding);
  }
  const auto top = static_cast<int64_t>(buckets - 1);
  return spread_and_sort(
      keys, scratch, n, buckets,
      [least, scale, top](uint64_t key) {
        return static_cast<size_t>(std::min(static_cast<int64_t>((value_of(key) - least) * scale), top));
      },
      crowding);
}

}  // namespace tabsift
