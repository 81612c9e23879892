// QuantileSketch: the exact list, the compactor stack, merging and the rank queries.
#include "tabsift/profile/quantile_sketch.hpp"

#include "tabsift/profile/key_sort.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tabsift {

void QuantileSketch::add_slowly(double value) {
  if (count_ == 0 || value < min_) min_ = value;
  if (count_ == 0 || value > max_) max_ = value;
  ++count_;
  weighted_.clear();
  if (exact()) {
    exact_.push_back(value);
    sorted_ = false;
    if (exact_room() > exact_values_) to_sketch();
    return;
  }
  insert(0, key_of(value));
}

void QuantileSketch::add(std::span<const double> values) {
  const double* v = values.data();
  const double* const end = v + values.size();
  while (v != end) {
    // Values that fit before the exact list overflows or the first level fills; the value after
    // them takes the way of one value (the move to the sketch, a compaction).
    size_t fit = 0;
    if (count_ > 0) {
      if (exact()) {
        fit = exact_room() < exact_values_ ? exact_values_ - exact_room() : 0;
      } else if (levels_[0].size() + 1 < kCapacity) {
        fit = kCapacity - 1 - levels_[0].size();
      }
    }
    if (fit == 0) {
      add_slowly(*v++);
      continue;
    }
    const size_t n = std::min(fit, static_cast<size_t>(end - v));
    double low = min_, high = max_;
    for (size_t i = 0; i < n; ++i) {
      low = v[i] < low ? v[i] : low;
      high = v[i] > high ? v[i] : high;
    }
    min_ = low;
    max_ = high;
    count_ += n;
    weighted_.clear();
    if (exact()) {
      exact_.insert(exact_.end(), v, v + n);
      sorted_ = false;
    } else {
      std::vector<uint64_t>& first = levels_[0];
      const size_t at = first.size();
      first.resize(at + n);
      for (size_t i = 0; i < n; ++i) first[at + i] = key_of(v[i]);
    }
    v += n;
  }
}

void QuantileSketch::add(double value, uint64_t weight) {
  if (weight <= 1) {
    if (weight == 1) add(value);
    return;
  }
  if (count_ == 0 || value < min_) min_ = value;
  if (count_ == 0 || value > max_) max_ = value;
  count_ += weight;
  weighted_.clear();
  if (exact()) {
    exact_weighted_.push_back(Weighted{value, weight});
    if (exact_room() > exact_values_) to_sketch();
    return;
  }
  insert_weighted(value, weight);
}

void QuantileSketch::insert_weighted(double value, uint64_t weight) {
  for (size_t h = 0; h < 64; ++h) {
    if ((weight >> h & 1) == 0) continue;
    if (levels_.size() <= h) levels_.resize(h + 1);
    insert(h, key_of(value));
  }
}

void QuantileSketch::to_sketch() {
  const std::vector<double, HugePageAllocator<double>> values = std::move(exact_);
  std::vector<Weighted> counted = std::move(exact_weighted_);
  exact_ = {};
  exact_weighted_ = {};
  sorted_ = true;
  weighted_.clear();
  levels_.emplace_back();
  levels_[0].reserve(kCapacity);
  for (double v : values) insert(0, key_of(v));
  for (const Weighted& w : counted) insert_weighted(w.value, w.weight);
}

void QuantileSketch::insert(size_t level, uint64_t key) {
  levels_[level].push_back(key);
  if (levels_[level].size() >= kCapacity) compact(level);
}

void QuantileSketch::insert(size_t level, const uint64_t* keys, size_t n) {
  while (n > 0) {
    std::vector<uint64_t>& held = levels_[level];
    const size_t take = std::min(n, kCapacity - std::min(kCapacity - 1, held.size()));
    held.insert(held.end(), keys, keys + take);
    keys += take;
    n -= take;
    if (held.size() >= kCapacity) compact(level);
  }
}

uint64_t QuantileSketch::next_random() {
  // xorshift64*: the coin needs no more than fair, independent bits.
  random_ ^= random_ >> 12;
  random_ ^= random_ << 25;
  random_ ^= random_ >> 27;
  return random_ * 0x2545F4914F6CDD1Dull;
}

void QuantileSketch::compact(size_t level) {
  if (level + 1 == levels_.size()) levels_.emplace_back();
  compacted_ = true;
  std::vector<uint64_t>& held = levels_[level];
  const size_t n = held.size();
  const uint64_t* sorted = sort_keys(held.data(), n, level == 0);
  // An odd value out stays (the largest), so that the weight moved up is exactly what left.
  const size_t paired = n & ~size_t{1};
  if (coins_left_ == 0) {
    coin_bits_ = next_random();
    coins_left_ = 64;
  }
  const size_t offset = coin_bits_ & 1;
  coin_bits_ >>= 1;
  --coins_left_;
  // The keys moving up leave the sort's scratch for the level's own storage first (forward, so
  // that sorting in place loses nothing): compacting the level above reuses the scratch.
  const size_t up = paired / 2;
  const bool odd = paired < n;
  const uint64_t kept = odd ? sorted[n - 1] : 0;
  uint64_t* moving = held.data();
  for (size_t j = 0; j < up; ++j) moving[j] = sorted[offset + 2 * j];
  // insert() may add a level, which moves the vectors (not their storage): `held` is not used
  // again, `moving` stays valid.
  insert(level + 1, moving, up);
  levels_[level].clear();
  if (odd) levels_[level].push_back(kept);
}

// A level above the first is filled by compactions below, each moving up a sorted run, after
// the odd value a compaction left (a weighted value can make a level's count odd, and it stays
// so): there two or three runs merge. Anything else takes the radix sort; on the first level with
// the spread that crowded its buckets less when last used, the other one tried now and then, as
// the values may change their shape along the file.
const uint64_t* QuantileSketch::sort_keys(uint64_t* keys, size_t n, bool first_level) {
  spare_.resize(n);
  uint64_t* from = keys;
  uint64_t* to = spare_.data();
  if (n == 0) return from;
  // Descents counted without a branch: on unsorted values one would be taken at random. Where
  // the first and the last run start.
  size_t descents = 0, second_run = n, last_run = n;
  uint64_t previous = from[0];
  uint64_t lo = previous, hi = previous;
  for (size_t i = 1; i < n; ++i) {
    const uint64_t key = from[i];
    const bool down = key < previous;
    descents += down;
    second_run = down && second_run == n ? i : second_run;
    last_run = down ? i : last_run;
    lo = std::min(lo, key);
    hi = std::max(hi, key);
    previous = key;
  }
  if (descents == 0) return from;
  if (descents == 1) {
    std::merge(from, from + last_run, from + last_run, from + n, to);
    return to;
  }
  if (descents == 2) {
    std::merge(from, from + second_run, from + second_run, from + last_run, to);
    std::copy(from + last_run, from + n, to + last_run);
    std::merge(to, to + last_run, to + last_run, to + n, from);
    return from;
  }
  if (!first_level) return radix_sort_keys(from, to, n, lo, hi);
  constexpr unsigned kTryOtherEvery = 16;
  const bool by_value = (first_level_sorts_++ % kTryOtherEvery == 1) != by_value_;
  uint64_t crowding = 0;
  const uint64_t* sorted = sort_double_keys(from, to, n, lo, hi, by_value ? Spread::kByValue : Spread::kByKey, &crowding);
  crowding_[by_value] = crowding;
  by_value_ = crowding_[1] < crowding_[0];
  return sorted;
}

void QuantileSketch::merge(QuantileSketch&& other) {
  if (other.count_ == 0) return;
  if (count_ == 0 || other.min_ < min_) min_ = other.min_;
  if (count_ == 0 || other.max_ > max_) max_ = other.max_;
  count_ += other.count_;
  compacted_ = compacted_ || other.compacted_;
  weighted_.clear();
  if (exact() && other.exact() && exact_room() + other.exact_room() <= exact_values_) {
    exact_.insert(exact_.end(), other.exact_.begin(), other.exact_.end());
    exact_weighted_.insert(exact_weighted_.end(), other.exact_weighted_.begin(),
                           other.exact_weighted_.end());
    sorted_ = false;
    return;
  }
  if (exact()) to_sketch();
  if (other.exact()) {
    for (double v : other.exact_) insert(0, key_of(v));
    for (const Weighted& w : other.exact_weighted_) insert_weighted(w.value, w.weight);
    return;
  }
  if (levels_.size() < other.levels_.size()) levels_.resize(other.levels_.size());
  for (size_t h = 0; h < other.levels_.size(); ++h) {
    levels_[h].insert(levels_[h].end(), other.levels_[h].begin(), other.levels_[h].end());
  }
  for (size_t h = 0; h < levels_.size(); ++h) {
    if (levels_[h].size() >= kCapacity) compact(h);
  }
}

void QuantileSketch::sort_exact() const {
  if (sorted_) return;
  std::sort(exact_.begin(), exact_.end());
  sorted_ = true;
}

const std::vector<QuantileSketch::Weighted>& QuantileSketch::weighted() const {
  if (!weighted_.empty()) return weighted_;
  for (double v : exact_) weighted_.push_back(Weighted{v, 1});
  weighted_.insert(weighted_.end(), exact_weighted_.begin(), exact_weighted_.end());
  for (size_t h = 0; h < levels_.size(); ++h) {
    for (uint64_t key : levels_[h]) weighted_.push_back(Weighted{value_of(key), uint64_t{1} << h});
  }
  std::sort(weighted_.begin(), weighted_.end(),
            [](const Weighted& a, const Weighted& b) { return a.value < b.value; });
  cumulative_.resize(weighted_.size());
  uint64_t sum = 0;
  for (size_t i = 0; i < weighted_.size(); ++i) cumulative_[i] = sum += weighted_[i].weight;
  return weighted_;
}

double QuantileSketch::quantile(double q) const {
  if (count_ == 0) return 0;
  if (q <= 0) return min_;
  if (q >= 1) return max_;
  const auto target = std::max<uint64_t>(
      1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_) - 1e-9)));
  if (exact() && exact_weighted_.empty()) {
    sort_exact();
    return exact_[std::min<size_t>(exact_.size(), target) - 1];
  }
  const std::vector<Weighted>& items = weighted();
  if (items.empty()) return min_;
  const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), target);
  const double v = at == cumulative_.end() ? items.back().value
                                           : items[static_cast<size_t>(at - cumulative_.begin())].value;
  return std::clamp(v, min_, max_);
}

uint64_t QuantileSketch::rank(double x, bool inclusive) const {
  if (count_ == 0) return 0;
  if (x < min_ || (!inclusive && x == min_)) return 0;
  if (x > max_ || (inclusive && x == max_)) return count_;
  if (exact() && exact_weighted_.empty()) {
    sort_exact();
    const auto at = inclusive ? std::upper_bound(exact_.begin(), exact_.end(), x)
                              : std::lower_bound(exact_.begin(), exact_.end(), x);
    return static_cast<uint64_t>(at - exact_.begin());
  }
  const std::vector<Weighted>& items = weighted();
  const auto at = inclusive ? std::upper_bound(items.begin(), items.end(), x,
                                               [](double v, const Weighted& w) { return v < w.value; })
                            : std::lower_bound(items.begin(), items.end(), x,
                                               [](const Weighted& w, double v) { return w.value < v; });
  const size_t n = static_cast<size_t>(at - items.begin());
  return n == 0 ? 0 : std::min(count_, cumulative_[n - 1]);
}

}  // namespace tabsift
