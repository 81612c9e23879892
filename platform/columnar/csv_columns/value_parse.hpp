// Parsing one non-empty CSV field as a typed value, for reading a column whose type was inferred.
// Each parser accepts at least every text that the matching kind in value_kinds.hpp accepts and
// returns nullopt for anything it cannot represent (bad digits, out-of-range dates, overflow).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/columnar/types.hpp"

namespace platform::columnar {

std::optional<bool> parse_boolean(std::string_view text);   // true/false, any case
std::optional<int64_t> parse_int64(std::string_view text);  // -?\d+ within the int64 range
// Decimal floating point (integers included); "inf" and "nan" too. Out-of-range magnitudes
// become infinity or zero, as a correctly rounded parse gives.
std::optional<double> parse_float64(std::string_view text);
// A year outside 0000-9999 is a sign and four or more digits ("-0001", "+10000"), as the
// converter writes it; at most this many, which keeps the seconds of every date inside int64.
inline constexpr size_t kMaxYearDigits = 9;

// YYYY-MM-DD, a real calendar date: days since 1970-01-01.
std::optional<int32_t> parse_date32(std::string_view text);
// YYYY-MM-DD, optionally followed by [T ]HH:MM:SS, a fraction of up to 9 digits (finer digits
// than `unit` are dropped) and a zone ("Z", "+HH:MM", "+HHMM", "+HH", optionally after a space);
// a zone converts the time to UTC. Counts of `unit` since 1970-01-01T00:00:00.
std::optional<int64_t> parse_timestamp(std::string_view text, TimeUnit unit);
// A field of a Timestamp column whose type names a zone: the converter writes the clock time in
// that zone, a space and `type.timezone`. Without that suffix the clock time counts as if it
// were UTC, so that the column orders by the times its cells show (as the instants, but for the
// hour a zone repeats when its clocks go back). Other texts read as parse_timestamp(text, unit).
std::optional<int64_t> parse_timestamp(std::string_view text, const DataType& type);

// Days since 1970-01-01 of a proleptic Gregorian date; the caller checks month and day.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

}  // namespace platform::columnar
