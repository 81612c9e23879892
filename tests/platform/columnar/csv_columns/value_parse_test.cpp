// Tests of parsing field text as typed values: ranges, calendars, fractions, zones.
#include "platform/columnar/csv_columns/value_parse.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace platform::columnar {
namespace {

TEST(ValueParse, Integers) {
  EXPECT_EQ(parse_int64("0"), 0);
  EXPECT_EQ(parse_int64("-17"), -17);
  EXPECT_EQ(parse_int64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parse_int64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  for (const char* bad : {"9223372036854775808", "-9223372036854775809", "", "-", "1.0", "abc",
                          "1 ", "+1", "99999999999999999999"})
    EXPECT_FALSE(parse_int64(bad)) << bad;
}

// Bytes that are not digits: the neighbours of the digits in ASCII, signs, separators, control
// bytes, and bytes with the high bit set, across their range (some of them carry into the next
// byte when a word of bytes is added to).
constexpr char kOddBytes[] = {'/',    ':',    '+',    '-',    ' ',    '.',    'a',    'e',
                              '\0',   '\x1e', '\x7f', '\x80', '\x89', '\x8a', '\xa0', '\xae',
                              '\xb0', '\xb9', '\xba', '\xc9', '\xfa', '\xff'};

// Digits a fixed random source writes, `count` of them.
std::string random_digits(std::mt19937_64& random, size_t count) {
  std::string digits;
  for (size_t i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + random() % 10));
  return digits;
}

std::optional<int64_t> int64_from_chars(const std::string& text) {
  int64_t v = 0;
  if (text.empty() || text[0] == '+') return std::nullopt;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Short integers are read eight bytes at a time and without overflow checks; every text, valid
// or not, must parse as from_chars reads "-?\d+" (the same value, or nothing), across digit
// counts on both sides of the 8- and 16-digit word limits, the 18-digit unchecked limit and the
// int64 range, with signs, leading zeros and odd bytes at every position.
TEST(ValueParse, IntegersParseAsFromChars) {
  for (const char* text : {"-0", "000", "-000000000000000001", "999999999999999999",
                           "-999999999999999999", "1000000000000000000", "0009223372036854775807",
                           "-0009223372036854775808", "12/4", "12:4", " 1", "1-", "--1", "-+1",
                           "99999999", "-99999999", "00000000", "9999999999999999", "1", "-9"}) {
    EXPECT_EQ(parse_int64(text), int64_from_chars(text)) << text;
  }
  std::mt19937_64 random(5);
  for (size_t length = 1; length <= 24; ++length) {
    for (const char* sign : {"", "-"}) {
      for (int i = 0; i < 200; ++i) {
        const std::string text = sign + random_digits(random, length);
        ASSERT_EQ(parse_int64(text), int64_from_chars(text)) << text;
      }
      for (size_t at = 0; at < length; ++at) {
        for (const char odd : kOddBytes) {
          std::string text = random_digits(random, length);
          text[at] = odd;
          text = sign + text;
          ASSERT_EQ(parse_int64(text), int64_from_chars(text)) << text;
        }
      }
    }
  }
  for (int i = 0; i < 300000; ++i) {
    const int digits = static_cast<int>(random() % 25);
    std::string text = random() % 3 == 0 ? "-" : "";
    if (random() % 4 == 0) text.append(random() % 3, '0');
    for (int d = 0; d < digits; ++d) text.push_back(static_cast<char>('0' + random() % 10));
    if (random() % 8 == 0) {
      text.insert(random() % (text.size() + 1), 1, kOddBytes[random() % sizeof kOddBytes]);
    }
    ASSERT_EQ(parse_int64(text), int64_from_chars(text)) << text;
  }
}

TEST(ValueParse, FloatsAndBooleans) {
  EXPECT_EQ(parse_float64("1.5"), 1.5);
  EXPECT_EQ(parse_float64("-.5"), -0.5);
  EXPECT_EQ(parse_float64("5."), 5.0);
  EXPECT_EQ(parse_float64("1e3"), 1000.0);
  EXPECT_EQ(parse_float64("42"), 42.0);
  EXPECT_EQ(parse_float64("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_float64("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_float64("1e-400"), 0.0);
  EXPECT_TRUE(std::isnan(*parse_float64("nan")));
  for (const char* bad : {"", "abc", "1.5x", "1,5", "--1"}) EXPECT_FALSE(parse_float64(bad)) << bad;
  EXPECT_EQ(parse_boolean("TRUE"), true);
  EXPECT_EQ(parse_boolean("false"), false);
  EXPECT_FALSE(parse_boolean("1"));
}

// What parse_float64 gives by its definition: from_chars over the whole text, with out-of-range
// magnitudes rounded to infinity or zero.
std::optional<double> float64_from_chars(const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::strtod(text.c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

bool same_bits(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return !a && !b;
  return std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

// Plain decimals take paths of their own (one word for up to eight bytes, two up to sixteen, runs
// of digits beyond); every result must be the one from_chars gives, bit for bit, and every text
// they turn down must fare as from_chars has it: across digit counts on both sides of the word
// sizes, the 2^53 and 19-digit limits, the '.' at every position (first and last too, in either
// word), and odd bytes at every position, next to a '.' or not.
TEST(ValueParse, PlainDecimalsParseAsFromChars) {
  for (const char* text : {"0", "-0", "-0.0", "0.1", "9007199254740992", "9007199254740993",
                           "900719925474099.3", "1.0000000000000000000001", "0.3",
                           "123456789012345678901234", "0.0000000000000000000001", "-17.25",
                           "84651.03", "9999999.", ".9999999", "1.2e3", "-1.5e-3"}) {
    const auto v = parse_float64(text);
    ASSERT_TRUE(v) << text;
    EXPECT_TRUE(same_bits(v, float64_from_chars(text))) << text;
  }
  for (const char* bad : {"1234.5.6", "1..2", ".", "-.", "-", "+1.5", "1.5-", "1_000.5"})
    EXPECT_FALSE(parse_float64(bad)) << bad;
  std::mt19937_64 random(7);
  for (size_t digits = 1; digits <= 24; ++digits) {
    for (const char* sign : {"", "-"}) {
      // The '.' after `integer` digits, or none (integer == digits + 1).
      for (size_t integer = 0; integer <= digits + 1; ++integer) {
        for (int i = 0; i < 20; ++i) {
          std::string text = random_digits(random, digits);
          if (integer <= digits) text.insert(integer, 1, '.');
          text = sign + text;
          const auto v = parse_float64(text);
          ASSERT_TRUE(v) << text;
          ASSERT_TRUE(same_bits(v, float64_from_chars(text))) << text;
        }
      }
      for (size_t at = 0; at < digits; ++at) {
        for (const char odd : kOddBytes) {
          std::string text = random_digits(random, digits);
          if (random() % 2) text[random() % digits] = '.';
          text[at] = odd;
          text = sign + text;
          ASSERT_TRUE(same_bits(parse_float64(text), float64_from_chars(text))) << text;
        }
      }
    }
  }
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 24);
    std::string text = random() % 2 ? "-" : "";
    for (int d = 0; d < digits; ++d) text.push_back(static_cast<char>('0' + random() % 10));
    if (const int fraction = static_cast<int>(random() % (digits + 1)); fraction > 0 && fraction < digits) {
      text.insert(text.size() - static_cast<size_t>(fraction), 1, '.');
    }
    const auto v = parse_float64(text);
    ASSERT_TRUE(v) << text;
    ASSERT_TRUE(same_bits(v, float64_from_chars(text))) << text;
  }
}

TEST(ValueParse, DatesAreRealCalendarDays) {
  EXPECT_EQ(parse_date32("1970-01-01"), 0);
  EXPECT_EQ(parse_date32("1969-12-31"), -1);
  EXPECT_EQ(parse_date32("2000-03-01"), 11017);
  EXPECT_EQ(parse_date32("2024-02-29"), 19782);
  EXPECT_EQ(parse_date32("0001-01-01"), -719162);
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-04-31", "2024-01-00",
                          "2024-01-1", "2024-01-01 "})
    EXPECT_FALSE(parse_date32(bad)) << bad;
}

// Years outside 0000-9999 as the converter writes them: a sign and four or more digits.
TEST(ValueParse, SignedYearsOfDatesAndTimestamps) {
  struct Case {
    const char* text;
    std::optional<int32_t> days;
  };
  const Case cases[] = {
      {"+10000-01-01", 2932897},
      {"-0001-12-31", -719529},
      {"-0000-03-01", -719468},
      {"+262142-12-31", 95026236},
      {"-262143-01-01", -96465292},
      {"-294554-12-13", -108302821},  // beyond the years a cell shows but for INT96
      {"-5877641-06-23", std::numeric_limits<int32_t>::min()},
      {"-5877641-06-22", std::nullopt},     // a day before int32's first
      {"+0001-02-29", std::nullopt},        // not a leap year
      {"10000-01-01", std::nullopt},        // five digits need their sign
      {"+123-01-01", std::nullopt},         // a signed year still has four digits at least
      {"+1234567890-01-01", std::nullopt},  // beyond kMaxYearDigits
      {"--0001-01-01", std::nullopt},
      {"invalid date", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_date32(c.text), c.days) << c.text;
  EXPECT_EQ(parse_timestamp("+10000-01-01 00:00:01.500000000", TimeUnit::Milli),
            int64_t{2932897} * 86400000 + 1500);
  EXPECT_EQ(parse_timestamp("-0001-12-31 23:59:59.000000000", TimeUnit::Second),
            int64_t{-719529} * 86400 + 86399);
  // A year a nanosecond count cannot reach does not wrap around.
  EXPECT_EQ(parse_timestamp("-294554-12-13 00:00:00.000000000", TimeUnit::Nano), std::nullopt);
  EXPECT_EQ(parse_timestamp("-294554-12-13 00:00:00.000000000", TimeUnit::Milli),
            int64_t{-108302821} * 86400000);
  EXPECT_EQ(parse_timestamp("+999999999-12-31 23:59:59", TimeUnit::Second),
            days_from_civil(999999999, 12, 31) * 86400 + 86399);
}

// A zoned column's fields end with its zone text: they read as the clock time before it.
TEST(ValueParse, TimestampsOfAZonedTypeReadTheClockTimeBeforeTheZone) {
  const auto paris = make_timestamp(TimeUnit::Nano, "Europe/Paris");
  const auto utc = make_timestamp(TimeUnit::Micro, "UTC");
  const auto offset = make_timestamp(TimeUnit::Second, "+02:00");
  const auto plain = make_timestamp(TimeUnit::Second, std::nullopt);
  struct Case {
    const char* text;
    const TypePtr& type;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"1970-01-01 01:00:00.000000001 Europe/Paris", paris, int64_t{3600000000001}},
      {"1970-01-01 00:00:01.000000000 UTC", utc, 1000000},
      {"1970-01-01 02:00:00.000000000 +02:00", offset, 7200},  // the clock time, not the instant
      {"1970-01-01 02:00:00+02:00", offset, 0},  // no space: an offset of the text itself
      {"1970-01-01 00:00:01 Europe/Paris", utc, std::nullopt},  // another zone's text
      {"1970-01-01 00:00:01 UTC", plain, std::nullopt},
      {"1970-01-01 00:00:01Z", plain, 1},
      {"UTC", utc, std::nullopt},
      {" UTC", utc, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_timestamp(c.text, *c.type), c.value) << c.text;
}

TEST(ValueParse, TimestampsInEachUnit) {
  struct Case {
    const char* text;
    TimeUnit unit;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:01", TimeUnit::Second, 1},
      {"1970-01-02", TimeUnit::Second, 86400},
      {"1970-01-01 00:01:00.5", TimeUnit::Milli, 60500},
      {"1970-01-01T00:00:00.123456789", TimeUnit::Milli, 123},
      {"1970-01-01T00:00:00.123456789", TimeUnit::Micro, 123456},
      {"1970-01-01T00:00:00.123456789", TimeUnit::Nano, 123456789},
      {"1970-01-01T00:00:00.1", TimeUnit::Nano, 100000000},
      {"1969-12-31T23:59:59", TimeUnit::Second, -1},
      {"1970-01-01T02:00:00+02:00", TimeUnit::Second, 0},
      {"1970-01-01T00:00:00-0130", TimeUnit::Second, 5400},
      {"1970-01-01T00:00:00 +01", TimeUnit::Second, -3600},
      {"1970-01-01T00:00:00Z", TimeUnit::Second, 0},
      {"2262-04-11T23:47:16.854775807", TimeUnit::Nano, std::numeric_limits<int64_t>::max()},
      {"2262-04-12T00:00:00", TimeUnit::Nano, std::nullopt},
      {"1677-09-21 00:12:43.145224192", TimeUnit::Nano, std::numeric_limits<int64_t>::min()},
      {"1677-09-21 00:12:43.145224191", TimeUnit::Nano, std::nullopt},
      {"1969-12-31 23:59:59.5", TimeUnit::Milli, -500},
      {"1970-01-01T24:00:00", TimeUnit::Second, std::nullopt},
      {"1970-01-01T00:60:00", TimeUnit::Second, std::nullopt},
      {"1970-01-01T00:00:00 UTC", TimeUnit::Second, std::nullopt},
      {"1970-01-01T00:00:00.", TimeUnit::Milli, std::nullopt},
      {"1970-01-01T00:00", TimeUnit::Second, std::nullopt},
      {"1970-02-30T00:00:00", TimeUnit::Second, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_timestamp(c.text, c.unit), c.value) << c.text;
}

}  // namespace
}  // namespace platform::columnar
