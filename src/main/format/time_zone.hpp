// TimeZone: the offset from UTC of a timestamp column's zone at a given instant, so that zoned
// timestamps are shown as the local clock time of their zone.
//
// A zone text is "UTC" or "Z", a fixed offset ("+02:00", "-0530", "+02"), or a name from the
// system's time-zone database (TZif files under $TZDIR or /usr/share/zoneinfo), whose rules
// after the last listed transition come from the file's POSIX TZ footer.
//
// Thread-safety: a TimeZone is immutable; find() may be called from any thread (its cache has a
// lock of its own).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace gridpeek {

class TimeZone {
 public:
  // nullptr when the text names no zone that can be resolved.
  static std::shared_ptr<const TimeZone> find(std::string_view text);
  // Seconds east of UTC of "+HH:MM", "-HHMM", "+HH", "UTC" or "Z".
  static std::optional<int32_t> parse_fixed_offset(std::string_view text);
  // A zone that is always `offset` seconds east of UTC.
  static std::shared_ptr<const TimeZone> fixed(int32_t offset);
  // A zone from the contents of a TZif file (version 2 or later); nullptr when malformed.
  static std::shared_ptr<const TimeZone> from_tzif(std::string_view bytes);

  // Seconds to add to a UTC instant to get the local clock time. Instants outside the years
  // shown (cell_text.hpp) take the offset of the nearest one shown.
  int64_t offset_at(int64_t utc_seconds) const;

  // The POSIX TZ rule of a TZif footer ("CET-1CEST,M3.5.0,M10.5.0/3").
  struct Rule {
    int32_t std_offset = 0;  // seconds east of UTC
    int32_t dst_offset = 0;
    bool has_dst = false;
    struct Date {
      char kind = 'M';  // 'M' month.week.day, 'J' 1-based day without Feb 29, 'n' 0-based day
      int month = 0, week = 0, weekday = 0, day = 0;
      int32_t time = 7200;  // seconds after local midnight
    };
    Date start, end;
  };
  static std::optional<Rule> parse_rule(std::string_view text);

 private:
  int64_t rule_offset(int64_t utc_seconds) const;

  std::vector<int64_t> transitions_;     // UTC seconds, ascending
  std::vector<int32_t> offsets_;         // offset from each transition on
  int32_t initial_offset_ = 0;           // before the first transition, or always
  std::optional<Rule> rule_;             // after the last transition
};

}  // namespace gridpeek
