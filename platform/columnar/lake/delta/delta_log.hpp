// Delta log replay: the snapshot of a Delta table at its latest (or a chosen) version, as a
// lake plan of live data files with their partition values and deletion vectors.
//
//   auto plan = read_delta_plan("/data/events", {});            // latest version
//   auto old = read_delta_plan("/data/events", {.version = 3}); // time travel
//
// Replay starts from the newest complete checkpoint at or before the version (classic single-
// or multi-part, or v2 in JSON or Parquet with its sidecars), found by listing `_delta_log/`
// (`_last_checkpoint` is only a hint and a corrupt one is ignored), then applies every commit
// after it in order; a run of commits may come from a log compaction file instead. Files are
// keyed by path and deletion vector. Reader versions 1 to 3 are read, with the reader features
// in kSupportedReaderFeatures; anything else is refused with an error naming it.
//
// Thread-safety: a pure function of the file system.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/columnar/lake/lake_table.hpp"
#include "platform/error.hpp"

namespace platform::lake::delta {

inline constexpr std::array<std::string_view, 7> kSupportedReaderFeatures = {
    "columnMapping", "deletionVectors",      "timestampNtz",        "typeWidening",
    "typeWidening-preview", "v2Checkpoint", "vacuumProtocolCheck"};

// A commit or checkpoint file larger than this is refused rather than read into memory.
inline constexpr uint64_t kMaxLogFileBytes = uint64_t{1} << 30;

// The largest version a log file may name: replay counts one past the last version, which must
// still be an int64_t.
inline constexpr int64_t kMaxDeltaVersion = INT64_MAX - 1;

// Commits are fetched and parsed in windows of at most this many files and this many bytes of
// text, so a long log without checkpoints, or a few huge commits, is never held parsed at once.
inline constexpr size_t kReplayWindowFiles = 64;
inline constexpr uint64_t kReplayWindowBytes = uint64_t{64} << 20;

struct DeltaReadOptions {
  std::optional<int64_t> version;       // the latest when absent
  std::optional<int64_t> timestamp_ms;  // the latest version committed at or before this
  // Asked of each live file's statistics and partition values (file_stats.hpp) before anything
  // of the file is read; a file it refuses is left out of the plan (LakePlan::pruned counts it).
  FileFilter keep;
};

// Errors name the table folder. NotSupported means a feature or version we do not read.
Res<LakePlan> read_delta_plan(const std::string& table_root, const DeltaReadOptions& options);

// The commits still in the log (the latest kMaxHistoryVersions), oldest first, each with the
// time --as-of goes by (its in-commit timestamp, else its file's time) and its operation.
Res<std::vector<TableVersion>> read_delta_history(const std::string& table_root);

}  // namespace platform::lake::delta
