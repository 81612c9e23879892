// Texts of literals turned into values, as DuckDB's casts from VARCHAR read them: integers,
// decimals (exact, rounded half away from zero to a scale), doubles, booleans, dates
// (YYYY-MM-DD, or a timestamp's text whose time is dropped), timestamps (a date, then optionally
// " " or "T" and HH:MM[:SS[.fraction]], then, after the seconds, "Z" or an offset ±HH[:MM], applied
// for a TIMESTAMPTZ and ignored for a TIMESTAMP, as DuckDB does), and blobs (\xHH escapes).
//
// Thread-safety: pure functions. Each returns nullopt for a text it does not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/columnar/query/bind.hpp"

namespace platform::query {

// Decimal digits beyond this do not fit an Int128; DuckDB's widest decimal has 38 as well.
inline constexpr int kMaxDecimalDigits = 38;

std::optional<Int128> parse_integer_text(std::string_view text);
// The value of `text` times 10^scale, rounded half away from zero.
std::optional<Int128> parse_decimal_text(std::string_view text, int32_t scale);
// The scale a decimal literal's text has (digits after the point).
int32_t decimal_text_scale(std::string_view text);
std::optional<double> parse_double_text(std::string_view text);
std::optional<bool> parse_bool_text(std::string_view text);
std::optional<int64_t> parse_date_text(std::string_view text);  // days since 1970-01-01
// Nanoseconds since 1970-01-01; UTC when the offset is applied, else the local time as written.
std::optional<Int128> parse_timestamp_text(std::string_view text, bool apply_offset);
// HH:MM[:SS[.fraction]] as nanoseconds since midnight.
std::optional<Int128> parse_time_text(std::string_view text);
std::optional<std::string> parse_blob_text(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

}  // namespace platform::query
