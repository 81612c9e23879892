/*
 * Turns the fixed-width date and time that opens a text into calendar and clock fields: separators
 * are tested first, then six numbers are read at fixed positions, and ranges are checked last.
 */
#include "platform/remote/iso_time.hpp"

namespace platform::remote {

std::optional<IsoDateTime> parse_iso_date_time(std::string_view t, bool space_for_t) {
  // The length test comes first, as every index below 19 relies on it.
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' ||
      (t[10] != 'T' && !(space_for_t && t[10] == ' ')) || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto number = [&](size_t at, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2);
  const auto h = number(11, 2), mi = number(14, 2), s = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(*y),
                                        std::chrono::month(static_cast<unsigned>(*mo)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  // Rejects dates that pass as digits, such as month 13 or 30 February.
  if (!day.ok()) return std::nullopt;
  return IsoDateTime{day, *h, *mi, *s};
}

}  // namespace platform::remote
