// A lake table's history, for --history: the versions (Delta commits) or snapshots (Iceberg)
// that --as-of can choose, oldest first, with when they were committed and what they did.
//
//   auto history = read_table_history("/data/events");   // a Delta or Iceberg table
//
// Thread-safety: a pure function of the file system (or the bucket).
#pragma once

#include <string>
#include <vector>

#include "platform/columnar/lake/lake_table.hpp"
#include "platform/error.hpp"

namespace platform::lake {

struct TableHistory {
  std::string format;                  // "Delta Lake", "Iceberg"
  std::vector<TableVersion> versions;  // oldest first; at most kMaxHistoryVersions, the latest
};

// Errors: the path holds no lake table (NotFound), or its log or metadata cannot be read.
Res<TableHistory> read_table_history(const std::string& path);

}  // namespace platform::lake
