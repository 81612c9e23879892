#include "platform/columnar/csv_columns/value_parse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/columnar/csv_columns/value_kinds.hpp"

namespace platform::columnar {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of the digits s[at, at + count); REQUIRES that they are all digits, at most
// kMaxYearDigits of them.
uint64_t fixed_digits(std::string_view s, size_t at, size_t count) {
  uint64_t v = 0;
  for (size_t i = at; i < at + count; ++i) v = v * 10 + static_cast<uint64_t>(s[i] - '0');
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

struct DatePrefix {
  int64_t days;  // since the epoch
  size_t size;   // bytes of the date text
};

// YYYY-MM-DD at the start of s, the year four digits or, outside 0000-9999, a sign and four to
// kMaxYearDigits digits ("-0001-12-31", "+10000-01-01").
std::optional<DatePrefix> date_prefix(std::string_view s) {
  size_t year_digits = 0;
  const bool signed_year = !s.empty() && (s[0] == '-' || s[0] == '+');
  const size_t first = signed_year ? 1 : 0;
  while (first + year_digits < s.size() && year_digits <= kMaxYearDigits &&
         is_digit(s[first + year_digits]))
    ++year_digits;
  if (year_digits < 4 || year_digits > (signed_year ? kMaxYearDigits : 4)) return std::nullopt;
  const size_t at = first + year_digits;  // the '-' after the year
  if (s.size() < at + 6 || s[at] != '-' || !all_digits(s, at + 1, 2) || s[at + 3] != '-' ||
      !all_digits(s, at + 4, 2))
    return std::nullopt;
  const auto magnitude = static_cast<int64_t>(fixed_digits(s, first, year_digits));
  const int64_t y = s[0] == '-' ? -magnitude : magnitude;
  const unsigned m = static_cast<unsigned>(fixed_digits(s, at + 1, 2));
  const unsigned d = static_cast<unsigned>(fixed_digits(s, at + 4, 2));
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return DatePrefix{days_from_civil(y, m, d), at + 6};
}

// A zone suffix: seconds east of UTC.
std::optional<int64_t> zone_offset(std::string_view z) {
  if (!z.empty() && z[0] == ' ') z.remove_prefix(1);
  if (z == "Z" || z == "z") return 0;
  if (z.size() < 3 || (z[0] != '+' && z[0] != '-') || !all_digits(z, 1, 2)) return std::nullopt;
  const int64_t sign = z[0] == '-' ? -1 : 1;
  const auto hours = static_cast<unsigned>(fixed_digits(z, 1, 2));
  unsigned minutes = 0;
  if (z.size() == 6 && z[3] == ':' && all_digits(z, 4, 2)) {
    minutes = static_cast<unsigned>(fixed_digits(z, 4, 2));
  } else if (z.size() == 5 && all_digits(z, 3, 2)) {
    minutes = static_cast<unsigned>(fixed_digits(z, 3, 2));
  } else if (z.size() != 3) {
    return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * static_cast<int64_t>(hours * 3600 + minutes * 60);
}

// Digits eight at a time: a little-endian word holds up to eight text bytes, the first in its
// lowest byte, so that a number of fewer than eight digits, moved to the top bytes, reads as eight
// digits with leading zeros. Words are assembled from single bytes (compilers merge them into one
// load), so the byte order does not depend on the machine, and never from bytes outside the text.
// Each byte is xor-ed with '0' as it is loaded: digits become their values 0..9.

constexpr uint64_t kEveryByte = 0x0101010101010101;

inline uint64_t load4_digits(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint64_t{u[0]} | uint64_t{u[1]} << 8 | uint64_t{u[2]} << 16 | uint64_t{u[3]} << 24) ^
         0x30303030;
}

inline uint64_t load8_digits(const char* p) { return load4_digits(p) | load4_digits(p + 4) << 32; }

// The n (1..8) bytes at p in the top n bytes of a word, zero bytes below them. Two overlapping
// loads read a text of 4..8 bytes; 1..3 bytes are picked one by one.
inline uint64_t load_top_digits(const char* p, size_t n) {
  const auto below = static_cast<unsigned>(64 - 8 * n);
  if (n >= 4) return load4_digits(p) << below | load4_digits(p + n - 4) << 32;
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const uint64_t low =
      uint64_t{u[0]} | uint64_t{u[n / 2]} << (8 * (n / 2)) | uint64_t{u[n - 1]} << (8 * (n - 1));
  return (low ^ (kEveryByte * '0' >> below)) << below;
}

// 0x80 in each byte of w (as loaded above) that is not a digit, and possibly in bytes above such a
// byte; none for zero bytes. A byte of 10..0x7F gets its high bit from adding 0x76, a larger byte
// has it already. Only a byte of 0x8A or more carries into the next one, so the lowest flag is
// always the first non-digit, and one flag alone means exactly one non-digit.
inline uint64_t non_digits(uint64_t w) {
  return (w | (w + kEveryByte * 0x76)) & (kEveryByte * 0x80);
}

// The number written by eight digit values (leading zeros included): pairs, then fours, then the
// eight combine by multiplications.
inline uint64_t eight_digits_value(uint64_t w) {
  w = (w * (10 * 256 + 1)) >> 8;
  w = ((w & 0x00FF00FF00FF00FF) * (100 * 65536 + 1)) >> 16;
  return ((w & 0x0000FFFF0000FFFF) * ((uint64_t{10000} << 32) + 1)) >> 32;
}

constexpr auto kIntegerPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

struct DigitRun {
  uint64_t value;  // exact when count is at most 19
  size_t count;
};

// The digits at the start of the n bytes at p, up to the first non-digit: eight at a time, and
// the rest in one word from which the first non-digit and what follows are shifted out.
inline DigitRun leading_digits(const char* p, size_t n) {
  DigitRun run{0, 0};
  for (; n - run.count >= 8; run.count += 8) {
    const uint64_t w = load8_digits(p + run.count);
    if (non_digits(w)) break;
    run.value = run.value * 100000000 + eight_digits_value(w);
  }
  const size_t rest = std::min<size_t>(n - run.count, 8);
  if (rest == 0) return run;
  const uint64_t w = load_top_digits(p + run.count, rest);
  const uint64_t flags = non_digits(w);
  const auto end = flags ? static_cast<unsigned>(std::countr_zero(flags)) / 8 : 8;  // byte in w
  const size_t count = end - (8 - rest);
  if (count == 0) return run;
  run.value = run.value * kIntegerPowersOfTen[count] + eight_digits_value(w << (64 - 8 * end));
  run.count += count;
  return run;
}

// Whether `flags` (from non_digits(w)) is one flag alone, on a '.'.
inline bool one_dot(uint64_t w, uint64_t flags) {
  const auto at = static_cast<unsigned>(std::countr_zero(flags)) & ~7u;  // the byte's first bit
  return (flags & (flags - 1)) == 0 && ((w >> at) & 0xFF) == ('.' ^ '0');
}

// w without the byte flagged by `flag`: the bytes below it move up over it.
inline uint64_t without_flagged_byte(uint64_t w, uint64_t flag) {
  const uint64_t up_to_flag = (flag << 1) - 1;  // the flagged byte and those below it
  return (w & ~up_to_flag) | ((w << 8) & up_to_flag);
}

// Bytes after the flagged one in w.
inline size_t bytes_after_flag(uint64_t flag) {
  return 7 - static_cast<unsigned>(std::countr_zero(flag)) / 8;
}

// parse_int64 beyond eight digits (and of no digits): two words up to sixteen. Kept out of line:
// the eight-digit path then needs no saved registers.
[[gnu::noinline]] std::optional<int64_t> parse_long_int64(std::string_view digits, bool negative) {
  if (digits.empty()) return std::nullopt;
  if (digits.size() <= 16) {
    const uint64_t high = load_top_digits(digits.data(), digits.size() - 8);
    const uint64_t low = load8_digits(digits.data() + digits.size() - 8);
    if (non_digits(high) | non_digits(low)) return std::nullopt;
    const auto magnitude =
        static_cast<int64_t>(eight_digits_value(high) * 100000000 + eight_digits_value(low));
    return negative ? -magnitude : magnitude;
  }
  if (digits.size() <= 18) {
    // Eighteen digits stay below 10^18 < 2^63: no overflow to watch for.
    const DigitRun run = leading_digits(digits.data(), digits.size());
    if (run.count != digits.size()) return std::nullopt;
    const auto magnitude = static_cast<int64_t>(run.value);
    return negative ? -magnitude : magnitude;
  }
  // Accumulate as a negative number so that the int64 minimum parses too.
  int64_t v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v))
      return std::nullopt;
  }
  if (negative) return v;
  if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -v;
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
  if (text.size() - 1 >= 8) return parse_long_int64(text, negative);
  const uint64_t w = load_top_digits(text.data(), text.size());
  if (non_digits(w)) return std::nullopt;
  const auto magnitude = static_cast<int64_t>(eight_digits_value(w));
  return negative ? -magnitude : magnitude;
}

namespace {

// Plain decimals ("-123.45") without from_chars: when the digits, read as one integer, fit the
// 53 bits of a double and number at most 19, the integer and the power of ten are both exact
// doubles, and one division rounds correctly, as from_chars would.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// A plain decimal of 9..16 bytes (after the sign) in two words: `low` the last eight bytes,
// `high` the rest. The number is digits and at most one '.': the first non-digit, if any, must be
// the only one and a '.' ("5." and ".5" read as from_chars reads them). The bytes before the '.'
// move up over it (from `high` into `low` when it is in `low`), and the rest reads as one
// integer, exact as a double up to 2^53. nullopt when the text is not of that form.
std::optional<double> parse_two_word_decimal(std::string_view number, bool negative) {
  const size_t n = number.size();
  uint64_t low = load8_digits(number.data() + n - 8);
  uint64_t high = load_top_digits(number.data(), n - 8);
  const uint64_t low_flags = non_digits(low);
  const uint64_t high_flags = non_digits(high);
  size_t fraction = 0;
  if (low_flags) {
    if (high_flags || !one_dot(low, low_flags)) return std::nullopt;
    low = without_flagged_byte(low, low_flags) | high >> 56;
    high <<= 8;
    fraction = bytes_after_flag(low_flags);
  } else if (high_flags) {
    if (!one_dot(high, high_flags)) return std::nullopt;
    high = without_flagged_byte(high, high_flags);
    fraction = 8 + bytes_after_flag(high_flags);
  }
  const uint64_t digits = eight_digits_value(high) * 100000000 + eight_digits_value(low);
  if (digits > (uint64_t{1} << 53)) return std::nullopt;
  const double v = static_cast<double>(static_cast<int64_t>(digits)) / kPowersOfTen[fraction];
  return negative ? -v : v;
}

// A plain decimal of any length; nullopt when the text is not of that form.
std::optional<double> parse_plain_decimal(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  const DigitRun integer = leading_digits(text.data(), text.size());
  if (integer.count == 0) return std::nullopt;
  uint64_t digits = integer.value;
  size_t fraction = 0;  // digits after the '.'
  if (integer.count < text.size()) {
    if (text[integer.count] != '.') return std::nullopt;
    const size_t after = integer.count + 1;
    const DigitRun decimals = leading_digits(text.data() + after, text.size() - after);
    if (decimals.count == 0 || after + decimals.count != text.size()) return std::nullopt;
    fraction = decimals.count;
    // At most 19 digits in all (checked below) stay below 10^19: no overflow.
    digits = digits * kIntegerPowersOfTen[std::min<size_t>(fraction, 19)] + decimals.value;
  }
  // 19 digits cannot overflow 64 bits; beyond 2^53 the integer is not exact as a double.
  if (integer.count + fraction > 19 || digits > (uint64_t{1} << 53)) return std::nullopt;
  const double v = static_cast<double>(static_cast<int64_t>(digits)) / kPowersOfTen[fraction];
  return negative ? -v : v;
}

// parse_float64 beyond plain decimals of up to eight bytes. Kept out of line: the short path
// then needs no saved registers.
[[gnu::noinline]] std::optional<double> parse_general_float64(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view number = negative ? text.substr(1) : text;
  if (number.size() > 8 && number.size() <= 16) {
    if (auto plain = parse_two_word_decimal(number, negative)) return plain;
  }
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

}  // namespace

std::optional<double> parse_float64(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view number = negative ? text.substr(1) : text;
  const size_t n = number.size();
  if (n - 1 >= 8) return parse_general_float64(text);
  // One word holds the whole number; its one '.', if any, is taken out as in
  // parse_two_word_decimal (a lone "." is no number).
  uint64_t w = load_top_digits(number.data(), n);
  size_t fraction = 0;
  if (const uint64_t flags = non_digits(w)) {
    if (!one_dot(w, flags) || n == 1) return parse_general_float64(text);
    w = without_flagged_byte(w, flags);
    fraction = bytes_after_flag(flags);
  }
  const double v =
      static_cast<double>(static_cast<int64_t>(eight_digits_value(w))) / kPowersOfTen[fraction];
  return negative ? -v : v;
}

std::optional<int32_t> parse_date32(std::string_view text) {
  const auto date = date_prefix(text);
  if (!date || date->size != text.size() || date->days < std::numeric_limits<int32_t>::min() ||
      date->days > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(date->days);
}

std::optional<int64_t> parse_timestamp(std::string_view text, TimeUnit unit) {
  const auto date = date_prefix(text);
  if (!date) return std::nullopt;
  // kMaxYearDigits keeps the seconds of any date far inside int64.
  int64_t seconds = date->days * 86400;
  uint64_t nanos = 0;
  const size_t t = date->size;  // where the time of day starts
  if (text.size() > t) {
    if ((text[t] != 'T' && text[t] != ' ') || !all_digits(text, t + 1, 2) || text.size() < t + 9 ||
        text[t + 3] != ':' || !all_digits(text, t + 4, 2) || text[t + 6] != ':' ||
        !all_digits(text, t + 7, 2))
      return std::nullopt;
    const uint64_t h = fixed_digits(text, t + 1, 2);
    const uint64_t mi = fixed_digits(text, t + 4, 2);
    const uint64_t s = fixed_digits(text, t + 7, 2);
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    seconds += static_cast<int64_t>(h * 3600 + mi * 60 + s);
    size_t at = t + 9;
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
  // Before the epoch, a fraction is taken from the next second up, so that the first instants
  // of the int64 range (1677-09-21 00:12:43.145224192 in nanoseconds) do not overflow on the way.
  int64_t fraction = static_cast<int64_t>(nanos) / nanos_per_unit;
  if (seconds < 0 && fraction > 0) {
    ++seconds;
    fraction -= per_second;
  }
  int64_t v = 0;
  if (__builtin_mul_overflow(seconds, per_second, &v) || __builtin_add_overflow(v, fraction, &v))
    return std::nullopt;
  return v;
}

std::optional<int64_t> parse_timestamp(std::string_view text, const DataType& type) {
  if (type.timezone && text.size() > type.timezone->size() && text.ends_with(*type.timezone) &&
      text[text.size() - type.timezone->size() - 1] == ' ')
    text.remove_suffix(type.timezone->size() + 1);
  return parse_timestamp(text, type.unit);
}

}  // namespace platform::columnar
