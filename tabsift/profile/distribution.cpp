// Distribution: percentile figures, numeric bins (round widths or log scale) and calendar bins.
#include "tabsift/profile/distribution.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tabsift {
namespace {

namespace columnar = platform::columnar;
using columnar::TypeId;

// Each fraction goes to QuantileSketch::quantile as it stands, and the list order is the order in
// which describe_distribution shows the figures.
constexpr std::array<std::pair<double, const char*>, 7> kPercentiles = {{
    {0.01, "p1"}, {0.05, "p5"}, {0.25, "p25"}, {0.50, "Median"}, {0.75, "p75"}, {0.95, "p95"},
    {0.99, "p99"},
}};
// A round bin width is chosen from (p99 - p1) / kWidthDivisor; with steps of at most twice the
// ratio that leaves 19 to 39 bins.
constexpr double kWidthDivisor = 38;
// The bins have equal ratios. As the log scale needs a ratio above 1000, each bin's upper edge is
// at least 10^(3/30), about 1.26 times, its lower one.
constexpr size_t kLogBins = 30;
// Beyond this ratio of the 99th to the 1st percentile (every value positive) the bins are on a
// log scale: the bulk of the values, not one extreme, decides.
constexpr double kLogRatio = 1000;

// C++ division cuts toward zero, which would put moments just before the epoch into day 0. For -1
// and 86400 the quotient is 0 with remainder -1, so the signs differ and the result is -1. `b`
// must not be 0.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 and the proleptic Gregorian calendar, both ways.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, so that a leap day falls at
  // the very end of the shifted year and moves no other month.
  y -= m <= 2;
  // The calendar repeats every 400 years (146097 days). The floored division keeps `yoe` within 0
  // to 399 for negative years too.
  const int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March = 0 here, and (153 * month + 2) / 5 gives the days before each: 0 for
  // March, 31 for April, 61 for May. For m > 2 the -3 wraps in unsigned arithmetic and still comes
  // out right.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 gives
  // 584388 and doe is 135080, whose sum less 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The year may be 0 or negative; month counts from 1 to 12 and day from 1.
struct Civil {
  int64_t year;
  unsigned month, day;
};

// Inverse of days_from_civil: it moves the origin to 0000-03-01, then peels off the 400-year era,
// the year in it, and the month and day of the year that starts in March.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days, so that dividing by 365 gives the year. The last term
  // matters only on the era's final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where
  // 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the year before, so they get their year back here.
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Only meaningful for a timestamp type; the callers deal with Date32, whose keys are days, before
// they ask.
int64_t ticks_per_second(const columnar::DataType& type) {
  switch (type.unit) {
    case columnar::TimeUnit::Second: return 1;
    case columnar::TimeUnit::Milli: return 1'000;
    case columnar::TimeUnit::Micro: return 1'000'000;
    case columnar::TimeUnit::Nano: return 1'000'000'000;
  }
  return 1;
}

// Years past 9999 take more than four digits, so the text is not always ten characters long.
std::string date_text(int64_t days) {
  const Civil c = civil_from_days(days);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

// Seconds since the epoch as "YYYY-MM-DD HH:MM:SS", cut to `chars` characters.
std::string instant_text(int64_t seconds, size_t chars = 19) {
  // Floored, so that `in_day` stays within 0 to 86399 before the epoch as well: second -1 is day
  // -1 with 86399 left, shown as 1969-12-31 23:59:59.
  const int64_t days = floor_div(seconds, 86400);
  const int64_t in_day = seconds - days * 86400;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  std::string text = date_text(days) + buf;
  // With a four-digit year, 19 characters keep the seconds and 16 end at the minutes.
  text.resize(std::min(text.size(), chars));
  return text;
}

// The bound lies just inside the int64 range (about 9.223e18), since converting a double beyond
// that range to an integer has no defined result.
double clamp_to_int64(double v) {
  return std::clamp(v, -9.2e18, 9.2e18);
}

// Rounds to the nearest integer, halves away from zero; values beyond the clamp show the bound
// instead.
std::string int_text(double v) {
  return std::to_string(static_cast<long long>(std::llround(clamp_to_int64(v))));
}

// `span` is a difference of two keys: days for dates, ticks for timestamps. Timestamps use the
// largest unit that the span fills at least once, so 5400 seconds read "1.5 hours".
std::string span_text(const columnar::DataType& type, double span) {
  char buf[64];
  if (type.id == TypeId::Date32) {
    const auto days = static_cast<long long>(std::llround(span));
    return std::to_string(days) + (days == 1 ? " day" : " days");
  }
  const double s = span / static_cast<double>(ticks_per_second(type));
  if (s >= 86400) {
    std::snprintf(buf, sizeof buf, "%.1f days", s / 86400);
  } else if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%.1f hours", s / 3600);
  } else if (s >= 60) {
    std::snprintf(buf, sizeof buf, "%.1f minutes", s / 60);
  } else {
    std::snprintf(buf, sizeof buf, "%.3f seconds", s);
  }
  return buf;
}

// A bin of [low, high) (bounds optional) with its count from the sketch.
HistogramBin make_bin(const QuantileSketch& values, const columnar::TypePtr& type,
                      std::optional<double> low, std::optional<double> high, std::string label) {
  HistogramBin bin;
  bin.range.type = type;
  bin.range.low = low;
  bin.range.low_inclusive = true;
  bin.range.high = high;
  bin.range.high_inclusive = false;
  bin.range.label = std::move(label);
  // Both ranks leave out the bound itself, which matches the half-open range: a value equal to an
  // edge counts only in the bin that starts there. A missing bound stands for all values on that
  // side.
  const uint64_t below_high = high ? values.rank(*high, false) : values.count();
  const uint64_t below_low = low ? values.rank(*low, false) : 0;
  // The counts are unsigned, so a lower rank that came out larger would wrap to a huge number; the
  // bin counts 0 instead.
  bin.count = below_high > below_low ? below_high - below_low : 0;
  return bin;
}

// Bins between consecutive edges, with the open bins at the ends when values lie beyond.
Histogram bins_from_edges(const QuantileSketch& values, const columnar::TypePtr& type,
                          const std::vector<double>& edges,
                          const std::vector<std::string>& labels, const std::string& below,
                          const std::string& above) {
  // Needs at least one edge, in ascending order, and one label for each pair of neighbouring
  // edges. The edges usually span only the 1st to 99th percentile, so the open bins hold the
  // tails.
  Histogram h;
  h.estimated = !values.exact_counts();
  if (values.minimum() < edges.front()) {
    h.bins.push_back(make_bin(values, type, std::nullopt, edges.front(), below));
  }
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    h.bins.push_back(make_bin(values, type, edges[i], edges[i + 1], labels[i]));
  }
  // An equal maximum counts as beyond, because the last closed bin excludes its upper edge.
  if (values.maximum() >= edges.back()) {
    h.bins.push_back(make_bin(values, type, edges.back(), std::nullopt, above));
  }
  return h;
}

// The smallest of 1, 2, 2.5, 5 times a power of ten that is at least `raw`.
double round_width(double raw, int& decimals) {
  // `raw` must be above 0 for the logarithm. If none of the candidates reaches it, the width is
  // the next power of ten: 6.5 exceeds 5 and becomes 10.
  const double exponent = std::floor(std::log10(raw));
  const double scale = std::pow(10.0, exponent);
  double m = 10;
  for (double candidate : {1.0, 2.0, 2.5, 5.0}) {
    // The small tolerance keeps a rounding error in `raw` from pushing an exact fit, such as 2, up
    // to the next width.
    if (candidate * scale >= raw * (1 - 1e-12)) {
      m = candidate;
      break;
    }
  }
  // A 2.5 step needs one more decimal than its power of ten: 0.025 has exponent -2 and takes 3
  // decimals, while 25 takes none.
  decimals = std::max(0, -static_cast<int>(exponent) + (m == 2.5 ? 1 : 0));
  return m * scale;
}

std::string fixed_text(double v, int decimals) {
  char buf[64];
  // Comparing with 0 also catches negative zero, which would otherwise print with a minus sign.
  std::snprintf(buf, sizeof buf, "%.*f", std::min(decimals, 12), v == 0 ? 0.0 : v);
  return buf;
}

std::string short_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// The bins are laid over the 1st to 99th percentile, so that a few extreme values do not squeeze
// the rest into one bin. `integers` asks for whole widths and inclusive labels, and `unit` is only
// added to the heading.
std::optional<Histogram> numeric_histogram(const QuantileSketch& values,
                                           const columnar::TypePtr& type, bool integers,
                                           const std::string& unit) {
  if (values.count() == 0) return std::nullopt;
  const double lo = values.quantile(0.01);
  const double hi = values.quantile(0.99);
  std::vector<double> edges;
  std::vector<std::string> labels;
  std::string below, above;
  bool log_scale = false;
  // The minimum is tested as well as the percentile, so a single zero or negative value keeps the
  // linear scale. With all values positive, percentiles 1 and 5000 switch to the log scale.
  if (values.minimum() > 0 && lo > 0 && hi / lo > kLogRatio) {
    log_scale = true;
    const double a = std::log10(lo), b = std::log10(hi);
    for (size_t i = 0; i < kLogBins; ++i) {
      // The first edge is `lo` itself, since going through log10 and pow could land slightly
      // beside it.
      edges.push_back(i == 0 ? lo : std::pow(10.0, a + (b - a) * static_cast<double>(i) / kLogBins));
    }
    // Bins exclude their upper edge, so the last one is set one double above `hi` to keep values
    // equal to `hi` in the closed bins.
    edges.push_back(std::nextafter(hi, std::numeric_limits<double>::infinity()));
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
      // The last label shows `hi` and not the nudged edge.
      labels.push_back(short_text(edges[i]) + " – " +
                       short_text(i + 2 == edges.size() ? hi : edges[i + 1]));
    }
    below = "< " + short_text(lo);
    above = "> " + short_text(hi);
  } else if (!integers && lo == hi) {
    // When the bulk is one floating-point value, a range one double wide holds exactly that value
    // and the rest goes to the open bins. Integers need no such case: their narrowest bin, width
    // 1, already does this.
    edges = {lo, std::nextafter(lo, std::numeric_limits<double>::infinity())};
    labels = {value_text(*type, lo)};
    below = "< " + value_text(*type, lo);
    above = "> " + value_text(*type, lo);
  } else {
    int decimals = 0;
    // Only integers can get here with `hi` equal to `lo`; a width of 1 then avoids taking the
    // logarithm of 0.
    double width = hi > lo ? round_width((hi - lo) / kWidthDivisor, decimals) : 1;
    if (integers) {
      // Integer edges must be whole numbers, so 2.5 becomes 3 and anything below 1 becomes 1.
      width = std::max(1.0, std::ceil(width));
      decimals = 0;
    }
    // Edges are multiples of the width, not offsets from `lo`. Integers from 3 to 250 give 247 /
    // 38 = 6.5, so width 10, first 0 and last 25: 26 bins with edges from 0 to 260.
    const double first = std::floor(lo / width), last = std::floor(hi / width);
    const auto n = static_cast<size_t>(last - first) + 1;
    // Each edge is multiplied out afresh, so rounding errors do not add up along the bins. There
    // is one more edge than bins.
    for (size_t i = 0; i <= n; ++i) edges.push_back((first + static_cast<double>(i)) * width);
    for (size_t i = 0; i < n; ++i) {
      if (integers) {
        // Integer labels name the last value inside the bin, so [10, 20) reads as 10 to 19, and a
        // bin of width 1 shows just its number.
        labels.push_back(width == 1 ? int_text(edges[i])
                                    : int_text(edges[i]) + " – " + int_text(edges[i + 1] - 1));
      } else {
        labels.push_back(fixed_text(edges[i], decimals) + " – " + fixed_text(edges[i + 1], decimals));
      }
    }
    const std::string first_text = integers ? int_text(edges.front()) : fixed_text(edges.front(), decimals);
    const std::string last_text = integers ? int_text(edges.back()) : fixed_text(edges.back(), decimals);
    below = "< " + first_text;
    above = "≥ " + last_text;
  }
  Histogram h = bins_from_edges(values, type, edges, labels, below, above);
  h.heading = std::string("Histogram") + unit + (log_scale ? " (log scale)" : "");
  return h;
}

// --- Calendar bins -----------------------------------------------------------------------------

enum class Calendar { Second, Day, Week, Month, Year };

// `count` is in units of `unit`; steps below a day, minutes and hours included, are given in
// seconds. `name` completes the histogram's heading.
struct CalendarStep {
  Calendar unit;
  int64_t count;
  const char* name;
};

// The order from finest to coarsest matters: calendar_histogram takes the first step that fits, so
// a step out of place would hide a finer one.
constexpr CalendarStep kCalendarSteps[] = {
    {Calendar::Second, 1, "second"},        {Calendar::Second, 5, "5 seconds"},
    {Calendar::Second, 15, "15 seconds"},   {Calendar::Second, 30, "30 seconds"},
    {Calendar::Second, 60, "minute"},       {Calendar::Second, 300, "5 minutes"},
    {Calendar::Second, 900, "15 minutes"},  {Calendar::Second, 1800, "30 minutes"},
    {Calendar::Second, 3600, "hour"},       {Calendar::Second, 3 * 3600, "3 hours"},
    {Calendar::Second, 6 * 3600, "6 hours"}, {Calendar::Second, 12 * 3600, "12 hours"},
    {Calendar::Day, 1, "day"},              {Calendar::Day, 2, "2 days"},
    {Calendar::Week, 1, "week"},            {Calendar::Month, 1, "month"},
    {Calendar::Month, 3, "quarter"},        {Calendar::Month, 6, "half year"},
    {Calendar::Year, 1, "year"},            {Calendar::Year, 2, "2 years"},
    {Calendar::Year, 5, "5 years"},         {Calendar::Year, 10, "decade"},
    {Calendar::Year, 20, "20 years"},       {Calendar::Year, 50, "50 years"},
    {Calendar::Year, 100, "century"},       {Calendar::Year, 1000, "1000 years"},
    {Calendar::Year, 10000, "10000 years"}, {Calendar::Year, 1000000, "million years"},
};

// The boundary of `step` at or before `day` (days since the epoch; sub-day steps work in
// seconds and never reach here).
int64_t calendar_floor(const CalendarStep& step, int64_t day) {
  switch (step.unit) {
    case Calendar::Day:
      // Multi-day bins are counted from the epoch and not from the data's first day, so the same
      // dates fall into the same bins in any column.
      return floor_div(day, step.count) * step.count;
    case Calendar::Week:
      // Adding 7 keeps the remainder from going negative before the epoch. Day 0 gives (0 + 7 + 4
      // - 1) % 7 = 3, which leads back to Monday 1969-12-29.
      return day - ((day % 7 + 7 + 4 - 1) % 7);  // back to Monday (1970-01-01 was a Thursday)
    case Calendar::Month: {
      const Civil c = civil_from_days(day);
      // Months are numbered through from year 0, so quarters and half years start with the year.
      // August 2024 is 24295, floored to 24294 for a quarter, which is July 2024.
      const int64_t index = floor_div(c.year * 12 + (c.month - 1), step.count) * step.count;
      return days_from_civil(floor_div(index, 12), static_cast<unsigned>(index - floor_div(index, 12) * 12) + 1, 1);
    }
    case Calendar::Year: {
      const Civil c = civil_from_days(day);
      // Years are floored to multiples of the step: 1987 falls in the decade starting in 1980.
      return days_from_civil(floor_div(c.year, step.count) * step.count, 1, 1);
    }
    case Calendar::Second:
      break;
  }
  return day;
}

// Expects a boundary that calendar_floor or this function returned; from any other day the month
// and year steps would still jump to the first of a month or year. The result is always later than
// `day`, which the walk in calendar_histogram relies on.
int64_t calendar_next(const CalendarStep& step, int64_t day) {
  switch (step.unit) {
    case Calendar::Day: return day + step.count;
    case Calendar::Week: return day + 7;
    case Calendar::Month: {
      const Civil c = civil_from_days(day);
      // Working on the running month number carries into the next year by itself: October 2023
      // plus 3 is 24288, which is January 2024.
      const int64_t index = c.year * 12 + (c.month - 1) + step.count;
      return days_from_civil(floor_div(index, 12), static_cast<unsigned>(index - floor_div(index, 12) * 12) + 1, 1);
    }
    case Calendar::Year: return days_from_civil(civil_from_days(day).year + step.count, 1, 1);
    case Calendar::Second: break;
  }
  return day + 1;
}

// The bin starting at `start` (seconds since the epoch) in calendar words.
std::string calendar_label(const CalendarStep& step, int64_t start) {
  const int64_t day = floor_div(start, 86400);
  const Civil c = civil_from_days(day);
  char buf[64];
  switch (step.unit) {
    case Calendar::Second:
      // Seconds appear only for steps shorter than a minute; longer ones start on a full minute.
      return instant_text(start, step.count < 60 ? 19 : step.count < 3600 ? 16 : 16);
    case Calendar::Day:
      return date_text(day);
    case Calendar::Week:
      return "week of " + date_text(day);
    case Calendar::Month:
      if (step.count == 3) {
        // The bin starts in the first month of its quarter or half, so July gives (7 + 2) / 3 = 3
        // for Q3 and, below, (7 + 5) / 6 = 2 for H2.
        std::snprintf(buf, sizeof buf, "%lld Q%u", static_cast<long long>(c.year), (c.month + 2) / 3);
      } else if (step.count == 6) {
        std::snprintf(buf, sizeof buf, "%lld H%u", static_cast<long long>(c.year), (c.month + 5) / 6);
      } else {
        std::snprintf(buf, sizeof buf, "%04lld-%02u", static_cast<long long>(c.year), c.month);
      }
      return buf;
    case Calendar::Year:
      if (step.count == 1) return std::to_string(c.year);
      // The range names its last year inclusively: a decade from 1980 reads as 1980 to 1989.
      return std::to_string(c.year) + " – " + std::to_string(c.year + step.count - 1);
  }
  return {};
}

// Converts the 1st and 99th percentiles to seconds, tries the calendar steps until one needs no
// more than kMaxBins bins, and converts the boundaries back to keys, because the sketch's ranks
// and the bins' ranges are in the column's own units.
std::optional<Histogram> calendar_histogram(const QuantileSketch& values,
                                            const columnar::TypePtr& type) {
  if (values.count() == 0) return std::nullopt;
  const bool dates = type->id == TypeId::Date32;
  // Keys to seconds and back: days for dates, ticks of the unit for timestamps.
  const int64_t per_second = dates ? 1 : ticks_per_second(*type);
  auto to_seconds = [&](double key) {
    // Floors twice, to a whole key and then to a whole second, so fractions before the epoch go to
    // the earlier second: -1 millisecond belongs to second -1.
    const auto k = static_cast<int64_t>(std::floor(clamp_to_int64(key)));
    return dates ? k * 86400 : floor_div(k, per_second);
  };
  auto to_key = [&](int64_t seconds) {
    return dates ? static_cast<double>(floor_div(seconds, 86400))
                 : static_cast<double>(seconds) * static_cast<double>(per_second);
  };
  const int64_t lo = to_seconds(values.quantile(0.01));
  const int64_t hi = to_seconds(values.quantile(0.99));
  // Seconds in range of the arithmetic below: timestamps stay within ±292 years of the epoch in
  // nanoseconds; dates may reach millions of years, which only year steps bin.
  std::vector<int64_t> starts;
  const CalendarStep* chosen = nullptr;
  for (const CalendarStep& step : kCalendarSteps) {
    // Dates have no time of day, so bins shorter than a day would only split them into empty ones.
    if (dates && step.unit == Calendar::Second) continue;
    // Drops the boundaries left by a finer step that did not fit.
    starts.clear();
    if (step.unit == Calendar::Second) {
      const int64_t first = floor_div(lo, step.count) * step.count;
      const int64_t n = floor_div(hi, step.count) - floor_div(lo, step.count) + 1;
      // The number of bins is worked out before any is stored, since one-second steps over a span
      // of years would otherwise fill a huge list.
      if (n > static_cast<int64_t>(kMaxBins)) continue;
      // Runs to n inclusive: the extra start closes the last bin.
      for (int64_t i = 0; i <= n; ++i) starts.push_back(first + i * step.count);
    } else {
      int64_t day = calendar_floor(step, floor_div(lo, 86400));
      const int64_t last_day = floor_div(hi, 86400);
      bool fits = true;
      // Months and years differ in length, so their boundaries are found by walking instead of
      // dividing.
      while (day <= last_day) {
        starts.push_back(day * 86400);
        // Stops the walk as soon as the step is known to be too fine, which bounds the work for
        // long spans.
        if (starts.size() > kMaxBins) {
          fits = false;
          break;
        }
        day = calendar_next(step, day);
      }
      if (!fits && &step != &kCalendarSteps[std::size(kCalendarSteps) - 1]) continue;
      starts.push_back(day * 86400);
    }
    chosen = &step;
    break;
  }
  if (!chosen) return std::nullopt;
  std::vector<double> edges;
  std::vector<std::string> labels;
  for (size_t i = 0; i < starts.size(); ++i) {
    edges.push_back(to_key(starts[i]));
    // The last start only closes the bin before it, so it gets an edge but no label, as
    // bins_from_edges expects.
    if (i + 1 < starts.size()) labels.push_back(calendar_label(*chosen, starts[i]));
  }
  Histogram h = bins_from_edges(values, type, edges, labels,
                                "before " + calendar_label(*chosen, starts.front()),
                                "from " + calendar_label(*chosen, starts.back()));
  h.heading = std::string("Histogram by ") + chosen->name;
  return h;
}

}  // namespace

// Works out the group's mean first, then the squared deviations from it, and merges the result as
// if it were another column part. Deviations from a nearby mean lose far less precision than a
// running sum of squares of large values.
void Moments::add(std::span<const double> values) {
  if (values.empty()) return;
  // Four running sums in each pass: the additions overlap instead of waiting on each other.
  const size_t n = values.size();
  double sums[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (size_t j = 0; j < 4; ++j) sums[j] += values[i + j];
  }
  // The up to three values left over go into the first sum; with five values, the fifth does.
  for (; i < n; ++i) sums[0] += values[i];
  const double group_mean = ((sums[0] + sums[1]) + (sums[2] + sums[3])) / static_cast<double>(n);
  double squares[4] = {0, 0, 0, 0};
  for (i = 0; i + 4 <= n; i += 4) {
    for (size_t j = 0; j < 4; ++j) {
      const double d = values[i + j] - group_mean;
      squares[j] += d * d;
    }
  }
  for (; i < n; ++i) {
    const double d = values[i] - group_mean;
    squares[0] += d * d;
  }
  merge(Moments{n, group_mean, (squares[0] + squares[1]) + (squares[2] + squares[3])});
}

// Combines two sets without their values. With count 2, mean 2, m2 2 (values 1 and 3) and the
// single value 5, delta is 3, the mean becomes 2 + 3 * 1 / 3 = 3 and m2 becomes 2 + 9 * 2 * 1 / 3
// = 8.
void Moments::merge(const Moments& other) {
  // Returning here also avoids dividing 0 by 0 when both sides are empty.
  if (other.count == 0) return;
  if (count == 0) {
    *this = other;
    return;
  }
  const double n = static_cast<double>(count) + static_cast<double>(other.count);
  const double delta = other.mean - mean;
  mean += delta * static_cast<double>(other.count) / n;
  m2 += other.m2 + delta * delta * static_cast<double>(count) * static_cast<double>(other.count) / n;
  // The count must change last, since the line for m2 needs the old one; likewise delta is taken
  // before the mean moves.
  count += other.count;
}

// The sample deviation, which divides by count - 1 and so needs two values. For 1, 3 and 5, m2 is
// 8, and the square root of 8 / 2 is 2.
std::optional<double> Moments::standard_deviation() const {
  if (count < 2) return std::nullopt;
  return std::sqrt(std::max(0.0, m2 / static_cast<double>(count - 1)));
}

std::string value_text(const columnar::DataType& type, double value) {
  switch (type.id) {
    case TypeId::Int64:
      return int_text(value);
    case TypeId::Date32:
      // A percentile that falls between two days shows the earlier one.
      return date_text(static_cast<int64_t>(std::floor(clamp_to_int64(value))));
    case TypeId::Timestamp: {
      const int64_t per_second = ticks_per_second(type);
      // A double carries about 16 digits: nanoseconds of today's instants only to some hundred
      // nanoseconds. The ticks are rounded to the power of ten the double resolves, so that no
      // digit is shown that the value does not hold.
      const double clamped = clamp_to_int64(value);
      // The gap to the next double is the finest difference the value can hold. For nanoseconds
      // around 1.7e18 it is 256, so the step grows to 1000 and the text ends at microseconds.
      const double resolution = std::nextafter(std::abs(clamped), INFINITY) - std::abs(clamped);
      int64_t step = 1;
      while (static_cast<double>(step) < resolution && step < per_second) step *= 10;
      const auto ticks = static_cast<int64_t>(std::llround(clamped / static_cast<double>(step))) * step;
      const int64_t seconds = floor_div(ticks, per_second);
      std::string text = instant_text(seconds);
      if (const int64_t fraction = ticks - seconds * per_second; fraction != 0) {
        // Adding a whole second puts a 1 in front, which keeps the leading zeros until substr
        // drops it: 50 milliseconds become 1050, then 050, and after trimming the text ends in
        // .05.
        std::string digits = std::to_string(fraction + per_second).substr(1);
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        text += "." + digits;
      }
      // A zoned column's keys are the clock times its cells show in that zone.
      if (type.timezone) text += " " + *type.timezone;
      return text;
    }
    default: {
      char buf[64];
      // Without a precision, to_chars writes the shortest digits that read back as the same
      // double. It adds no terminating zero, hence the length from `done.ptr`.
      const auto done = std::to_chars(buf, buf + sizeof buf, value);
      return std::string(buf, done.ptr);
    }
  }
}

// Integers and floats share the numeric bins, dates and timestamps the calendar ones. Other types,
// and an empty sketch, give no histogram.
std::optional<Histogram> make_histogram(const QuantileSketch& values,
                                        const columnar::TypePtr& type) {
  switch (type->id) {
    case TypeId::Int64:
      return numeric_histogram(values, type, true, "");
    case TypeId::Float64:
      return numeric_histogram(values, type, false, "");
    case TypeId::Date32:
    case TypeId::Timestamp:
      return calendar_histogram(values, type);
    default:
      return std::nullopt;
  }
}

std::optional<Histogram> make_length_histogram(const QuantileSketch& lengths) {
  auto h = numeric_histogram(lengths, columnar::make_type(TypeId::Int64), true, " of lengths (characters)");
  // The bins' ranges hold lengths and not cell values, so they cannot serve as a filter on the
  // column.
  if (h) h->filterable = false;
  return h;
}

Distribution describe_distribution(const QuantileSketch& values, const columnar::TypePtr& type,
                                   const Moments& moments) {
  Distribution d;
  const TypeId id = type->id;
  const bool instants = id == TypeId::Date32 || id == TypeId::Timestamp;
  // For an empty sketch or a type without a numeric key, the result stays empty, with neither
  // percentiles nor histogram.
  if (values.count() == 0 || (id != TypeId::Int64 && id != TypeId::Float64 && !instants)) return d;
  const bool estimated = !values.exact_counts();
  for (const auto& [q, label] : kPercentiles) {
    d.percentiles.push_back({label, value_text(*type, values.quantile(q)), estimated});
  }
  if (instants) {
    // The span uses the true ends and not percentiles, so it is not marked as estimated even where
    // the percentiles are. The moments are read only for numbers, and fewer than two values give
    // no deviation.
    d.figures.push_back({"Span", span_text(*type, values.maximum() - values.minimum()), false});
  } else if (auto sd = moments.standard_deviation()) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6g", *sd);
    d.figures.push_back({"Std deviation", buf, false});
  }
  d.histogram = make_histogram(values, type);
  return d;
}

}  // namespace tabsift
