// The text of single values, appended to a TextBuffer: the per-type rules of the cell
// formatter for numbers, dates, times, timestamps, decimals and bytes.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/columnar/types.hpp"
#include "src/main/format/text_buffer.hpp"

namespace gridpeek {

class TimeZone;

// Plain decimal integers.
void append_int(TextBuffer& out, int64_t v);
void append_uint(TextBuffer& out, uint64_t v);

// Shortest round-trip digits at the value's own width, in positional notation ("1e21" becomes a
// 1 and 21 zeros), "NaN", "inf", "-inf", "-0".
void append_float(TextBuffer& out, double v);
void append_float(TextBuffer& out, float v);
void append_float16(TextBuffer& out, uint16_t bits);

// Seconds and nanoseconds of a timestamp stored as `value` in `unit`, split with floor division.
struct SplitTime {
  int64_t seconds;
  uint32_t nanos;
};
SplitTime split_timestamp(int64_t value, platform::columnar::TimeUnit unit);
// A Parquet INT96 value: little-endian int64 nanoseconds of the day (a count outside one day
// moves into the days around it), int32 Julian day. Any value splits: its year lies within
// about 5.9 million years of 1970.
SplitTime split_int96(const char* bytes);

// Years -262143 to 262142 are the range of calendar dates shown.
inline constexpr int64_t kMinYear = -262143;
inline constexpr int64_t kMaxYear = 262142;

// Whether the UTC date of an instant lies within the year range.
bool timestamp_in_range(int64_t seconds);

// "YYYY-MM-DD HH:MM:SS.nnnnnnnnn" of the UTC instant shifted by `offset_seconds`; false (and
// nothing appended) when the UTC date is outside the year range, unless `any_year` (an INT96
// value, whose exact date is shown whatever its year; `seconds` within +-2^50).
bool append_timestamp(TextBuffer& out, int64_t seconds, uint32_t nanos, int64_t offset_seconds,
                      bool any_year = false);

// "YYYY-MM-DD" of a day count since 1970-01-01, or "invalid date" outside the year range.
void append_date(TextBuffer& out, int64_t days);

// "HH:MM:SS" plus 3, 6 or 9 fraction digits for Milli, Micro, Nano.
void append_time_of_day(TextBuffer& out, int64_t value, platform::columnar::TimeUnit unit);
// The count and its unit: "1500ms".
void append_duration(TextBuffer& out, int64_t value, platform::columnar::TimeUnit unit);
// ISO 8601 duration of a Parquet INTERVAL (12 bytes: uint32 months, days, milliseconds).
void append_interval(TextBuffer& out, const char* bytes);
// Exact decimal text of a little-endian two's complement integer of 16 or 32 bytes, with
// `scale` digits after the point.
void append_decimal(TextBuffer& out, std::string_view bytes, int32_t scale);
// Bytes as DuckDB shows a BLOB: printable ASCII other than \, ' and " as itself, any other
// byte as \xHH.
void append_blob(TextBuffer& out, std::string_view bytes);
// 16 bytes as 8-4-4-4-12 lower-case hex digits.
void append_uuid(TextBuffer& out, std::string_view bytes);
// `s` as a JSON string, quotes included.
void append_json_string(TextBuffer& out, std::string_view s);

// Day number of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};
CivilDate civil_from_days(int64_t days);

}  // namespace gridpeek
