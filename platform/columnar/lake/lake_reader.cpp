// Lake table dispatch by format.
#include "platform/columnar/lake/lake_reader.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "platform/columnar/lake/delta/delta_log.hpp"
#include "platform/columnar/lake/iceberg/common/lake_plan_conversion.hpp"
#include "platform/columnar/lake/iceberg/table_plan.hpp"

namespace platform::lake {

// Turns a user's text into a choice holding either a version or a UTC time in milliseconds, then
// passes such a choice to the reader of whichever table format is detected at a path. The two
// functions share no state; a default choice, with neither field set, asks for the current
// snapshot.
Res<SnapshotChoice> parse_snapshot_choice(std::string_view text) {
  SnapshotChoice choice;
  const auto bad = [&] {
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "'" + string.
    std::string message(1, '\'');
    message.append(text);
    message.append("' is neither a version number nor a time such as 2024-05-01T12:00:00Z");
    return Error::invalid_argument(std::move(message));
  };
  int64_t number = 0;
  // The number must use up the whole text: "2024-05-01" stops at the first '-' and goes on to the
  // date parse, as do negative or overflowing numbers, which fail there.
  if (const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      !text.empty() && ec == std::errc() && end == text.data() + text.size() && number >= 0) {
    choice.version = number;
    return choice;
  }
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string owned(text);
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  int used = 0;
  if (std::sscanf(owned.c_str(), "%4d-%2u-%2u%n", &y, &mo, &d, &used) != 3 || mo < 1 ||
      mo > 12 || d < 1 || d > 31)
    return bad();
  size_t at = static_cast<size_t>(used);
  if (at < owned.size() && (owned[at] == 'T' || owned[at] == ' ')) {
    int more = 0;
    if (std::sscanf(owned.c_str() + at + 1, "%2u:%2u%n", &h, &mi, &more) != 2 || h > 23 || mi > 59)
      return bad();
    at += 1 + static_cast<size_t>(more);
    if (at < owned.size() && owned[at] == ':') {
      if (std::sscanf(owned.c_str() + at + 1, "%2u%n", &s, &more) != 1 || s > 60) return bad();
      at += 1 + static_cast<size_t>(more);
      if (at < owned.size() && owned[at] == '.') {
        // Digits weigh 100, 10, 1, then 0, so ".25" gives 250 ms and digits past the third are
        // accepted but dropped.
        unsigned scale = 100;
        for (++at; at < owned.size() && owned[at] >= '0' && owned[at] <= '9'; ++at) {
          ms += static_cast<unsigned>(owned[at] - '0') * scale;
          scale /= 10;
        }
      }
    }
  }
  if (at < owned.size() && owned[at] == 'Z') ++at;
  if (at != owned.size()) return bad();
  using namespace std::chrono;
  const int64_t days = sys_days(year(y) / month(mo) / day(d)).time_since_epoch().count();
  // For example, 1970-01-02T01:00Z is day 1, hour 1: (1 * 24 + 1) * 60 * 60000 = 90000000. Second
  // 60 rolls into the next minute.
  choice.timestamp_ms = ((days * 24 + h) * 60 + mi) * 60000 + int64_t{s} * 1000 + ms;
  return choice;
}

Res<LakePlan> read_lake_plan(const std::string& path, const SnapshotChoice& choice) {
  switch (detect_lake_format(path)) {
    case LakeFormat::Delta:
      return delta::read_delta_plan(path, {.version = choice.version,
                                           .timestamp_ms = choice.timestamp_ms});
    case LakeFormat::Iceberg: {
      // The same whole number that Delta takes as a version is a snapshot id here.
      auto plan = iceberg::plan_iceberg_table(
          path, {.snapshot_id = choice.version, .timestamp_ms = choice.timestamp_ms});
      if (!plan) return plan.error();
      return iceberg::to_lake_plan(*plan);
    }
    case LakeFormat::None: break;
  }
  return Error::not_found("'" + path + "' is not a Delta Lake or Iceberg table");
}

}  // namespace platform::lake
