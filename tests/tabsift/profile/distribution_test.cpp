// Distribution: value texts per type, numeric bins (round widths, integers, log scale, outlier
// bins), calendar bins chosen by the span, the percentile figures, and that every bin's range
// keeps exactly the values the exact histogram counted in it.
#include "tabsift/profile/distribution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "platform/columnar/csv_columns/value_parse.hpp"

namespace tabsift {
namespace {

namespace columnar = platform::columnar;
using columnar::TypeId;

struct Binned {
  std::string label;
  uint64_t count;
  bool operator==(const Binned&) const = default;
};

std::vector<Binned> binned(const Histogram& h) {
  std::vector<Binned> out;
  for (const HistogramBin& b : h.bins) out.push_back({b.range.label, b.count});
  return out;
}

// Builds the sketch from field texts as the profile does, and checks each bin's range against
// the fields: the filter on a bin keeps what the bin counted, and the bins cover every value.
Histogram histogram_of(const columnar::TypePtr& type, const std::vector<std::string>& fields) {
  QuantileSketch s;
  for (const std::string& f : fields) {
    if (auto k = value_key(*type, f)) s.add(*k);
  }
  std::optional<Histogram> h = make_histogram(s, type);
  EXPECT_TRUE(h.has_value());
  if (!h) return {};
  uint64_t total = 0;
  for (const HistogramBin& bin : h->bins) {
    uint64_t kept = 0;
    for (const std::string& f : fields) kept += bin.range.contains(f);
    EXPECT_EQ(kept, bin.count) << bin.range.label;
    total += bin.count;
  }
  EXPECT_EQ(total, s.count());
  EXPECT_FALSE(h->estimated);
  return *h;
}

TEST(DistributionTest, ValueTexts) {
  struct Case {
    columnar::TypePtr type;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {columnar::make_type(TypeId::Int64), -42, "-42"},
      {columnar::make_type(TypeId::Float64), 1234567.89, "1234567.89"},
      {columnar::make_type(TypeId::Float64), 0.1, "0.1"},
      {columnar::make_type(TypeId::Date32), 19787, "2024-03-05"},
      {columnar::make_type(TypeId::Date32), -1, "1969-12-31"},
      {columnar::make_timestamp(columnar::TimeUnit::Micro, std::nullopt), 1709647530250000.0,
       "2024-03-05 14:05:30.25"},
      {columnar::make_timestamp(columnar::TimeUnit::Second, std::nullopt), -1,
       "1969-12-31 23:59:59"},
      // Nanoseconds of today held by a double (to 256 ns here): shown to the microsecond.
      {columnar::make_timestamp(columnar::TimeUnit::Nano, std::nullopt), 954840077257068032.0,
       "2000-04-04 09:21:17.257068"},
      {columnar::make_timestamp(columnar::TimeUnit::Nano, std::nullopt), -954840077257068032.0,
       "1939-09-29 14:38:42.742932"},
      // Small enough to be exact: every nanosecond shown.
      {columnar::make_timestamp(columnar::TimeUnit::Nano, std::nullopt), 1000000123.0,
       "1970-01-01 00:00:01.000000123"},
      // A zoned column's keys are clock times in its zone: the zone is named.
      {columnar::make_timestamp(columnar::TimeUnit::Second, "Europe/Paris"), 3600,
       "1970-01-01 01:00:00 Europe/Paris"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(*c.type, c.value), c.text);
}

TEST(DistributionTest, IntegerBinsWithOutliers) {
  // 1..200, and one extreme value each side that must not squash the chart.
  std::vector<std::string> fields;
  for (int i = 1; i <= 200; ++i) fields.push_back(std::to_string(i));
  fields.push_back("-100000");
  fields.push_back("100000");
  const Histogram h = histogram_of(columnar::make_type(TypeId::Int64), fields);
  EXPECT_EQ(h.heading, "Histogram");
  // p1 = 2 and p99 = 199 (nearest ranks 3 and 200 of 202 values): width 10 from 0.
  ASSERT_EQ(h.bins.size(), 22u);
  EXPECT_EQ(binned(h).front(), (Binned{"< 0", 1}));
  EXPECT_EQ(binned(h)[1], (Binned{"0 – 9", 9}));
  EXPECT_EQ(binned(h)[2], (Binned{"10 – 19", 10}));
  EXPECT_EQ(binned(h)[20], (Binned{"190 – 199", 10}));
  EXPECT_EQ(binned(h).back(), (Binned{"≥ 200", 2}));
}

TEST(DistributionTest, SmallIntegerRangeHasOneBinPerValue) {
  std::vector<std::string> fields;
  for (int i = 0; i < 100; ++i) fields.push_back(std::to_string(i % 3 + 1));
  const Histogram h = histogram_of(columnar::make_type(TypeId::Int64), fields);
  EXPECT_EQ(binned(h), (std::vector<Binned>{{"1", 34}, {"2", 33}, {"3", 33}}));
}

TEST(DistributionTest, FloatBinsAreRoundAndBetweenTwentyAndForty) {
  std::vector<std::string> fields;
  for (int i = 0; i < 1000; ++i) fields.push_back(std::to_string(i * 0.37 + 5));
  const Histogram h = histogram_of(columnar::make_type(TypeId::Float64), fields);
  EXPECT_EQ(h.heading, "Histogram");
  size_t inner = 0;
  for (const HistogramBin& b : h.bins) inner += b.range.low && b.range.high;
  EXPECT_GE(inner, 20u);
  EXPECT_LE(inner, kMaxBins);
  // From 5 to 374.63: p1 and p99 give a width of 10 from 0, and nothing lies below 0.
  EXPECT_EQ(h.bins.front().range.label, "0 – 10");
  EXPECT_EQ(h.bins[1].range.label, "10 – 20");
}

TEST(DistributionTest, LogScaleWhenPositiveAndWide) {
  std::vector<std::string> fields;
  for (int i = 0; i <= 600; ++i) fields.push_back(std::to_string(std::pow(10.0, i / 100.0)));
  const Histogram h = histogram_of(columnar::make_type(TypeId::Float64), fields);
  EXPECT_EQ(h.heading, "Histogram (log scale)");
  // Equal widths in log10: the inner bins hold about the same counts.
  ASSERT_GE(h.bins.size(), 30u);
  EXPECT_EQ(h.bins[1].range.label, "1.15 – 1.8");
  for (size_t i = 2; i + 2 < h.bins.size(); ++i) EXPECT_NEAR(static_cast<double>(h.bins[i].count), 19.6, 2.0);
  // With a zero among them the scale stays linear.
  fields.push_back("0");
  EXPECT_EQ(histogram_of(columnar::make_type(TypeId::Float64), fields).heading, "Histogram");
}

TEST(DistributionTest, CalendarBinsChosenBySpan) {
  struct Case {
    const char* name;
    columnar::TypePtr type;
    std::vector<std::string> fields;
    const char* heading;
    const char* first_inner_label;
  };
  const auto date = columnar::make_type(TypeId::Date32);
  auto days = [&](int count, int step) {
    std::vector<std::string> out;
    for (int i = 0; i < count; i += step) out.push_back(value_text(*date, 19723 + i));  // from 2024-01-01
    return out;
  };
  auto hours = [](int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "2024-03-05 %02d:%02d:00.5", (8 + i / 60) % 24, i % 60);
      out.push_back(buf);
    }
    return out;
  };
  const auto micros = columnar::make_timestamp(columnar::TimeUnit::Micro, std::nullopt);
  const Case cases[] = {
      {"a month of days", date, days(30, 1), "Histogram by day", "2024-01-01"},
      {"a quarter of days", date, days(90, 1), "Histogram by week", "week of 2024-01-01"},
      {"two years", date, days(730, 1), "Histogram by month", "2024-01"},
      {"twenty years", date, days(7300, 5), "Histogram by half year", "2024 H1"},
      {"ten hours", micros, hours(600), "Histogram by 15 minutes", "2024-03-05 08:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Histogram h = histogram_of(c.type, c.fields);
    EXPECT_EQ(h.heading, c.heading);
    ASSERT_GE(h.bins.size(), 2u);
    const HistogramBin& first_inner = h.bins[0].range.low ? h.bins[0] : h.bins[1];
    EXPECT_EQ(first_inner.range.label, c.first_inner_label);
  }
}

TEST(DistributionTest, PercentileFiguresAndSpread) {
  QuantileSketch s;
  Moments m;
  for (int i = 1; i <= 100; ++i) {
    s.add(i);
    m.add(i);
  }
  const Distribution d = describe_distribution(s, columnar::make_type(TypeId::Int64), m);
  std::vector<std::string> texts;
  for (const DistributionFigure& f : d.percentiles) texts.push_back(f.label + "=" + f.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"p1=1", "p5=5", "p25=25", "Median=50", "p75=75",
                                             "p95=95", "p99=99"}));
  ASSERT_EQ(d.figures.size(), 1u);
  EXPECT_EQ(d.figures[0].label, "Std deviation");
  EXPECT_EQ(d.figures[0].text, "29.0115");  // sample standard deviation of 1..100

  QuantileSketch instants;
  for (int i = 0; i < 10; ++i) instants.add(19723 + i * 3);
  const Distribution dates = describe_distribution(instants, columnar::make_type(TypeId::Date32), {});
  ASSERT_EQ(dates.figures.size(), 1u);
  EXPECT_EQ(dates.figures[0].label, "Span");
  EXPECT_EQ(dates.figures[0].text, "27 days");
  EXPECT_EQ(dates.percentiles[3].text, "2024-01-13");
}

// Moments of parts merged, and of groups of values added at once (groups of one to a few
// hundred, odd sizes among them), are those of one pass.
TEST(DistributionTest, MomentsMergeAsOnePass) {
  Moments whole, a, b, grouped;
  std::vector<double> values;
  for (int i = 0; i < 1000; ++i) {
    const double v = 1e9 + (i * 37 % 101);  // a large mean over a small spread
    values.push_back(v);
    whole.add(v);
    (i < 400 ? a : b).add(v);
  }
  a.merge(b);
  for (size_t i = 0, group = 1; i < values.size(); i += group, group = group * 3 % 517) {
    group = std::min(group, values.size() - i);
    grouped.add(std::span<const double>(values.data() + i, group));
  }
  grouped.add(std::span<const double>());
  for (const Moments* m : {&a, &grouped}) {
    EXPECT_EQ(m->count, whole.count);
    EXPECT_NEAR(m->mean, whole.mean, 1e-6);
    EXPECT_NEAR(*m->standard_deviation(), *whole.standard_deviation(), 1e-9);
  }
  EXPECT_NEAR(*whole.standard_deviation(), 29.3, 0.5);
}

}  // namespace
}  // namespace tabsift
