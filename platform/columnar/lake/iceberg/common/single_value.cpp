// Iceberg single-value JSON read into typed cells; see single_value.hpp.
#include "platform/columnar/lake/iceberg/common/single_value.hpp"

#include <charconv>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/columnar/lake/lake_table.hpp"
#include "platform/columnar/widen.hpp"
#include "platform/json_limits.hpp"

namespace platform::iceberg {
namespace {

using columnar::TimeUnit;
using columnar::TypeId;
using columnar::TypePtr;
using Json = nlohmann::json;
// __extension__ keeps a pedantic build from warning about the non-standard 128-bit type. The
// signed type carries decimals and the intermediate product of a timestamp; the unsigned one only
// serves to compute the largest signed value.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// A left-to-right reader of date and time text; every step fails rather than reading past the
// end.
struct Scanner {
  // A view, not a copy: the scanned text must outlive the scanner.
  std::string_view text;
  // Index of the next unread character. It only moves forward and stays at or below text.size().
  size_t at = 0;

  // The scan functions stop after the part they know, so whoever needs the whole text consumed
  // must ask this at the end.
  bool done() const { return at == text.size(); }
  bool take(char c) {
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // Exactly `count` digits (at least `count`, at most 9, when `or_more`).
  std::optional<int64_t> digits(size_t count, bool or_more = false) {
    int64_t v = 0;
    size_t n = 0;
    // At most 9 digits are taken, so the value cannot overflow. Surplus digits stay unread and
    // make the caller's next take() or done() fail: digits(2) on "123" gives 12 and leaves "3".
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && (or_more ? n < 9 : n < count)) {
      v = v * 10 + (text[at++] - '0');
      ++n;
    }
    if (n < count) return std::nullopt;
    return v;
  }
};

// Days since 1970-01-01 of "[-]YYYY-MM-DD" (four or more year digits).
std::optional<int64_t> scan_date(Scanner& s) {
  const bool negative = s.take('-');
  if (!negative) s.take('+');
  const auto y = s.digits(4, true);
  if (!y || !s.take('-')) return std::nullopt;
  const auto m = s.digits(2);
  if (!m || !s.take('-')) return std::nullopt;
  const auto d = s.digits(2);
  // Tested before the casts below, which would otherwise narrow a year of up to nine digits into
  // what std::chrono::year can hold.
  if (!d || *y > 32767) return std::nullopt;  // the calendar's range
  using namespace std::chrono;
  const year_month_day date{year(static_cast<int>(negative ? -*y : *y)),
                            month(static_cast<unsigned>(*m)), day(static_cast<unsigned>(*d))};
  // Refuses dates the calendar does not have, such as month 13 or February 30; the digit counts
  // alone let them through.
  if (!date.ok()) return std::nullopt;
  // "1970-01-02" gives 1, "1969-12-31" gives -1.
  return sys_days(date).time_since_epoch().count();
}

// "HH:MM[:SS[.f...]]" as a count of `per_second` units since midnight.
std::optional<int64_t> scan_time(Scanner& s, int64_t per_second) {
  const auto h = s.digits(2);
  if (!h || *h > 23 || !s.take(':')) return std::nullopt;
  const auto m = s.digits(2);
  if (!m || *m > 59) return std::nullopt;
  int64_t seconds = *h * 3600 + *m * 60;
  int64_t fraction = 0;
  if (s.take(':')) {
    const auto sec = s.digits(2);
    if (!sec || *sec > 59) return std::nullopt;
    seconds += *sec;
    if (s.take('.')) {
      // The weight of the current fraction digit, divided by ten before each use; per_second must
      // therefore be a power of ten. With 1,000,000 units, ".25" adds 2 * 100,000 + 5 * 10,000 =
      // 250,000. The seventh digit has weight 0 and passes only as '0'.
      int64_t scale = per_second;
      size_t n = 0;
      for (; !s.done() && s.text[s.at] >= '0' && s.text[s.at] <= '9'; ++s.at, ++n) {
        scale /= 10;
        // Digits finer than the unit must be zeros: the value would not be the one written.
        if (scale == 0 && s.text[s.at] != '0') return std::nullopt;
        fraction += (s.text[s.at] - '0') * scale;
      }
      // A point needs at least one digit after it, and more than nine are refused even when the
      // extra ones are zeros.
      if (n == 0 || n > 9) return std::nullopt;
    }
  }
  return seconds * per_second + fraction;
}

// "+HH:MM", "-HH:MM" or "Z" as seconds east of UTC.
std::optional<int64_t> scan_offset(Scanner& s) {
  if (s.take('Z')) return 0;
  int sign = 0;
  if (s.take('+')) sign = 1;
  else if (s.take('-')) sign = -1;
  else return std::nullopt;
  const auto h = s.digits(2);
  if (!h || *h > 23 || !s.take(':')) return std::nullopt;
  const auto m = s.digits(2);
  if (!m || *m > 59) return std::nullopt;
  // The sign applies to hours and minutes together: "-05:30" is -(5 * 3600 + 30 * 60) = -19800.
  return sign * (*h * 3600 + *m * 60);
}

// Units since 1970-01-01T00:00, in UTC when the type has a timezone. Such a type requires an
// offset in the text; for a type without one, an offset stays unread and the done() check refuses
// it.
std::optional<int64_t> scan_timestamp(std::string_view text, const columnar::DataType& type) {
  const int64_t units = per_second(type.unit);
  Scanner s{text};
  const auto days = scan_date(s);
  if (!days || !s.take('T')) return std::nullopt;
  const auto time = scan_time(s, units);
  if (!time) return std::nullopt;
  int64_t offset = 0;
  if (type.timezone) {
    const auto o = scan_offset(s);
    if (!o) return std::nullopt;
    offset = *o;
  }
  if (!s.done()) return std::nullopt;
  // Local time minus its offset is UTC: "1970-01-01T01:00:00+01:00" gives (0 - 3600) * units +
  // 3600 * units = 0. The product needs 128 bits, since a far year counted in nanoseconds passes
  // the int64_t range; the next line refuses such values instead of wrapping them.
  const Int128 v = (static_cast<Int128>(*days) * 86'400 - offset) * units + *time;
  if (v < INT64_MIN || v > INT64_MAX) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Two hexadecimal digits per byte, in either case and without a prefix: "0aFF" gives the bytes
// 0x0A and 0xFF. Empty text is a valid value of zero bytes.
std::optional<std::string> scan_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t byte = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    // from_chars succeeds on "1g" after reading one digit, so the end position has to be checked
    // as well as the error code.
    if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

// The unscaled integer of a decimal, brought to exactly `scale` fraction digits: at scale 2,
// "14.20", "14.2" and "14" give 1420, 1420 and 1400.
std::optional<Int128> scan_decimal(std::string_view text, int32_t scale) {
  Scanner s{text};
  const bool negative = s.take('-');
  if (!negative) s.take('+');
  Int128 v = 0;
  int digits = 0;
  // -1 until the point is seen, then the number of digits after it. A second point fails the digit
  // test below.
  int fraction = -1;
  for (; !s.done(); ++s.at) {
    const char c = text[s.at];
    if (c == '.' && fraction < 0) {
      fraction = 0;
      continue;
    }
    // Leading zeros count toward the 38 digits. Any 38-digit number fits a signed 128-bit integer,
    // so the accumulation below cannot overflow.
    if (c < '0' || c > '9' || ++digits > 38) return std::nullopt;
    if (fraction >= 0 && ++fraction > scale) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // Refuses text without digits ("" or "-") and a point with nothing after it ("5."); ".5" is
  // accepted.
  if (digits == 0 || fraction == 0) return std::nullopt;
  for (int f = std::max(fraction, 0); f < scale; ++f) {
    constexpr Int128 kMax = static_cast<Int128>(~static_cast<UInt128>(0) >> 1);
    // Padding with zeros can pass the 128-bit range even when the digits fitted, so the room is
    // checked before each multiplication.
    if (v > kMax / 10) return std::nullopt;
    v *= 10;
  }
  return negative ? -v : v;
}

// sizeof value becomes the size of the cell, so T must have the width the column stores. That is
// why callers cast to uint8_t or int32_t first.
template <typename T>
columnar::ArrayPtr fixed(const TypePtr& type, T value) {
  return lake::make_fixed_cell(type, &value, sizeof value);
}

}  // namespace

// Checks and parses the JSON, then lets the column's type decide which JSON kind and text form are
// accepted. A JSON null is Corruption for the types read here, as it fails their kind checks.
Res<columnar::ArrayPtr> parse_single_value(const TypePtr& type, std::string_view json) {
  // Runs before the parser, so text it refuses is not parsed at all.
  auto guard = guard_json(json);
  if (!guard) return guard.error().with_context("a default value");
  // With exceptions turned off, malformed text comes back as a discarded value, which is tested
  // below.
  const Json value = Json::parse(json, nullptr, false);
  // Built before the null check on `type`, hence the fallback name. Only the first 64 bytes of the
  // default are quoted, to keep errors short.
  const std::string what = "the default " + std::string(json.substr(0, 64)) + " for " +
                           (type ? type->to_string() : std::string("no type"));
  const auto bad = [&] { return Error::corruption(what + " is not a value of that type"); };
  if (!type || value.is_discarded()) return bad();
  // Stays empty for anything but a string. An empty string can be a real default, so the cases
  // test is_string() rather than text.empty().
  const std::string text = value.is_string() ? value.get<std::string>() : std::string();
  switch (type->id) {
    case TypeId::Boolean:
      if (!value.is_boolean()) return bad();
      return fixed(type, static_cast<uint8_t>(value.get<bool>() ? 1 : 0));
    case TypeId::Int32:
    case TypeId::Int64: {
      // A number written with a fraction, such as 1.0, is a float to the parser and is refused
      // here.
      if (!value.is_number_integer()) return bad();
      const bool unsigned_value = value.is_number_unsigned();
      const uint64_t u = unsigned_value ? value.get<uint64_t>() : 0;
      const int64_t v = unsigned_value ? static_cast<int64_t>(u) : value.get<int64_t>();
      // An unsigned number above INT64_MAX turns negative in the cast above: 9223372036854775808
      // must be refused before v is used.
      if (unsigned_value && u > static_cast<uint64_t>(INT64_MAX)) return bad();
      if (type->id == TypeId::Int64) return fixed(type, v);
      if (v < INT32_MIN || v > INT32_MAX) return bad();
      return fixed(type, static_cast<int32_t>(v));
    }
    case TypeId::Float32:
    case TypeId::Float64: {
      if (!value.is_number()) return bad();
      // The number's text is read in the column's width, so a float default is the float its
      // digits name (not a double rounded a second time).
      const std::string digits = value.dump();
      const char* end = digits.data() + digits.size();
      if (type->id == TypeId::Float32) {
        float f = 0;
        const auto r = std::from_chars(digits.data(), end, f);
        // Also catches overflow of the narrower type: 1e39 fits a double but is out of range for a
        // float.
        if (r.ec != std::errc() || r.ptr != end) return bad();
        return fixed(type, f);
      }
      double d = 0;
      const auto r = std::from_chars(digits.data(), end, d);
      if (r.ec != std::errc() || r.ptr != end) return bad();
      return fixed(type, d);
    }
    case TypeId::Decimal128: {
      if (!value.is_string()) return bad();
      const auto v = scan_decimal(text, type->scale);
      if (!v) return bad();
      return fixed(type, *v);
    }
    case TypeId::Date32: {
      if (!value.is_string()) return bad();
      Scanner s{text};
      const auto days = scan_date(s);
      // done() refuses text after the date, such as a time of day.
      if (!days || !s.done() || *days < INT32_MIN || *days > INT32_MAX) return bad();
      return fixed(type, static_cast<int32_t>(*days));
    }
    case TypeId::Time64: {
      if (!value.is_string()) return bad();
      Scanner s{text};
      const auto t = scan_time(s, per_second(type->unit));
      if (!t || !s.done()) return bad();
      return fixed(type, *t);
    }
    case TypeId::Timestamp: {
      // INT96 timestamp types are refused whatever the text holds.
      if (!value.is_string() || type->int96) return bad();
      const auto t = scan_timestamp(text, *type);
      if (!t) return bad();
      return fixed(type, *t);
    }
    case TypeId::Utf8:
      if (!value.is_string()) return bad();
      return lake::make_bytes_cell(type, text);
    case TypeId::Binary: {
      // A value that is not a string takes the same failure path as malformed hexadecimal text.
      const auto bytes = value.is_string() ? scan_hex(text) : std::nullopt;
      if (!bytes) return bad();
      return lake::make_bytes_cell(type, *bytes);
    }
    case TypeId::FixedSizeBinary: {
      if (!value.is_string()) return bad();
      std::string hex = text;
      if (type->uuid) {
        // 8-4-4-4-12 hexadecimal digits; the bytes are stored in the text's order.
        if (hex.size() != 36 || hex[8] != '-' || hex[13] != '-' || hex[18] != '-' ||
            hex[23] != '-')
          return bad();
        // Removes every dash, not just the four checked. A further dash elsewhere leaves too few
        // digits, which the hexadecimal or width check below refuses.
        std::erase(hex, '-');
      }
      const auto bytes = scan_hex(hex);
      // The length must match the type exactly; short values are not padded.
      if (!bytes || static_cast<int32_t>(bytes->size()) != type->byte_width) return bad();
      auto cell = lake::make_fixed_cell(type, bytes->data(), bytes->size());
      return cell;
    }
    default:
      return Error::not_supported(what + ": defaults of this type are not read");
  }
}

}  // namespace platform::iceberg
