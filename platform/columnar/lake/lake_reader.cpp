// Lake table dispatch by format.
#include "platform/columnar/lake/lake_reader.hpp"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "platform/columnar/lake/delta/delta_log.hpp"
#include "platform/columnar/lake/iceberg/common/iceberg_file_stats.hpp"
#include "platform/columnar/lake/iceberg/common/lake_plan_conversion.hpp"
#include "platform/columnar/lake/iceberg/table_plan.hpp"

namespace platform::lake {

// Tries the text as a whole number first and as a date second, so the result has either version or
// timestamp_ms set, not both. From the date on, `at` marks how much has been consumed; each
// optional part moves it forward, and the text is accepted only if it ends at the last character.
Res<SnapshotChoice> parse_snapshot_choice(std::string_view text) {
  SnapshotChoice choice;
  const auto bad = [&] {
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "'" + string.
    std::string message(1, '\'');
    message.append(text);
    message.append(
        "' is neither a version number nor a time such as 2024-05-01T12:00:00Z or "
        "2024-05-01T14:00:00+02:00");
    return Error::invalid_argument(std::move(message));
  };
  int64_t number = 0;
  // The number must use up the whole text: "2024" is version 2024, while "2024-05-01" stops at the
  // first '-' and goes on to the date parse.
  if (const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      !text.empty() && ec == std::errc() && end == text.data() + text.size() && number >= 0) {
    choice.version = number;
    return choice;
  }
  // sscanf needs a terminating NUL, which a string_view does not promise.
  const std::string owned(text);
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  int used = 0;
  // %n stores the characters consumed and is not counted in the result, hence 3. The day check is
  // coarse; the length of the month is checked by date.ok() below.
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
      // A second of 60 is accepted and rolls into the next minute: 12:00:60 gives 12:01:00.
      if (std::sscanf(owned.c_str() + at + 1, "%2u%n", &s, &more) != 1 || s > 60) return bad();
      at += 1 + static_cast<size_t>(more);
      if (at < owned.size() && owned[at] == '.') {
        // The scale runs 100, 10, 1, 0, so digits past the third are read but add nothing: ".1239"
        // gives 123 ms.
        unsigned scale = 100;
        for (++at; at < owned.size() && owned[at] >= '0' && owned[at] <= '9'; ++at) {
          ms += static_cast<unsigned>(owned[at] - '0') * scale;
          scale /= 10;
        }
      }
    }
  }
  // A time of day may carry its offset from UTC: Z, +HH:MM, +HHMM or +HH (or with '-').
  int64_t offset_minutes = 0;
  // A signed offset is taken only after a time of day; after a bare date the sign stays unread and
  // the final length check rejects it.
  const bool has_time = at > static_cast<size_t>(used);
  if (at < owned.size() && owned[at] == 'Z') {
    ++at;
  } else if (has_time && at < owned.size() && (owned[at] == '+' || owned[at] == '-')) {
    const int64_t sign = owned[at] == '-' ? -1 : 1;
    // Checks bounds as well as digits, so it must pass before `two` reads the same position.
    const auto digits = [&](size_t from) {
      return from + 2 <= owned.size() && std::isdigit(static_cast<unsigned char>(owned[from])) &&
             std::isdigit(static_cast<unsigned char>(owned[from + 1]));
    };
    const auto two = [&](size_t from) {
      return (owned[from] - '0') * 10 + (owned[from + 1] - '0');
    };
    if (!digits(at + 1)) return bad();
    const int oh = two(at + 1);
    at += 3;
    int om = 0;
    if (at < owned.size()) {
      const size_t from = owned[at] == ':' ? at + 1 : at;
      if (!digits(from)) return bad();
      om = two(from);
      at = from + 2;
    }
    if (oh > 23 || om > 59) return bad();
    // The sign covers hours and minutes alike: -03:30 is -210.
    offset_minutes = sign * (oh * 60 + om);
  }
  if (at != owned.size()) return bad();
  using namespace std::chrono;
  const year_month_day date = year(y) / month(mo) / day(d);
  // Rejects days the month does not have, such as 2023-02-29.
  if (!date.ok()) return bad();
  const int64_t days = sys_days(date).time_since_epoch().count();
  // The offset is subtracted to reach UTC: 14:00+02:00 is 840 - 120 = 720 minutes, or 12:00Z. A
  // bare date means midnight UTC.
  choice.timestamp_ms =
      ((days * 24 + h) * 60 + mi - offset_minutes) * 60000 + int64_t{s} * 1000 + ms;
  return choice;
}

Res<LakePlan> read_lake_plan(const std::string& path, const SnapshotChoice& choice,
                             const FileFilter& keep) {
  switch (detect_lake_format(path)) {
    case LakeFormat::Delta:
      return delta::read_delta_plan(path, {.version = choice.version,
                                           .timestamp_ms = choice.timestamp_ms,
                                           .keep = keep});
    case LakeFormat::Iceberg: {
      // For Iceberg a plain number is taken as a snapshot id. Column metrics are kept only when
      // there is a filter to judge files by.
      iceberg::IcebergOpenOptions options{.snapshot_id = choice.version,
                                          .timestamp_ms = choice.timestamp_ms,
                                          .metrics = static_cast<bool>(keep)};
      if (keep) {
        // A whole manifest is judged by its partition summaries before it is read.
        options.keep_manifest = [&keep, columns = std::vector<LakeColumn>()](
                                    const iceberg::IcebergPlan& plan,
                                    const iceberg::ManifestFile& manifest) mutable {
          if (columns.empty()) columns = iceberg::judged_columns(plan.schema);
          return keep(columns, iceberg::manifest_stats(plan, manifest, columns));
        };
      }
      auto plan = iceberg::plan_iceberg_table(path, options);
      if (!plan) return plan.error();
      // The same filter is passed on here, now for the files of the manifests that were read.
      auto lake_plan = iceberg::to_lake_plan(*plan, keep);
      if (lake_plan)
        lake_plan->pruned.manifests_skipped = static_cast<uint64_t>(plan->manifests_skipped);
      return lake_plan;
    }
    case LakeFormat::None: break;
  }
  return Error::not_found("'" + path + "' is not a Delta Lake or Iceberg table");
}

}  // namespace platform::lake
