// Tests of parsing field text as typed values: ranges, calendars, fractions, zones.
#include "platform/columnar/csv_columns/value_parse.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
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

// Short integers take a path without overflow checks; every text, valid or not, must parse as
// from_chars reads "-?\d+" (the same value, or nothing), across digit counts on both sides of
// that path's 18-digit limit and of the int64 range, with signs, leading zeros and bytes next to
// the digits in ASCII.
TEST(ValueParse, IntegersParseAsFromChars) {
  auto expected = [](const std::string& text) -> std::optional<int64_t> {
    int64_t v = 0;
    if (text.empty() || text[0] == '+') return std::nullopt;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
  };
  for (const char* text : {"-0", "000", "-000000000000000001", "999999999999999999",
                           "-999999999999999999", "1000000000000000000", "0009223372036854775807",
                           "-0009223372036854775808", "12/4", "12:4", " 1", "1-", "--1", "-+1"}) {
    EXPECT_EQ(parse_int64(text), expected(text)) << text;
  }
  std::mt19937_64 random(5);
  const char odd[] = {'/', ':', '+', '-', ' ', '.', 'a', '\0', '\xff'};
  for (int i = 0; i < 300000; ++i) {
    const int digits = static_cast<int>(random() % 22);
    std::string text = random() % 3 == 0 ? "-" : "";
    if (random() % 4 == 0) text.append(random() % 3, '0');
    for (int d = 0; d < digits; ++d) text.push_back(static_cast<char>('0' + random() % 10));
    if (random() % 8 == 0) text.insert(random() % (text.size() + 1), 1, odd[random() % sizeof odd]);
    ASSERT_EQ(parse_int64(text), expected(text)) << text;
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

// Plain decimals take a path of their own; every result must be the one from_chars gives, bit
// for bit, across digit counts on both sides of the 2^53 and 22-fraction-digit limits.
TEST(ValueParse, PlainDecimalsParseAsFromChars) {
  auto from_chars_value = [](const std::string& text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
  };
  auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const char* text : {"0", "-0", "-0.0", "0.1", "9007199254740992", "9007199254740993",
                           "900719925474099.3", "1.0000000000000000000001", "0.3",
                           "123456789012345678901234", "0.0000000000000000000001", "-17.25"}) {
    const auto v = parse_float64(text);
    ASSERT_TRUE(v) << text;
    EXPECT_TRUE(same_bits(*v, from_chars_value(text))) << text;
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 24);
    std::string text = random() % 2 ? "-" : "";
    for (int d = 0; d < digits; ++d) text.push_back(static_cast<char>('0' + random() % 10));
    if (const int fraction = static_cast<int>(random() % (digits + 1)); fraction > 0 && fraction < digits) {
      text.insert(text.size() - static_cast<size_t>(fraction), 1, '.');
    }
    const auto v = parse_float64(text);
    ASSERT_TRUE(v) << text;
    ASSERT_TRUE(same_bits(*v, from_chars_value(text))) << text;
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
