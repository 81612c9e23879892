// QuantileSketch: the exact list, the compactor stack, merging and the rank queries.
#include "tabsift/profile/quantile_sketch.hpp"

#include <algorithm>
#include <cmath>

namespace tabsift {

void QuantileSketch::add(double value) {
  if (count_ == 0 || value < min_) min_ = value;
  if (count_ == 0 || value > max_) max_ = value;
  ++count_;
  if (exact()) {
    exact_.push_back(value);
    sorted_ = false;
    if (exact_.size() > exact_values_) to_sketch();
    return;
  }
  weighted_.clear();
  insert(0, value);
}

void QuantileSketch::add(double value, uint64_t weight) {
  if (weight == 0) return;
  if (exact() && exact_.size() + weight <= exact_values_) {
    for (uint64_t i = 0; i < weight; ++i) add(value);
    return;
  }
  if (count_ == 0 || value < min_) min_ = value;
  if (count_ == 0 || value > max_) max_ = value;
  count_ += weight;
  if (exact()) to_sketch();
  weighted_.clear();
  for (size_t h = 0; h < 64; ++h) {
    if ((weight >> h & 1) == 0) continue;
    if (levels_.size() <= h) levels_.resize(h + 1);
    insert(h, value);
  }
}

void QuantileSketch::to_sketch() {
  std::vector<double> values = std::move(exact_);
  exact_ = {};
  sorted_ = true;
  levels_.emplace_back();
  levels_[0].reserve(kCapacity);
  for (double v : values) insert(0, v);
}

void QuantileSketch::insert(size_t level, double value) {
  levels_[level].push_back(value);
  if (levels_[level].size() >= kCapacity) compact(level);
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
  std::vector<double>& values = levels_[level];
  std::sort(values.begin(), values.end());
  // An odd value out stays (the largest), so that the weight moved up is exactly what left.
  const size_t paired = values.size() & ~size_t{1};
  if (coins_left_ == 0) {
    coin_bits_ = next_random();
    coins_left_ = 64;
  }
  const size_t offset = coin_bits_ & 1;
  coin_bits_ >>= 1;
  --coins_left_;
  std::vector<double> up;
  up.reserve(paired / 2);
  for (size_t i = offset; i < paired; i += 2) up.push_back(values[i]);
  values.erase(values.begin(), values.begin() + static_cast<ptrdiff_t>(paired));
  for (double v : up) insert(level + 1, v);
}

void QuantileSketch::merge(QuantileSketch&& other) {
  if (other.count_ == 0) return;
  if (count_ == 0 || other.min_ < min_) min_ = other.min_;
  if (count_ == 0 || other.max_ > max_) max_ = other.max_;
  count_ += other.count_;
  compacted_ = compacted_ || other.compacted_;
  weighted_.clear();
  if (exact() && other.exact() && exact_.size() + other.exact_.size() <= exact_values_) {
    exact_.insert(exact_.end(), other.exact_.begin(), other.exact_.end());
    sorted_ = false;
    return;
  }
  if (exact()) to_sketch();
  if (other.exact()) {
    for (double v : other.exact_) insert(0, v);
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
  for (size_t h = 0; h < levels_.size(); ++h) {
    for (double v : levels_[h]) weighted_.push_back(Weighted{v, uint64_t{1} << h});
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
  if (exact()) {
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
  if (exact()) {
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
