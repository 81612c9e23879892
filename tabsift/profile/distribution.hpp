// The shape of a column's values for the column summary: quantile figures (numbers, or instants
// for dates and timestamps) and a histogram binned from a QuantileSketch.
//
// Numbers get equal-width bins of a round width between the 1st and 99th percentiles (about 20
// to 40 of them), with the values beyond those percentiles counted in an open bin at each end; on a
// log scale (30 bins) when every value is positive and the 99th percentile exceeds the 1st by
// more than three orders of magnitude. Dates and timestamps get calendar bins (seconds up to
// years) whose size the span between the two percentiles chooses. Every bin is a ValueRange, so
// filtering on it keeps the rows the exact histogram counted; past the sketch's exact bound the
// counts are the sketch's estimates.
//
//   Distribution d = describe_distribution(sketch, type, moments);
//   for (const HistogramBin& bin : d.histogram->bins) draw(bin.label, bin.count);
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/columnar/types.hpp"
#include "tabsift/profile/quantile_sketch.hpp"
#include "tabsift/table/value_range.hpp"

namespace tabsift {

// Most bins between the 1st and 99th percentiles, outlier bins aside.
inline constexpr size_t kMaxBins = 40;

struct HistogramBin {
  ValueRange range;  // its label names the bin
  uint64_t count = 0;
  bool operator==(const HistogramBin& other) const {
    return range.label == other.range.label && range.low == other.range.low &&
           range.high == other.range.high && count == other.count;
  }
};

struct Histogram {
  std::string heading;  // what the bins are: "Histogram (log scale)", "Histogram by month"
  std::vector<HistogramBin> bins;
  bool estimated = false;  // counts from the sketch
  bool filterable = true;  // bins are ranges of the column's own values
  bool operator==(const Histogram&) const = default;
};

struct DistributionFigure {
  std::string label;  // "p25", "Median", "Std deviation", "Span"
  std::string text;
  bool estimated = false;
  bool operator==(const DistributionFigure&) const = default;
};

struct Distribution {
  std::vector<DistributionFigure> percentiles;  // p1 to p99, between the minimum and maximum
  std::vector<DistributionFigure> figures;      // after the mean: spread or span
  std::optional<Histogram> histogram;
  bool operator==(const Distribution&) const = default;
};

// Running count, mean and sum of squared deviations (Welford), merged by Chan's rule.
struct Moments {
  uint64_t count = 0;
  double mean = 0;  // Welford's updates keep double accurate; long double would slow the scan
  double m2 = 0;
  void add(double v) {
    ++count;
    const double delta = v - mean;
    mean += delta / static_cast<double>(count);
    m2 += delta * (v - mean);
  }
  // The values as one group: its mean and squared deviations in two passes, merged as merge()
  // does (the same figures as adding them one by one, up to the last bits).
  void add(std::span<const double> values);
  void merge(const Moments& other);
  std::optional<double> standard_deviation() const;  // the sample's (n - 1)
};

// A value of the column's type as the page writes it: integers whole, floats in their shortest
// exact form, dates as YYYY-MM-DD, timestamps as YYYY-MM-DD HH:MM:SS with the fraction shown
// only when there is one.
std::string value_text(const platform::columnar::DataType& type, double value);

// Percentiles, mean and standard deviation (numbers) or the span (dates, timestamps), and the
// histogram. Empty for other types or an empty sketch.
Distribution describe_distribution(const QuantileSketch& values,
                                   const platform::columnar::TypePtr& type, const Moments& moments);

// The histogram alone: numeric bins for integers and floats (and text lengths, which are given
// as integers and labelled as characters), calendar bins for dates and timestamps.
std::optional<Histogram> make_histogram(const QuantileSketch& values,
                                        const platform::columnar::TypePtr& type);
std::optional<Histogram> make_length_histogram(const QuantileSketch& lengths);

}  // namespace tabsift
