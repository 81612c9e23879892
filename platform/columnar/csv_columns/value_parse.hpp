// Parsing one non-empty CSV field as a typed value, for reading a column whose type was inferred.
// Each parser accepts at least every text that the matching kind in value_kinds.hpp accepts and
// returns nullopt for anything it cannot represent (bad digits, out-of-range dates, overflow).
//
// Thread-safety: pure functions.
#pragma once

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
// YYYY-MM-DD, a real calendar date: days since 1970-01-01.
std::optional<int32_t> parse_date32(std::string_view text);
// YYYY-MM-DD, optionally followed by [T ]HH:MM:SS, a fraction of up to 9 digits (finer digits
// than `unit` are dropped) and a zone ("Z", "+HH:MM", "+HHMM", "+HH", optionally after a space);
// a zone converts the time to UTC. Counts of `unit` since 1970-01-01T00:00:00.
std::optional<int64_t> parse_timestamp(std::string_view text, TimeUnit unit);

// Days since 1970-01-01 of a proleptic Gregorian date; the caller checks month and day.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

}  // namespace platform::columnar
