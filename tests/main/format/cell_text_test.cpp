// The float rule at every magnitude, checked against the standard library's shortest digits;
// integers against the standard digits and dates against the era-based calendar; extreme
// timestamps in zones with daylight saving.
#include "src/main/format/cell_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "src/main/format/cell_formatter.hpp"
#include "tests/main/arrays.hpp"

namespace gridpeek {
namespace {

using namespace gridpeek::testing;
using platform::columnar::make_timestamp;
using platform::columnar::TimeUnit;

template <typename F>
std::string text_of(F v) {
  TextBuffer out;
  append_float(out, v);
  return std::string(out.view());
}

// An independent reading of the rule: the standard library's shortest scientific digits, with
// the point moved by string operations.
template <typename F>
std::string reference(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  std::string sign;
  if (s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  const size_t e = s.find('e');
  const int exponent = std::stoi(s.substr(e + 1));
  std::string digits = s.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  const int point = 1 + exponent;
  const int n = static_cast<int>(digits.size());
  if (point >= n) return sign + digits + std::string(static_cast<size_t>(point - n), '0');
  if (point <= 0) return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  return sign + digits.substr(0, static_cast<size_t>(point)) + "." +
         digits.substr(static_cast<size_t>(point));
}

TEST(FloatText, ShortestDigitsInPositionalFormAcrossTheRanges) {
  struct Case {
    double value;
    bool as_float;
    std::string text;
  };
  const Case cases[] = {
      // Integral values below, at and above the exact-integer limits of each width.
      {9007199254740991.0, false, "9007199254740991"},      // 2^53 - 1
      {9007199254740992.0, false, "9007199254740992"},      // 2^53
      {std::ldexp(1.0, 60), false, "1152921504606847000"},  // not ...846976
      {1e21, false, "1000000000000000000000"},
      {123456789.0, true, "123456790"},  // not 123456792
      {16777216.0, true, "16777216"},    // 2^24
      {16777217.0 + 1, true, "16777218"},
      {std::ldexp(1.0, 40), true, "1099511600000"},
      // Few decimals, where the scaled search applies, and past its limits.
      {1234.56, false, "1234.56"},
      {-0.05, false, "-0.05"},
      {0.1, true, "0.1"},
      {0.14285715, true, "0.14285715"},
      {1.0 / 3, false, "0.3333333333333333"},
      {0.30000000000000004, false, "0.30000000000000004"},
      {562949953421311.9, false, "562949953421311.9"},  // scaled just above 2^52
      {1e-7, false, "0.0000001"},
      {-2.5, true, "-2.5"},
      {5e-324, false, "0." + std::string(323, '0') + "5"},
      {-0.0, false, "-0"},
      {0.0, true, "0"},
  };
  for (const Case& c : cases) {
    const std::string got = c.as_float ? text_of(static_cast<float>(c.value)) : text_of(c.value);
    EXPECT_EQ(got, c.text) << c.value << (c.as_float ? " as float" : " as double");
  }
}

TEST(FloatText, AgreesWithTheStandardShortestDigitsOnRandomValues) {
  std::mt19937_64 random(12);
  // Random bit patterns cover every magnitude; decimals of a few digits and integers near the
  // width's limits cover the quick paths and their edges.
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = random();
    const double any = std::bit_cast<double>(bits);
    const float any_float = std::bit_cast<float>(static_cast<uint32_t>(bits));
    const int decimals = static_cast<int>(random() % 13);
    const double scaled =
        static_cast<double>(random() % 100000000000000ULL) / std::pow(10.0, decimals);
    const double near_limit = std::ldexp(1.0, 20 + static_cast<int>(random() % 40)) +
                              static_cast<double>(random() % 64) / 8;
    for (double d : {any, scaled, -scaled, near_limit})
      ASSERT_EQ(text_of(d), reference(d)) << std::hexfloat << d;
    for (float f : {any_float, static_cast<float>(scaled), static_cast<float>(near_limit)})
      ASSERT_EQ(text_of(f), reference(f)) << std::hexfloat << f;
  }
}

// Texts come back from the per-thread cache when values repeat: cycles larger and smaller than
// the cache, of values that take the general path, must read the same on every pass.
TEST(FloatText, RepeatedValuesReadTheSameFromTheCache) {
  std::mt19937_64 random(5);
  for (size_t distinct : {size_t{3}, size_t{1000}, size_t{20000}}) {
    std::vector<double> doubles;
    std::vector<float> floats;
    for (size_t i = 0; i < distinct; ++i) {
      doubles.push_back(std::bit_cast<double>(random() >> 2));  // finite, mostly long digits
      floats.push_back(std::bit_cast<float>(static_cast<uint32_t>(random() >> 34)));
    }
    for (int pass = 0; pass < 3; ++pass) {
      for (size_t i = 0; i < distinct; ++i) {
        ASSERT_EQ(text_of(doubles[i]), reference(doubles[i])) << std::hexfloat << doubles[i];
        ASSERT_EQ(text_of(floats[i]), reference(floats[i])) << std::hexfloat << floats[i];
      }
    }
  }
}

TEST(IntegerText, AgreesWithTheStandardDigitsAtEveryLength) {
  std::vector<uint64_t> values = {0, std::numeric_limits<uint64_t>::max(),
                                  uint64_t{1} << 63, (uint64_t{1} << 63) - 1};
  for (uint64_t power = 1; power <= 10000000000000000000ULL; power *= 10) {
    for (uint64_t v : {power - 1, power, power + 1, 2 * power - 1, 9 * power}) values.push_back(v);
    if (power == 10000000000000000000ULL) break;
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) values.push_back(random() >> (random() % 64));
  char expected[24];
  const auto standard = [&](auto v) {
    return std::string_view(expected, std::to_chars(expected, expected + sizeof expected, v).ptr);
  };
  for (uint64_t v : values) {
    TextBuffer out;
    out.append("x");  // text after other text, as in a record
    append_uint(out, v);
    ASSERT_EQ(out.view().substr(1), standard(v));
    for (int64_t s : {static_cast<int64_t>(v), static_cast<int64_t>(0 - v)}) {
      out.clear();
      append_int(out, s);
      ASSERT_EQ(out.view(), standard(s));
    }
  }
}

// The date text's calendar against the era-based civil_from_days, over the whole year range and
// every day of three centuries, twice, so that dates from the per-thread cache are checked too.
TEST(DateText, AgreesWithTheCalendarOverTheWholeRange) {
  const int64_t first = days_from_civil(kMinYear, 1, 1);
  const int64_t last = days_from_civil(kMaxYear, 12, 31);
  std::vector<int64_t> days = {first, first + 1, last - 1, last, -1, 0, 59, 60, 365, -719528,
                               -719469, -719468, -719467, -146097, 146097};
  for (int64_t d = first; d <= last; d += 6007) days.push_back(d);
  for (int64_t d = days_from_civil(1900, 1, 1); d <= days_from_civil(2199, 12, 31); ++d)
    days.push_back(d);
  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t d : days) {
      const CivilDate c = civil_from_days(d);
      char year[24];
      if (c.year >= 0 && c.year <= 9999)
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year));
      else
        std::snprintf(year, sizeof year, "%+05lld", static_cast<long long>(c.year));
      char expected[48];
      std::snprintf(expected, sizeof expected, "%s-%02u-%02u", year, c.month, c.day);
      TextBuffer out;
      append_date(out, d);
      ASSERT_EQ(out.view(), expected) << d;
    }
  }
  TextBuffer out;
  append_date(out, last + 1);
  EXPECT_EQ(out.view(), "invalid date");
}

TEST(TimestampText, ExtremeValuesInZonesWithDaylightSavingAreInvalidNotOverflowing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (const char* zone : {"Europe/Paris", "America/New_York", "+02:00"}) {
    const auto batch =
        batch_of({{"t", fixed<int64_t>(make_timestamp(TimeUnit::Second, zone),
                                       {kMax, kMin, kMax - 3600, kMin + 86400, 0})}});
    const ColumnPlan plan = make_plan(*batch.columns[0], batch.num_rows);
    for (int64_t row = 0; row < 4; ++row) {
      TextBuffer out;
      EXPECT_EQ(append_cell(plan, row, out), CellError::InvalidTimestamp) << zone << " " << row;
      EXPECT_EQ(out.view(), "") << zone << " " << row;
    }
    TextBuffer out;
    ASSERT_EQ(append_cell(plan, 4, out), CellError::None) << zone;
    EXPECT_EQ(out.view().substr(0, 20),
              std::string(zone) == "America/New_York"
                  ? "1969-12-31 19:00:00."
                  : (std::string(zone) == "Europe/Paris" ? "1970-01-01 01:00:00."
                                                         : "1970-01-01 02:00:00."));
    std::string text;
    EXPECT_FALSE(format_timestamp(kMax, 0, std::string(zone), text).ok()) << zone;
  }
  // The zone itself answers for any instant, with the offset of the nearest one shown.
  const auto paris = TimeZone::find("Europe/Paris");
  ASSERT_NE(paris, nullptr);
  EXPECT_EQ(paris->offset_at(kMax), paris->offset_at(days_from_civil(kMaxYear, 12, 31) * 86400));
  EXPECT_EQ(paris->offset_at(kMin), paris->offset_at(days_from_civil(kMinYear, 1, 1) * 86400));
}

}  // namespace
}  // namespace gridpeek
