// Quantiles of a column's numbers in bounded memory: the values themselves while they fit
// kExactValues (quantiles and counts then exact; a value given with a count, such as a distinct
// value of an exact frequency table, takes the room of two), beyond it a mergeable compactor
// sketch.
//
// The sketch is a stack of compactors of equal capacity k = kCapacity (the KLL construction with
// the capacities left equal): level h holds values standing for 2^h inputs each; a full level is
// sorted and every second value (odd or even positions, by a fair coin) moves up a level, the
// rest are dropped. One compaction changes the rank of any value by 0 or ±2^h with equal odds,
// so the errors are independent, zero-mean and bounded; summed over every level their variance
// stays below 4 n^2 / k^2. Rank error: for any x, |estimated rank - true rank| <= 10 n / k
// (0.25 % of n at k = 4096) except with probability below 1e-5 (Hoeffding), standard deviation
// below 2 n / k (0.05 %). Memory: k values per level, log2(n / k) + 1 levels (about 400 KiB for
// 16 million values). Two sketches merge level by level and keep the same bound for the union,
// so parts of a file scanned in parallel merge their sketches in any order.
//
//   QuantileSketch s;
//   for (double v : values) s.add(v);
//   double median = s.quantile(0.5);   // nearest rank: a value that occurred (exact mode)
//   uint64_t below = s.rank(10.0, false); // values < 10 (<= 10 with inclusive)
//
// Thread-safety: plain values; one thread at a time. NaN must not be added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tabsift/profile/huge_page_allocator.hpp"
#include "tabsift/profile/key_sort.hpp"

namespace tabsift {

class QuantileSketch {
 public:
  // Values kept as they are (8 MiB); the sketch takes over beyond.
  static constexpr size_t kExactValues = size_t{1} << 20;
  // Values per compactor level.
  static constexpr size_t kCapacity = 4096;
  // The rank error bound stated above, as a share of the count: 10 / k.
  static constexpr double kRankErrorBound = 10.0 / static_cast<double>(kCapacity);

  // `exact_values`: the exact bound (tests lower it to reach the sketch on small inputs).
  explicit QuantileSketch(size_t exact_values = kExactValues, uint64_t seed = 0x9E3779B97F4A7C15ull)
      : exact_values_(exact_values), random_(seed | 1) {}

  void add(double value) {
    // Once sketching, most values only join the first level.
    if (!levels_.empty() && count_ > 0 && levels_[0].size() + 1 < kCapacity) {
      min_ = value < min_ ? value : min_;
      max_ = value > max_ ? value : max_;
      ++count_;
      weighted_.clear();
      levels_[0].push_back(key_of(value));
      return;
    }
    add_slowly(value);
  }
  // The values in order, as add(value) each, with less work per value.
  void add(std::span<const double> values);
  // `weight` copies of `value` at once: one entry while they fit, else one value per set bit of
  // the weight at that bit's level, which the sketch's error bound covers as it covers
  // compactions.
  void add(double value, uint64_t weight);
  // Afterwards this stands for both inputs (exact while the union fits kExactValues).
  void merge(QuantileSketch&& other);

  uint64_t count() const { return count_; }
  bool exact() const { return levels_.empty(); }
  // Ranks and quantiles are exact: nothing was ever compacted (weighted values of few distinct
  // values, such as text lengths, stay exact however many there are).
  bool exact_counts() const { return exact() || !compacted_; }
  // The value of nearest rank ceil(q * count) (q in [0, 1]; q = 0 the minimum, 1 the maximum).
  // REQUIRES: count() > 0.
  double quantile(double q) const;
  // Values below x (or at most x when inclusive): exact, else the sketch's estimate.
  uint64_t rank(double x, bool inclusive) const;
  double minimum() const { return min_; }
  double maximum() const { return max_; }

 private:
  // Room taken in exact mode, against exact_values_.
  size_t exact_room() const { return exact_.size() + 2 * exact_weighted_.size(); }
  void add_slowly(double value);
  void to_sketch();
  void insert(size_t level, uint64_t key);
  // As insert(level, key) for each in turn.
  void insert(size_t level, const uint64_t* keys, size_t n);
  void insert_weighted(double value, uint64_t weight);
  void compact(size_t level);
  // keys[0, n) sorted, in keys or spare_ (keys may be overwritten).
  const uint64_t* sort_keys(uint64_t* keys, size_t n, bool first_level);
  uint64_t next_random();
  struct Weighted {
    double value;
    uint64_t weight;
  };
  // Exact mode without weighted values: sorted once when first asked.
  void sort_exact() const;
  // Every held value with its weight (exact mode's too, once one has a weight), sorted by
  // value, and the running weights.
  const std::vector<Weighted>& weighted() const;

  size_t exact_values_;
  uint64_t count_ = 0;
  double min_ = 0, max_ = 0;
  mutable std::vector<double, HugePageAllocator<double>> exact_;
  std::vector<Weighted> exact_weighted_;
  mutable bool sorted_ = true;
  // The compactors' values as their order-preserving keys (key_of), which their sorts sort.
  std::vector<std::vector<uint64_t>> levels_;
  std::vector<uint64_t> spare_;  // compaction's sort
  // The first level's sorts: spread by value rather than by key (key_sort.hpp), chosen by the
  // crowding each spread last had (UINT64_MAX: not tried yet).
  bool by_value_ = false;
  uint64_t crowding_[2] = {UINT64_MAX, UINT64_MAX};
  uint64_t first_level_sorts_ = 0;
  mutable std::vector<Weighted> weighted_;  // cache, cleared on change
  mutable std::vector<uint64_t> cumulative_;
  uint64_t random_;
  uint64_t coin_bits_ = 0;
  bool compacted_ = false;
  unsigned coins_left_ = 0;
};

}  // namespace tabsift
