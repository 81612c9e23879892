// The one entry above the formats: detect a lake table and resolve it to a plan.
//
//   if (detect_lake_format(path) != LakeFormat::None) {
//     auto plan = read_lake_plan(path, {});          // then open_plan(*plan)
//   }
//
// Thread-safety: a pure function of the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/columnar/lake/detect.hpp"
#include "platform/columnar/lake/lake_table.hpp"
#include "platform/error.hpp"

namespace platform::lake {

// Which snapshot to read: the current one, or one chosen by version (Delta) or snapshot id
// (Iceberg), or the one current at a time.
struct SnapshotChoice {
  std::optional<int64_t> version;
  std::optional<int64_t> timestamp_ms;
};

// --as-of's text: a whole number is a version (or snapshot id); otherwise a time as
// YYYY-MM-DD[(T| )HH:MM[:SS[.fff]][Z|(+|-)HH[[:]MM]]], in UTC unless an offset says otherwise.
Res<SnapshotChoice> parse_snapshot_choice(std::string_view text);

// The plan of the table at `path`. NotSupported errors name a feature or format we do not read.
// `keep` (optional) judges each live data file by the table's metadata before it is read
// (LakeFile's FileFilter); the files it refuses are counted in LakePlan::pruned.
Res<LakePlan> read_lake_plan(const std::string& path, const SnapshotChoice& choice,
                             const FileFilter& keep = {});

}  // namespace platform::lake
