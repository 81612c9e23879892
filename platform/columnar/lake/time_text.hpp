// A commit's or snapshot's time as text for messages: "2024-05-01T12:00:00Z", with ".fff" when
// the milliseconds are not zero, the form --as-of takes back. A time outside the years 0 to
// 9999 (a hostile log may state any number) is shown as its milliseconds since 1970.
//
// Header-only so that both table formats (the Iceberg library sits below this folder's) name
// times the same way. Thread-safety: a pure function.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform::lake {

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z in milliseconds since 1970.
inline constexpr int64_t kFirstTextMs = -62167219200000;
inline constexpr int64_t kLastTextMs = 253402300799999;

inline std::string utc_time_text(int64_t ms) {
  if (ms < kFirstTextMs || ms > kLastTextMs) return std::to_string(ms) + " ms since 1970";
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(ms)};
  const sys_days day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(t - day);
  char text[48];
  const int millis = static_cast<int>(time.subseconds().count());
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string out = text;
  if (millis != 0) {
    std::snprintf(text, sizeof text, ".%03d", millis);
    out += text;
  }
  return out + "Z";
}

}  // namespace platform::lake
