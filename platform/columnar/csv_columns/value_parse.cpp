#include "platform/columnar/csv_columns/value_parse.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/columnar/csv_columns/value_kinds.hpp"

namespace platform::columnar {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of the digits s[at, at + count); REQUIRES that they are all digits.
unsigned fixed_digits(std::string_view s, size_t at, size_t count) {
  unsigned v = 0;
  for (size_t i = at; i < at + count; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
  return v;
}

bool all_digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (!is_digit(s[i])) return false;
  return true;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// YYYY-MM-DD at the start of s: days since the epoch.
std::optional<int64_t> date_prefix(std::string_view s) {
  if (s.size() < 10 || !all_digits(s, 0, 4) || s[4] != '-' || !all_digits(s, 5, 2) ||
      s[7] != '-' || !all_digits(s, 8, 2))
    return std::nullopt;
  const int64_t y = fixed_digits(s, 0, 4);
  const unsigned m = fixed_digits(s, 5, 2);
  const unsigned d = fixed_digits(s, 8, 2);
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return days_from_civil(y, m, d);
}

// A zone suffix: seconds east of UTC.
std::optional<int64_t> zone_offset(std::string_view z) {
  if (!z.empty() && z[0] == ' ') z.remove_prefix(1);
  if (z == "Z" || z == "z") return 0;
  if (z.size() < 3 || (z[0] != '+' && z[0] != '-') || !all_digits(z, 1, 2)) return std::nullopt;
  const int64_t sign = z[0] == '-' ? -1 : 1;
  const unsigned hours = fixed_digits(z, 1, 2);
  unsigned minutes = 0;
  if (z.size() == 6 && z[3] == ':' && all_digits(z, 4, 2)) {
    minutes = fixed_digits(z, 4, 2);
  } else if (z.size() == 5 && all_digits(z, 3, 2)) {
    minutes = fixed_digits(z, 3, 2);
  } else if (z.size() != 3) {
    return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * static_cast<int64_t>(hours * 3600 + minutes * 60);
}

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::optional<bool> parse_boolean(std::string_view text) {
  if (equals_folded(text, "true")) return true;
  if (equals_folded(text, "false")) return false;
  return std::nullopt;
}

std::optional<int64_t> parse_int64(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (text.size() <= 18) {
    // Eighteen digits stay below 10^18 < 2^63: no overflow to watch for, digit by digit.
    uint64_t u = 0;
    for (char c : text) {
      const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
      if (digit > 9) return std::nullopt;
      u = u * 10 + digit;
    }
    const auto magnitude = static_cast<int64_t>(u);
    return negative ? -magnitude : magnitude;
  }
  // Accumulate as a negative number so that the int64 minimum parses too.
  int64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v))
      return std::nullopt;
  }
  if (negative) return v;
  if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -v;
}

namespace {

// Plain decimals ("-123.45"), the common case, without from_chars: when the digits, read as one
// integer, fit the 53 bits of a double and the fraction has at most 22 digits, the integer and
// the power of ten are both exact doubles, and one division rounds correctly, as from_chars
// would. nullopt when the text is not of that form.
std::optional<double> parse_plain_decimal(std::string_view text) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  uint64_t digits = 0;
  int count = 0;
  const char* const int_start = p;
  for (; p < end && is_digit(*p); ++p, ++count) digits = digits * 10 + static_cast<unsigned>(*p - '0');
  if (p == int_start) return std::nullopt;
  size_t fraction = 0;
  if (p < end && *p == '.') {
    const char* const frac_start = ++p;
    for (; p < end && is_digit(*p); ++p, ++count) {
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
    }
    fraction = static_cast<size_t>(p - frac_start);
    if (fraction == 0) return std::nullopt;
  }
  // 19 digits cannot overflow 64 bits; beyond 2^53 the integer is not exact as a double.
  if (p != end || count > 19 || digits > (uint64_t{1} << 53) || fraction > 22) return std::nullopt;
  const double v = static_cast<double>(digits) / kPowers[fraction];
  return negative ? -v : v;
}

}  // namespace

std::optional<double> parse_float64(std::string_view text) {
  if (auto plain = parse_plain_decimal(text)) return plain;
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ptr != end || text.empty()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here; strtod rounds to infinity or zero. Rare path.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

std::optional<int32_t> parse_date32(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  const auto days = date_prefix(text);
  if (!days) return std::nullopt;
  return static_cast<int32_t>(*days);  // years 0000-9999 stay far inside int32
}

std::optional<int64_t> parse_timestamp(std::string_view text, TimeUnit unit) {
  const auto days = date_prefix(text);
  if (!days) return std::nullopt;
  int64_t seconds = *days * 86400;
  uint64_t nanos = 0;
  if (text.size() > 10) {
    if ((text[10] != 'T' && text[10] != ' ') || !all_digits(text, 11, 2) || text.size() < 19 ||
        text[13] != ':' || !all_digits(text, 14, 2) || text[16] != ':' || !all_digits(text, 17, 2))
      return std::nullopt;
    const unsigned h = fixed_digits(text, 11, 2);
    const unsigned mi = fixed_digits(text, 14, 2);
    const unsigned s = fixed_digits(text, 17, 2);
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    seconds += h * 3600 + mi * 60 + s;
    size_t at = 19;
    if (at < text.size() && text[at] == '.') {
      ++at;
      size_t digits = 0;
      while (at < text.size() && is_digit(text[at])) {
        if (digits < 9) nanos = nanos * 10 + static_cast<unsigned>(text[at] - '0');
        ++digits;
        ++at;
      }
      if (digits == 0) return std::nullopt;
      for (size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    if (at < text.size()) {
      const auto offset = zone_offset(text.substr(at));
      if (!offset) return std::nullopt;
      seconds -= *offset;
    }
  }
  int64_t per_second = 1;
  int64_t nanos_per_unit = 1000000000;
  switch (unit) {
    case TimeUnit::Second: break;
    case TimeUnit::Milli: per_second = 1000; nanos_per_unit = 1000000; break;
    case TimeUnit::Micro: per_second = 1000000; nanos_per_unit = 1000; break;
    case TimeUnit::Nano: per_second = 1000000000; nanos_per_unit = 1; break;
  }
  int64_t v = 0;
  if (__builtin_mul_overflow(seconds, per_second, &v) ||
      __builtin_add_overflow(v, static_cast<int64_t>(nanos) / nanos_per_unit, &v))
    return std::nullopt;
  return v;
}

}  // namespace platform::columnar
