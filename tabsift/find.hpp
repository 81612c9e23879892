// Find and row filter: the records a search produces. The finder itself builds on these.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <vector>

namespace tabsift {

// One data row that matched the current pattern.
struct MatchRecord {
  uint64_t row_index = 0;                 // 0-based data row (row_number - 1)
  uint64_t sort_position = 0;             // where the row is shown in the current order
  std::vector<uint64_t> matched_columns;  // file column numbers of the matching fields
  bool operator==(const MatchRecord&) const = default;
};

}  // namespace tabsift
