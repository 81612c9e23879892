// Text of single values: integers, floats, calendar dates and times, decimals, bytes.
#include "src/main/format/cell_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>

namespace gridpeek {

namespace {

using platform::columnar::TimeUnit;
__extension__ typedef unsigned __int128 Uint128;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* write2(char* p, unsigned v) {
  std::memcpy(p, kDigitPairs + 2 * v, 2);
  return p + 2;
}

// `v` as exactly `width` digits, zero-padded (v < 10^width).
inline char* write_padded(char* p, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// The eight decimal digits of v < 10^8, most significant first, as the bytes 0 to 9 of a
// little-endian word: a few multiplications on four 16-bit lanes at once, no loop and no
// branch, where a digit-pair loop costs a dependent division by 100 per pair.
inline uint64_t eight_digits(uint64_t v) {
  const uint64_t merged = (v / 10000) | ((v % 10000) << 32);  // two lanes below 10^4
  // x / 100 per 32-bit lane: (x * 10486) >> 20 is exact below 10^4, and the mask drops the
  // bits the shift pulls from the upper lane.
  const uint64_t top = ((merged * 10486) >> 20) & ((0x7FULL << 32) | 0x7FULL);
  const uint64_t hundreds = ((merged - 100 * top) << 16) + top;  // four 16-bit lanes below 100
  uint64_t tens = ((hundreds * 103) >> 10) & 0x000F000F000F000FULL;  // y / 10, exact below 100
  tens += (hundreds - 10 * tens) << 8;
  return tens;
}

constexpr uint64_t kAsciiZeros = 0x3030303030303030ULL;

// v < 10^8 without leading zeros. Stores 8 bytes: callers reserve room for them.
inline char* write_below_1e8(char* p, uint64_t v) {
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  const uint64_t digits = eight_digits(v);
  const int leading = std::countr_zero(digits) / 8;  // zero digits before the first non-zero
  const uint64_t text = (digits + kAsciiZeros) >> (8 * leading);
  std::memcpy(p, &text, 8);
  return p + 8 - leading;
}

inline char* write_8_digits(char* p, uint64_t v) {
  const uint64_t text = eight_digits(v) + kAsciiZeros;
  std::memcpy(p, &text, 8);
  return p + 8;
}

// Needs 24 bytes of room: the last store may write past the text's 20 bytes.
inline char* write_uint(char* p, uint64_t v) {
  if (v < 100000000) return write_below_1e8(p, v);
  if (v < 10000000000000000ULL) return write_8_digits(write_below_1e8(p, v / 100000000), v % 100000000);
  p = write_below_1e8(p, v / 10000000000000000ULL);  // at most 1844
  v %= 10000000000000000ULL;
  return write_8_digits(write_8_digits(p, v / 100000000), v % 100000000);
}

// Year rule: 0 to 9999 as four digits; any other year with its sign and at least four digits.
char* write_year(char* p, int64_t y) {
  if (y >= 0 && y <= 9999) return write_padded(p, static_cast<uint64_t>(y), 4);
  *p++ = y < 0 ? '-' : '+';
  const uint64_t a = y < 0 ? 0 - static_cast<uint64_t>(y) : static_cast<uint64_t>(y);
  return a < 10000 ? write_padded(p, a, 4) : write_uint(p, a);
}

// civil_from_days for the days of years kMinYear to kMaxYear, in 32-bit arithmetic with no
// division by a variable (Neri and Schneider's Euclidean affine form of the Gregorian
// calendar): the day is shifted by whole 400-year cycles so that it counts from 0.
CivilDate civil_from_days_in_range(int64_t days) {
  constexpr uint32_t kCycles = 700;  // 280,000 years: more than kMinYear's distance from 1970
  constexpr uint32_t kShift = 719468 + 146097 * kCycles;
  static_assert(-int64_t{kMinYear} < 400 * int64_t{kCycles});
  const auto n = static_cast<uint32_t>(days + kShift);  // the days since 0000-03-01, shifted
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t n2 = (n1 % 146097) | 3;
  const uint64_t p2 = uint64_t{2939745} * n2;
  const auto year_of_century = static_cast<uint32_t>(p2 >> 32);
  const auto day_of_year = static_cast<uint32_t>(p2) / 2939745 / 4;  // from March 1st
  const uint32_t n3 = 2141 * day_of_year + 197913;
  const uint32_t month = n3 >> 16;  // 3 to 14: March of this year to February of the next
  const uint32_t day = (n3 & 0xFFFF) / 2141 + 1;
  const bool january_or_february = day_of_year >= 306;
  const int64_t year = int64_t{100} * century + year_of_century - 400 * int64_t{kCycles} +
                       january_or_february;
  return {year, january_or_february ? month - 12 : month, day};
}

const int64_t kMinDay = days_from_civil(kMinYear, 1, 1);
const int64_t kMaxDay = days_from_civil(kMaxYear, 12, 31);

// civil_from_days for any day whose year fits 64 bits (Hinnant's algorithm): the slow path for
// the years beyond kMinYear and kMaxYear that only an INT96 value reaches.
CivilDate civil_from_days_any(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

char* compute_date(char* p, int64_t days) {
  const CivilDate d = days >= kMinDay && days <= kMaxDay ? civil_from_days_in_range(days)
                                                         : civil_from_days_any(days);
  p = write_year(p, d.year);
  *p++ = '-';
  p = write2(p, d.month);
  *p++ = '-';
  return write2(p, d.day);
}

// Dates repeat: consecutive timestamps mostly share a day and date columns cycle through a few
// years of days. A direct-mapped cache of date texts per thread (128 KiB, eleven years of
// consecutive days; a hit costs a load, a miss the calendar arithmetic) keeps them.
struct DateText {
  int64_t day;
  char text[23];  // the longest date, "+262142-12-31", takes 14 bytes; the rest pads the entry
  uint8_t size;   // 0: the entry is empty (zero-initialised, so no guard on thread_local use)
};
constexpr size_t kDateCacheEntries = 4096;
static_assert(sizeof(DateText) == 32 && std::is_trivial_v<DateText>);

char* write_date(char* p, int64_t days) {
  thread_local DateText cache[kDateCacheEntries];
  DateText& e = cache[static_cast<uint64_t>(days) % kDateCacheEntries];
  if (e.day != days || e.size == 0) {
    e.size = static_cast<uint8_t>(compute_date(e.text, days) - e.text);
    e.day = days;
  }
  std::memcpy(p, e.text, 16);  // a fixed-size copy; callers reserve room for it
  return p + e.size;
}


inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Writes scientific text of to_chars ("-d.ddde+XX", shortest round-trip digits) in positional
// form. Plain shortest to_chars is not used: for large integral values it picks the exact
// digits ("1152921504606846976" for 2^60) whenever they are no longer than the exponent form.
void append_positional(TextBuffer& out, const char* s, const char* end) {
  char digits[24];
  int n = 0;
  const bool negative = *s == '-';
  if (negative) ++s;
  const char* p = s;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.' && n < static_cast<int>(sizeof digits)) digits[n++] = *p;
  int exponent = 0;
  if (p < end) std::from_chars(p[1] == '+' ? p + 2 : p + 1, end, exponent);
  const int point = 1 + exponent;  // digits before the decimal point
  char* w = out.reserve(static_cast<size_t>(n + std::abs(point) + 4));
  if (negative) *w++ = '-';
  if (point >= n) {
    std::memcpy(w, digits, static_cast<size_t>(n));
    w += n;
    std::memset(w, '0', static_cast<size_t>(point - n));
    w += point - n;
  } else if (point <= 0) {
    *w++ = '0';
    *w++ = '.';
    std::memset(w, '0', static_cast<size_t>(-point));
    w += -point;
    std::memcpy(w, digits, static_cast<size_t>(n));
    w += n;
  } else {
    std::memcpy(w, digits, static_cast<size_t>(point));
    w += point;
    *w++ = '.';
    std::memcpy(w, digits + point, static_cast<size_t>(n - point));
    w += n - point;
  }
  out.commit(w);
}

// Below this magnitude an integral value's exact digits are also its shortest round-trip
// digits: neighbouring values are at most 1 apart, so no shorter digit string reads back as it.
template <typename F>
constexpr F kExactIntegerLimit = F(uint64_t{1} << std::numeric_limits<F>::digits);

constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

// Values with a few decimals (prices, measures, ratios) are most values in real files; their
// shortest digits come from scaling by 10^k for the smallest k that reads back, far cheaper than
// the general shortest-digits search. Kept to values where a decimal step of 10^-k spans at
// least 16 units in the last place (scaled below kScaledLimit): then at most one k-decimal
// lies within rounding distance of the value, the rounded product finds it despite its own
// rounding error, and it is the shortest form, whose digits the general search also gives.
template <typename F>
constexpr double kScaledLimit = std::is_same_v<F, double> ? 0x1p49 : 0x1p20;

template <typename F>
constexpr double kCandidateSlack = std::is_same_v<F, double> ? 0x1p-51 : 0x1p-22;

// Whether the decimal m / 10^k reads back as `a` (a positive value of type F, widened), given
// q, its quotient rounded to double. nullopt: too close to the edge to tell cheaply.
template <typename F>
std::optional<bool> reads_back(double q, F a) {
  if constexpr (std::is_same_v<F, double>) {
    return q == a;  // a correctly rounded quotient of exact operands is the parsed value
  } else {
    // Rounding to double and then to float can differ from rounding once when the quotient
    // sits on the float rounding edge; the edges are exact doubles, so strict tests are safe.
    const double lo = (static_cast<double>(std::nextafter(a, F(0))) + a) / 2;
    const double hi = (static_cast<double>(std::nextafter(a, std::numeric_limits<F>::infinity())) + a) / 2;
    if (q == lo || q == hi) return std::nullopt;
    return q > lo && q < hi;
  }
}

// `x` rounded to the nearest integer, ties to even, for 0 <= x < 2^52: adding 2^52 leaves no
// fraction bits (IEEE arithmetic; the compiler may not fold the sum without -ffast-math).
// Inline, where std::nearbyint is a library call that saves the floating-point environment.
inline double round_small(double x) { return (x + 0x1p52) - 0x1p52; }

template <typename F>
bool append_few_decimals(TextBuffer& out, F v) {
  const F a = std::fabs(v);
  for (int k = 1; k < static_cast<int>(std::size(kPow10)); ++k) {
    const double scaled = static_cast<double>(a) * kPow10[k];
    if (scaled >= kScaledLimit<F>) return false;
    const double m = round_small(scaled);
    // A k-decimal that reads back lies within half a unit in the last place of the value, so
    // within scaled * 2^-53 (2^-24 for floats) of the exact product, and the product's own
    // rounding adds as much again: anything farther off is no candidate, and no division
    // is spent on it.
    if (std::fabs(scaled - m) > scaled * kCandidateSlack<F>) continue;
    const auto back = reads_back<F>(m / kPow10[k], a);
    if (!back) return false;
    if (!*back) continue;
    // m < 2^49 has at most 15 digits and k is at most 12, so every piece below is moved with
    // one fixed 16-byte copy (bytes past a piece are overwritten or left past the end).
    char digits[32];
    const int n = static_cast<int>(write_uint(digits, static_cast<uint64_t>(m)) - digits);
    char* p = out.reserve(48);
    if (std::signbit(v)) *p++ = '-';
    if (n <= k) {
      *p++ = '0';
      *p++ = '.';
      std::memset(p, '0', 16);
      p += k - n;
      std::memcpy(p, digits, 16);
      p += n;
    } else {
      std::memcpy(p, digits, 16);
      p += n - k;
      *p++ = '.';
      std::memcpy(p, digits + n - k, 16);
      p += k;
    }
    out.commit(p);
    return true;
  }
  return false;
}

// A float text kept by bit pattern; size 0: empty (zero-initialised, no guard on thread_local).
struct FloatText {
  uint64_t bits;
  char text[23];
  uint8_t size;
};
static_assert(sizeof(FloatText) == 32 && std::is_trivial_v<FloatText>);
// Two ways per set: a column cycling through a thousand values fits with few misses, where a
// direct-mapped table of the same size loses most of them to collisions every cycle.
constexpr int kFloatCacheSetBits = 11;
constexpr size_t kFloatCacheSets = size_t{1} << kFloatCacheSetBits;  // 128 KiB per thread and type
struct FloatTextSet {
  FloatText way[2];  // way[0] the newer
};

template <typename F>
void append_float_impl(TextBuffer& out, F v) {
  if (std::isnan(v)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out.append(v < 0 ? std::string_view("-inf") : std::string_view("inf"));
    return;
  }
  const F magnitude = std::fabs(v);
  if (magnitude < kExactIntegerLimit<F> &&
      static_cast<F>(static_cast<uint64_t>(magnitude)) == magnitude) {
    char* p = out.reserve(24);
    if (std::signbit(v)) *p++ = '-';
    out.commit(write_uint(p, static_cast<uint64_t>(magnitude)));
    return;
  }
  if (append_few_decimals(out, v)) return;
  // The general search is the slow path; columns often repeat a modest set of such values
  // (ratios, rounded measures), so their texts are kept per thread, by bit pattern.
  using Bits = std::conditional_t<std::is_same_v<F, double>, uint64_t, uint32_t>;
  const auto bits = std::bit_cast<Bits>(v);
  thread_local FloatTextSet cache[kFloatCacheSets];
  // Two rounds of multiply and fold: one alone maps float patterns such as k / 7 onto a
  // fifth of the sets.
  uint64_t h = bits * 0x9E3779B97F4A7C15ULL;
  h = (h ^ (h >> 32)) * 0x9E3779B97F4A7C15ULL;
  FloatTextSet& set = cache[h >> (64 - kFloatCacheSetBits)];
  for (const FloatText& e : set.way) {
    if (e.size != 0 && e.bits == bits) {
      char* p = out.reserve(sizeof e.text);
      std::memcpy(p, e.text, sizeof e.text);  // a fixed-size copy; the size says what counts
      out.commit(p + e.size);
      return;
    }
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const size_t start = out.size();
  append_positional(out, buf, r.ptr);
  const size_t n = out.size() - start;
  if (n <= sizeof set.way[0].text) {
    set.way[1] = set.way[0];
    FloatText& e = set.way[0];
    std::memcpy(e.text, out.data() + start, n);
    e.size = static_cast<uint8_t>(n);
    e.bits = bits;
  }
}

// Rounds a finite non-negative double to the nearest half-precision value (ties to even).
double round_to_half(double a) {
  if (a == 0) return 0;
  int e = 0;
  std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
  const int exp = std::max(e - 1, -14);
  const double quantum = std::ldexp(1.0, exp - 10);
  return std::nearbyint(a / quantum) * quantum;
}

double half_to_double(uint16_t h) {
  const int sign = h >> 15;
  const int exp = (h >> 10) & 0x1f;
  const int frac = h & 0x3ff;
  double v;
  if (exp == 0)
    v = std::ldexp(frac, -24);
  else if (exp == 31)
    v = frac ? NAN : INFINITY;
  else
    v = std::ldexp(frac + 1024, exp - 25);
  return sign ? -v : v;
}

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

void append_int(TextBuffer& out, int64_t v) {
  char* p = out.reserve(24);
  if (v < 0) *p++ = '-';
  const uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  out.commit(write_uint(p, a));
}

void append_uint(TextBuffer& out, uint64_t v) {
  char* p = out.reserve(24);
  out.commit(write_uint(p, v));
}

void append_float(TextBuffer& out, double v) { append_float_impl(out, v); }
void append_float(TextBuffer& out, float v) { append_float_impl(out, v); }

void append_float16(TextBuffer& out, uint16_t bits) {
  const double h = half_to_double(bits);
  if (std::isnan(h) || std::isinf(h) || h == 0) {
    append_float(out, h);
    return;
  }
  // At most 5 significant digits tell two half-precision values apart.
  char buf[32];
  for (int precision = 0; precision < 5; ++precision) {
    const auto r = std::to_chars(buf, buf + sizeof buf, h, std::chars_format::scientific, precision);
    double back = 0;
    std::from_chars(buf, r.ptr, back);
    if (std::copysign(round_to_half(std::fabs(back)), back) == h) {
      append_positional(out, buf, r.ptr);
      return;
    }
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, h, std::chars_format::scientific);
  append_positional(out, buf, r.ptr);
}

SplitTime split_timestamp(int64_t value, TimeUnit unit) {
  int64_t per_second = 1;
  switch (unit) {
    case TimeUnit::Second: return {value, 0};
    case TimeUnit::Milli: per_second = 1000; break;
    case TimeUnit::Micro: per_second = 1000000; break;
    case TimeUnit::Nano: per_second = 1000000000; break;
  }
  // Through the remainder: seconds * per_second can be outside the 64-bit range.
  int64_t rest = value % per_second;
  int64_t seconds = value / per_second;
  if (rest < 0) {
    rest += per_second;
    --seconds;
  }
  return {seconds, static_cast<uint32_t>(rest * (1000000000 / per_second))};
}

SplitTime split_int96(const char* bytes) {
  // The nanoseconds are signed, as the writers that produce values outside one day mean them:
  // a negative count reaches back into the day before.
  int64_t nanos_of_day;
  int32_t julian_day;
  std::memcpy(&nanos_of_day, bytes, 8);
  std::memcpy(&julian_day, bytes + 8, 4);
  constexpr int64_t kUnixEpochJulianDay = 2440588;
  int64_t seconds = nanos_of_day / 1000000000;
  int64_t nanos = nanos_of_day % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --seconds;
  }
  // At most 2^31 days and 2^63 ns: far inside the 64-bit range of seconds.
  return {(int64_t{julian_day} - kUnixEpochJulianDay) * 86400 + seconds,
          static_cast<uint32_t>(nanos)};
}

bool timestamp_in_range(int64_t seconds) {
  const int64_t utc_day = floor_div(seconds, 86400);
  return utc_day >= kMinDay && utc_day <= kMaxDay;
}

bool append_timestamp(TextBuffer& out, int64_t seconds, uint32_t nanos, int64_t offset_seconds,
                      bool any_year) {
  if (!any_year && !timestamp_in_range(seconds)) return false;
  const int64_t local = seconds + offset_seconds;
  const int64_t day = floor_div(local, 86400);
  const auto sod = static_cast<unsigned>(local - day * 86400);
  char* p = out.reserve(48);
  p = write_date(p, day);
  *p++ = ' ';
  p = write2(p, sod / 3600);
  *p++ = ':';
  p = write2(p, sod / 60 % 60);
  *p++ = ':';
  p = write2(p, sod % 60);
  *p++ = '.';
  *p++ = static_cast<char>('0' + nanos / 100000000);
  nanos %= 100000000;
  p = write2(p, nanos / 1000000);
  p = write2(p, nanos / 10000 % 100);
  p = write2(p, nanos / 100 % 100);
  out.commit(write2(p, nanos % 100));
  return true;
}

void append_date(TextBuffer& out, int64_t days) {
  if (days < kMinDay || days > kMaxDay) {
    out.append("invalid date");
    return;
  }
  char* p = out.reserve(24);
  out.commit(write_date(p, days));
}

void append_time_of_day(TextBuffer& out, int64_t value, TimeUnit unit) {
  int digits = 0;
  uint64_t per_second = 1;
  switch (unit) {
    case TimeUnit::Second: break;
    case TimeUnit::Milli: digits = 3, per_second = 1000; break;
    case TimeUnit::Micro: digits = 6, per_second = 1000000; break;
    case TimeUnit::Nano: digits = 9, per_second = 1000000000; break;
  }
  char* p = out.reserve(48);
  // Values outside one day do not occur in valid files; they are shown, not wrapped.
  if (value < 0) *p++ = '-';
  const uint64_t a = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const uint64_t secs = a / per_second;
  const uint64_t hours = secs / 3600;
  p = hours < 100 ? write2(p, static_cast<unsigned>(hours)) : write_uint(p, hours);
  *p++ = ':';
  p = write2(p, static_cast<unsigned>(secs / 60 % 60));
  *p++ = ':';
  p = write2(p, static_cast<unsigned>(secs % 60));
  if (digits) {
    *p++ = '.';
    p = write_padded(p, a % per_second, digits);
  }
  out.commit(p);
}

void append_duration(TextBuffer& out, int64_t value, TimeUnit unit) {
  append_int(out, value);
  switch (unit) {
    case TimeUnit::Second: out.append("s"); break;
    case TimeUnit::Milli: out.append("ms"); break;
    case TimeUnit::Micro: out.append("us"); break;
    case TimeUnit::Nano: out.append("ns"); break;
  }
}

void append_interval(TextBuffer& out, const char* bytes) {
  uint32_t months, days, millis;
  std::memcpy(&months, bytes, 4);
  std::memcpy(&days, bytes + 4, 4);
  std::memcpy(&millis, bytes + 8, 4);
  out.push_back('P');
  if (months) {
    append_uint(out, months);
    out.push_back('M');
  }
  if (days) {
    append_uint(out, days);
    out.push_back('D');
  }
  if (millis || (!months && !days)) {
    out.push_back('T');
    append_uint(out, millis / 1000);
    if (uint32_t frac = millis % 1000) {
      char f[4];
      write_padded(f, frac, 3);
      int n = 3;
      while (f[n - 1] == '0') --n;
      out.push_back('.');
      out.append({f, static_cast<size_t>(n)});
    }
    out.push_back('S');
  }
}

void append_decimal(TextBuffer& out, std::string_view bytes, int32_t scale) {
  // Little-endian limbs of the magnitude.
  std::array<uint64_t, 4> limbs{};
  const size_t count = std::min<size_t>(bytes.size() / 8, 4);
  for (size_t i = 0; i < count; ++i) std::memcpy(&limbs[i], bytes.data() + 8 * i, 8);
  const bool negative = count > 0 && (limbs[count - 1] >> 63) != 0;
  if (negative) {  // two's complement negation
    bool carry = true;
    for (size_t i = 0; i < count; ++i) {
      limbs[i] = ~limbs[i] + (carry ? 1 : 0);
      carry = carry && limbs[i] == 0;
    }
  }
  // Digits, least significant first, by repeated division by 10^19.
  char digits[80];
  int n = 0;
  size_t top = count;
  while (top > 0 && limbs[top - 1] == 0) --top;
  constexpr uint64_t kChunk = 10000000000000000000ULL;
  while (top > 0) {
    Uint128 rem = 0;
    for (size_t i = top; i-- > 0;) {
      const Uint128 cur = (rem << 64) | limbs[i];
      limbs[i] = static_cast<uint64_t>(cur / kChunk);
      rem = cur % kChunk;
    }
    while (top > 0 && limbs[top - 1] == 0) --top;
    auto r = static_cast<uint64_t>(rem);
    for (int k = 0; k < 19 && (top > 0 || r != 0); ++k) {
      digits[n++] = static_cast<char>('0' + r % 10);
      r /= 10;
    }
  }
  if (n == 0) digits[n++] = '0';
  const bool zero = n == 1 && digits[0] == '0';
  char* p = out.reserve(static_cast<size_t>(n) + 8 + static_cast<size_t>(std::abs(scale)));
  if (negative && !zero) *p++ = '-';
  if (scale <= 0) {
    for (int i = n - 1; i >= 0; --i) *p++ = digits[i];
    if (!zero)
      for (int i = 0; i < -scale; ++i) *p++ = '0';
  } else {
    const int int_digits = n - scale;
    if (int_digits <= 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -int_digits; ++i) *p++ = '0';
      for (int i = n - 1; i >= 0; --i) *p++ = digits[i];
    } else {
      for (int i = n - 1; i >= 0; --i) {
        *p++ = digits[i];
        if (i == scale) *p++ = '.';
      }
    }
  }
  out.commit(p);
}

void append_blob(TextBuffer& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* p = out.reserve(bytes.size() * 4);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 32 && c <= 126 && c != '\\' && c != '\'' && c != '"') {
      *p++ = ch;
    } else {
      *p++ = '\\';
      *p++ = 'x';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 15];
    }
  }
  out.commit(p);
}

void append_uuid(TextBuffer& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* p = out.reserve(40);
  for (size_t i = 0; i < bytes.size() && i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    const auto c = static_cast<unsigned char>(bytes[i]);
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 15];
  }
  out.commit(p);
}

void append_json_string(TextBuffer& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* p = out.reserve(s.size() * 6 + 2);
  *p++ = '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = ch;
    } else if (c >= 0x20) {
      *p++ = ch;
    } else if (c == '\n') {
      *p++ = '\\', *p++ = 'n';
    } else if (c == '\r') {
      *p++ = '\\', *p++ = 'r';
    } else if (c == '\t') {
      *p++ = '\\', *p++ = 't';
    } else {
      std::memcpy(p, "\\u00", 4);
      p += 4;
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 15];
    }
  }
  *p++ = '"';
  out.commit(p);
}

}  // namespace gridpeek
