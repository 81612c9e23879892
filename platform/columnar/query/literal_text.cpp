// Reading literal texts into values (see literal_text.hpp).
#include "platform/columnar/query/literal_text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace platform::query {

namespace {

// Turns literal texts into values by scanning them character by character, with nullopt for a text
// that is refused. Numbers, booleans, dates and times are stripped of outer whitespace here first,
// while blob text is taken as it stands. Date and time fields are read left to right by small
// helpers that share one index `i`, each moving it past what it consumed, so the caller sees what
// is left. Times are read as timestamps and timestamps begin with a date, so date_at serves all
// three; integers go through the decimal reader at scale 0.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` digits at s[i...], advancing i.
std::optional<int64_t> digits(std::string_view s, size_t& i, size_t count) {
  // The length is checked before any character is read. After a failure `i` may stand partway
  // through the field, so callers give up instead of trying another reading from there.
  if (i + count > s.size()) return std::nullopt;
  int64_t v = 0;
  for (size_t k = 0; k < count; ++k, ++i) {
    if (!digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// One or two digits at s[i...], advancing i: DuckDB reads "2024-1-1" and "0:01:00".
std::optional<int64_t> short_digits(std::string_view s, size_t& i) {
  // Looks one character ahead: in "1-15" the '-' after the 1 selects one digit, in "12-15" the 2
  // selects two. At the end of the text the one-digit read fails.
  if (i + 1 < s.size() && digit(s[i + 1])) return digits(s, i, 2);
  return digits(s, i, 1);
}

constexpr Int128 kNanosPerDay = Int128{86400} * 1000000000;

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads a date and leaves `i` just after the day without judging what follows; the callers decide
// whether a time may come next.
std::optional<int64_t> date_at(std::string_view s, size_t& i) {
  bool negative = false;
  if (i < s.size() && s[i] == '-') {
    negative = true;
    ++i;
  }
  size_t start = i;
  int64_t year = 0;
  while (i < s.size() && digit(s[i]) && i - start < 6) year = year * 10 + (s[i++] - '0');
  // The year needs four to six digits. The loop stops after six, so a seventh digit stands where
  // '-' is expected and the text is refused.
  if (i - start < 4 || i >= s.size() || s[i] != '-') return std::nullopt;
  ++i;
  auto month = short_digits(s, i);
  if (!month || i >= s.size() || s[i] != '-') return std::nullopt;
  ++i;
  auto day = short_digits(s, i);
  // The month must be known to be 1 to 12 before it indexes kDays below.
  if (!day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The sign is applied before the day count, so "-0001" is year -1 and "0000" is a year of its
  // own.
  if (negative) year = -year;
  const int64_t in_month = kDays[*month - 1] + (*month == 2 && leap(year) ? 1 : 0);
  if (*day > in_month) return std::nullopt;
  return days_from_civil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that a leap day is the last day of its year: January and February
  // belong to the year before. 1970-01-01 becomes year 1969, era 4, year 369 of the era, day 306
  // of the year; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted by 399 first to round down;
  // `yoe` then stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Texts with a point or exponent are refused before the decimal reader sees them, because at scale
// 0 it would round "1.5" to 2.
std::optional<Int128> parse_integer_text(std::string_view text) {
  // "1.5" is not an integer; "1.0" and "1e3" neither.
  if (trimmed(text).find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  return parse_decimal_text(text, 0);
}

int32_t decimal_text_scale(std::string_view text) {
  // Trailing zeros count, so "12.340" has scale 3; counting stops at the first character that is
  // not a digit, so "1.5e3" has scale 1.
  const size_t point = text.find('.');
  if (point == std::string_view::npos) return 0;
  int32_t n = 0;
  for (size_t i = point + 1; i < text.size() && digit(text[i]); ++i) ++n;
  return n;
}

// Builds the magnitude digit by digit and applies the sign last, so rounding up the magnitude
// moves away from zero for both signs. At scale 2, "12.345" collects 1234 with round digit 5 and
// gives 1235, and "-12.345" gives -1235.
std::optional<Int128> parse_decimal_text(std::string_view text, int32_t scale) {
  std::string_view s = trimmed(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || scale < 0 || scale > kMaxDecimalDigits) return std::nullopt;
  Int128 value = 0;
  int significant = 0;
  int32_t fraction = 0;
  bool point = false, any = false;
  int round_digit = -1;  // the first digit beyond the scale
  for (char c : s) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    // A second point also ends up here and is refused, as are exponents.
    if (!digit(c)) return std::nullopt;
    any = true;
    if (point) {
      if (fraction == scale) {
        // The first dropped digit alone settles the rounding, since a half already rounds away
        // from zero. Later digits are still checked to be digits.
        if (round_digit < 0) round_digit = c - '0';
        continue;
      }
      ++fraction;
    }
    // Leading zeros are not significant, so "007" uses one of the 38 digits. The limit is tested
    // before the multiplication, which keeps it from overflowing.
    if (value != 0 || c != '0') ++significant;
    if (significant > kMaxDecimalDigits) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // "5." and ".5" both pass, but a lone point or sign has no digit and is refused.
  if (!any) return std::nullopt;
  // Pads a text with fewer fraction digits than the scale: "1.5" at scale 3 goes from 15 to 1500.
  // The added zeros count towards the digit limit unless the value is zero.
  for (; fraction < scale; ++fraction) {
    if (value != 0 && ++significant > kMaxDecimalDigits) return std::nullopt;
    value *= 10;
  }
  if (round_digit >= 5) ++value;
  return negative ? -value : value;
}

std::optional<double> parse_double_text(std::string_view text) {
  std::string_view s = trimmed(text);
  // std::from_chars does not accept a leading '+'.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::string lower;
  for (char c : s) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "nan" || lower == "-nan") return std::nan("");
  if (lower == "inf" || lower == "infinity") return HUGE_VAL;
  if (lower == "-inf" || lower == "-infinity") return -HUGE_VAL;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, so "1.5x" is refused, and so is a number out of a double's
  // range such as "1e999".
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<bool> parse_bool_text(std::string_view text) {
  std::string lower;
  for (char c : trimmed(text))
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "true" || lower == "t" || lower == "1") return true;
  if (lower == "false" || lower == "f" || lower == "0") return false;
  return std::nullopt;
}

std::optional<int64_t> parse_date_text(std::string_view text) {
  const std::string_view s = trimmed(text);
  size_t i = 0;
  auto days = date_at(s, i);
  if (!days) return std::nullopt;
  if (i == s.size()) return days;
  // A timestamp's text gives its date, the time of day dropped, as DuckDB's DATE cast does.
  if (!parse_timestamp_text(s, false)) return std::nullopt;
  return days;
}

std::optional<Int128> parse_timestamp_text(std::string_view text, bool apply_offset) {
  const std::string_view s = trimmed(text);
  size_t i = 0;
  auto days = date_at(s, i);
  if (!days) return std::nullopt;
  // 128 bits are needed: nanoseconds in an int64_t reach only about 292 years either side of 1970,
  // while years here can have six digits.
  Int128 nanos = Int128{*days} * kNanosPerDay;
  if (i == s.size()) return nanos;
  if (s[i] != ' ' && s[i] != 'T') return std::nullopt;
  ++i;
  auto hour = short_digits(s, i);
  if (!hour || i >= s.size() || s[i] != ':') return std::nullopt;
  ++i;
  auto minute = digits(s, i, 2);
  if (!minute || *hour > 24 || *minute > 59) return std::nullopt;
  int64_t second = 0;
  Int128 fraction = 0;
  if (i == s.size()) return nanos + (Int128{*hour} * 3600 + *minute * 60) * 1000000000;
  {
    if (s[i] != ':') return std::nullopt;  // before a zone, DuckDB wants the seconds
    ++i;
    auto sec = digits(s, i, 2);
    if (!sec || *sec > 59) return std::nullopt;
    second = *sec;
    if (i < s.size() && s[i] == '.') {
      ++i;
      int n = 0;
      Int128 scale = 100000000;
      while (i < s.size() && digit(s[i])) {
        // The first digit is worth 100000000 ns, so ".5" gives 500000000. Digits after the ninth
        // are consumed but dropped, not rounded.
        if (n++ < 9) {
          fraction += (s[i] - '0') * scale;
          scale /= 10;
        }
        ++i;
      }
      if (n == 0) return std::nullopt;
    }
  }
  nanos += (Int128{*hour} * 3600 + *minute * 60 + second) * 1000000000 + fraction;
  if (i == s.size()) return nanos;
  if (s[i] == 'Z' && i + 1 == s.size()) return nanos;
  if (s[i] != '+' && s[i] != '-') return std::nullopt;
  const int sign = s[i] == '+' ? 1 : -1;
  ++i;
  auto off_h = digits(s, i, 2);
  if (!off_h) return std::nullopt;
  int64_t off_m = 0;
  // The colon is optional, so "+05:30" and "+0530" read alike, and "+05" leaves the minutes at 0.
  if (i < s.size() && s[i] == ':') ++i;
  if (i < s.size()) {
    auto m = digits(s, i, 2);
    if (!m) return std::nullopt;
    off_m = *m;
  }
  if (i != s.size() || *off_h > 23 || off_m > 59) return std::nullopt;
  // The offset is ignored only after it has been checked, so a malformed one is refused either
  // way.
  if (!apply_offset) return nanos;
  // A local time at +02:00 is two hours ahead of UTC: the instant is earlier.
  return nanos - sign * (Int128{*off_h} * 3600 + off_m * 60) * 1000000000;
}

std::optional<Int128> parse_time_text(std::string_view text) {
  // The time of a timestamp on the first day: the same fields, read by the same code.
  auto nanos = parse_timestamp_text("1970-01-01 " + std::string(trimmed(text)), false);
  // The upper bound is inclusive: "24:00" gives exactly one day, 86400000000000 ns, while "24:01"
  // is refused.
  if (!nanos || *nanos < 0 || *nanos > kNanosPerDay) return std::nullopt;
  return nanos;
}

std::optional<std::string> parse_blob_text(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // An escape takes four characters, so a backslash with fewer than three after it, or without a
    // lowercase 'x', refuses the whole text.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return std::nullopt;
    int v = 0;
    for (size_t k = i + 2; k < i + 4; ++k) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      // `c` was lowercased above, so one subtraction serves both cases: "\x4F" is 4 * 16 + 15 =
      // 79.
      v = v * 16 + (digit(c) ? c - '0' : c - 'a' + 10);
    }
    out.push_back(static_cast<char>(v));
    // Together with the loop's own increment this steps over all four characters of the escape.
    i += 3;
  }
  return out;
}

}  // namespace platform::query
