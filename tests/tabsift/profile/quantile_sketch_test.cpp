// QuantileSketch: exact quantiles and ranks while the values fit, the sketch's rank error
// against the sorted truth on known distributions (fed whole, and in parts merged as the
// summary's parallel scan merges them), and the hand-over from exact to sketch on a merge.
#include "tabsift/profile/quantile_sketch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <vector>

namespace tabsift {
namespace {

// A lower exact bound reaches the sketch on inputs the sanitizers get through quickly.
constexpr size_t kExactBound = 20'000;

TEST(QuantileSketchTest, ExactWhileTheValuesFit) {
  std::vector<double> values;
  for (int i = 1; i <= 1000; ++i) values.push_back(i);
  std::shuffle(values.begin(), values.end(), std::mt19937_64(7));
  QuantileSketch whole, first, second;
  for (size_t i = 0; i < values.size(); ++i) {
    whole.add(values[i]);
    (i < 300 ? first : second).add(values[i]);
  }
  first.merge(std::move(second));
  for (const QuantileSketch* s : {&whole, &first}) {
    ASSERT_TRUE(s->exact());
    EXPECT_EQ(s->count(), 1000u);
    EXPECT_EQ(s->quantile(0), 1);
    EXPECT_EQ(s->quantile(0.01), 10);   // nearest rank: ceil(0.01 * 1000)
    EXPECT_EQ(s->quantile(0.5), 500);
    EXPECT_EQ(s->quantile(0.995), 995);
    EXPECT_EQ(s->quantile(1), 1000);
    EXPECT_EQ(s->rank(500, false), 499u);
    EXPECT_EQ(s->rank(500, true), 500u);
    EXPECT_EQ(s->rank(0.5, true), 0u);
    EXPECT_EQ(s->rank(1000.5, false), 1000u);
  }
  QuantileSketch repeats;
  for (int i = 0; i < 10; ++i) repeats.add(i < 9 ? 3 : 8);
  EXPECT_EQ(repeats.quantile(0.9), 3);
  EXPECT_EQ(repeats.quantile(0.91), 8);
  EXPECT_EQ(repeats.rank(3, true), 9u);
}

// The sketch's estimates against the sorted values: the true rank of each estimated quantile,
// and the estimated rank of values spread over the range, both within the stated bound.
void expect_within_bound(const QuantileSketch& sketch, std::vector<double> truth) {
  std::sort(truth.begin(), truth.end());
  const double n = static_cast<double>(truth.size());
  const double bound = QuantileSketch::kRankErrorBound * n;
  ASSERT_FALSE(sketch.exact());
  EXPECT_EQ(sketch.count(), truth.size());
  EXPECT_EQ(sketch.quantile(0), truth.front());
  EXPECT_EQ(sketch.quantile(1), truth.back());
  double worst = 0;
  for (int i = 1; i < 100; ++i) {
    const double q = i / 100.0;
    const double v = sketch.quantile(q);
    // Any rank the value holds among the sorted values counts as its true rank.
    const double low = static_cast<double>(std::lower_bound(truth.begin(), truth.end(), v) - truth.begin());
    const double high = static_cast<double>(std::upper_bound(truth.begin(), truth.end(), v) - truth.begin());
    const double target = q * n;
    const double error = target < low ? low - target : target > high ? target - high : 0;
    worst = std::max(worst, error);
    EXPECT_LE(error, bound) << "q " << q;
    const double x = truth[static_cast<size_t>(q * n)];
    const double estimated = static_cast<double>(sketch.rank(x, false));
    EXPECT_LE(std::abs(estimated - low), bound) << "rank of " << x;
  }
  // A sketch that kept only a few values would still pass a loose bound: the error seen on these
  // sizes is a fraction of it.
  EXPECT_LT(worst, bound / 2);
}

struct Distribution {
  const char* name;
  double (*draw)(std::mt19937_64&);
};

TEST(QuantileSketchTest, SketchRankErrorWithinItsBound) {
  const Distribution cases[] = {
      {"uniform", [](std::mt19937_64& g) { return std::uniform_real_distribution<double>(0, 1)(g); }},
      {"normal", [](std::mt19937_64& g) { return std::normal_distribution<double>(100, 15)(g); }},
      {"exponential", [](std::mt19937_64& g) { return std::exponential_distribution<double>(0.01)(g); }},
      {"few values", [](std::mt19937_64& g) { return std::floor(std::uniform_real_distribution<double>(0, 7)(g)); }},
      // Both signs over many magnitudes, zeros of both signs among them: the compactor's sort
      // orders the values by their bits.
      {"both signs", [](std::mt19937_64& g) {
         const double u = std::uniform_real_distribution<double>(-30, 30)(g);
         if (u > -0.3 && u < 0.3) return u < 0 ? -0.0 : 0.0;
         return (u < 0 ? -1 : 1) * std::exp(std::abs(u)) * (u - std::floor(u));
       }},
  };
  const size_t n = 400'000;
  for (const Distribution& d : cases) {
    SCOPED_TRACE(d.name);
    std::mt19937_64 g(42);
    std::vector<double> values(n);
    for (double& v : values) v = d.draw(g);
    QuantileSketch whole(kExactBound);
    for (double v : values) whole.add(v);
    expect_within_bound(whole, values);
    // Four parts, as the scan cuts a file, merged in order.
    std::vector<QuantileSketch> parts(4, QuantileSketch(kExactBound));
    for (size_t i = 0; i < n; ++i) parts[i * 4 / n].add(values[i]);
    for (size_t i = 1; i < parts.size(); ++i) parts[0].merge(std::move(parts[i]));
    expect_within_bound(parts[0], values);
  }
}

// Values given many at a time (runs of any length, empty ones too) leave the sketch as adding
// them one by one does: the same exact list, the same compactions with the same coins.
TEST(QuantileSketchTest, ManyAtOnceAsOneByOne) {
  std::mt19937_64 g(3);
  std::vector<double> values(150'000);
  for (double& v : values) v = std::floor(std::exponential_distribution<double>(1e-3)(g) * 100) / 100;
  for (const size_t exact_bound : {size_t{100}, kExactBound, QuantileSketch::kExactValues}) {
    SCOPED_TRACE(exact_bound);
    QuantileSketch one_by_one(exact_bound), many(exact_bound);
    for (double v : values) one_by_one.add(v);
    for (size_t i = 0; i < values.size();) {
      const size_t run = std::min<size_t>(values.size() - i, g() % 5 == 0 ? 0 : g() % 6000);
      many.add(std::span<const double>(values.data() + i, run));
      i += run;
    }
    EXPECT_EQ(many.exact(), one_by_one.exact());
    EXPECT_EQ(many.count(), one_by_one.count());
    EXPECT_EQ(many.minimum(), one_by_one.minimum());
    EXPECT_EQ(many.maximum(), one_by_one.maximum());
    for (int i = 0; i <= 1000; ++i) {
      const double q = i / 1000.0;
      ASSERT_EQ(many.quantile(q), one_by_one.quantile(q)) << "q " << q;
      const double x = values[static_cast<size_t>(i) * 149];
      ASSERT_EQ(many.rank(x, false), one_by_one.rank(x, false)) << "rank of " << x;
    }
  }
}

TEST(QuantileSketchTest, ExactPartsBecomeASketchWhenTheirUnionDoesNotFit) {
  const size_t half = kExactBound * 10 + 10;
  std::vector<double> values;
  QuantileSketch a(half), b(half);
  for (size_t i = 0; i < 2 * half; ++i) {
    const double v = static_cast<double>((i * 7919) % (2 * half));
    values.push_back(v);
    (i < half ? a : b).add(v);
  }
  ASSERT_TRUE(a.exact());
  ASSERT_TRUE(b.exact());
  a.merge(std::move(b));
  expect_within_bound(a, values);
}

// Counted values (a length and how many fields have it) go in with their weight: as one entry
// while they fit, then within the sketch's bound.
TEST(QuantileSketchTest, WeightedValues) {
  QuantileSketch small(kExactBound);
  small.add(3, 5);
  small.add(1, 2);
  ASSERT_TRUE(small.exact());
  EXPECT_EQ(small.count(), 7u);
  EXPECT_EQ(small.rank(3, false), 2u);
  EXPECT_EQ(small.quantile(0.5), 3);
  // Counted and plain values together, in parts merged as the scan merges them: every quantile
  // and rank as in the sorted list they stand for.
  QuantileSketch mixed(kExactBound), second(kExactBound);
  std::vector<double> truth;
  for (int length = 0; length < 300; ++length) {
    const uint64_t count = static_cast<uint64_t>((length * 7919) % 31 + 1);
    QuantileSketch& part = length % 3 == 0 ? second : mixed;
    if (length % 2 == 0) {
      part.add(-length, count);
    } else {
      for (uint64_t i = 0; i < count; ++i) part.add(-length);
    }
    truth.insert(truth.end(), count, -length);
  }
  mixed.merge(std::move(second));
  ASSERT_TRUE(mixed.exact());
  std::sort(truth.begin(), truth.end());
  ASSERT_EQ(mixed.count(), truth.size());
  for (size_t rank = 1; rank <= truth.size(); rank += 7) {
    const double q = static_cast<double>(rank) / static_cast<double>(truth.size());
    EXPECT_EQ(mixed.quantile(q), truth[rank - 1]) << "rank " << rank;
  }
  for (double x : {-299.5, -200.0, -150.0, -1.0, 0.0}) {
    const auto below = static_cast<uint64_t>(std::lower_bound(truth.begin(), truth.end(), x) - truth.begin());
    const auto at_most = static_cast<uint64_t>(std::upper_bound(truth.begin(), truth.end(), x) - truth.begin());
    EXPECT_EQ(mixed.rank(x, false), below) << x;
    EXPECT_EQ(mixed.rank(x, true), at_most) << x;
  }
  // Beyond the bound (a counted value takes the room of two) the sketch takes over.
  QuantileSketch large(kExactBound);
  truth.clear();
  for (int length = 0; length < static_cast<int>(kExactBound); ++length) {
    const uint64_t count = static_cast<uint64_t>((length * 7919) % 31 + 2);
    large.add(length, count);
    truth.insert(truth.end(), count, length);
  }
  expect_within_bound(large, truth);
  // Few distinct values, however heavy, are never compacted: their ranks stay exact, in the
  // sketch too.
  QuantileSketch lengths(4);
  for (int length = 1; length <= 5; ++length) lengths.add(length, 1'000'000);
  EXPECT_FALSE(lengths.exact());
  EXPECT_TRUE(lengths.exact_counts());
  EXPECT_EQ(lengths.rank(3, false), 2'000'000u);
  EXPECT_EQ(lengths.quantile(0.5), 3);
}

}  // namespace
}  // namespace tabsift
