// The statistics an add action states of its file, as the plan's FileStats: `numRecords`,
// `minValues`, `maxValues` and `nullCount` of the JSON text `stats` (or, from a Parquet
// checkpoint, the struct `stats_parsed`), keyed by the columns' physical names, and the file's
// partition values.
//
//   FileStats s = add_file_stats(add, plan.columns, file.partition_cells, prefix);
//
// Only top-level columns of flat types are read. Statistics are a hint: text that is too large,
// malformed or of the wrong shape gives unknown values, never an error. A text maximum of
// `string_prefix` characters or more may have been cut short by the writer (Delta keeps a prefix
// of strings), so it is trusted only when shorter.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/columnar/lake/lake_table.hpp"

namespace platform::lake::delta {

// Delta's default `delta.dataSkippingStringPrefixLength`: strings in statistics are cut to this
// many characters unless the table says otherwise.
inline constexpr size_t kDefaultStatsStringPrefix = 32;

// A statistics text larger than this is ignored rather than parsed: a hint is not worth holding
// much memory for, and a file's real statistics are a few kilobytes per hundred columns.
inline constexpr size_t kMaxStatsTextBytes = size_t{4} << 20;

// The prefix length the table's configuration sets (delta.dataSkippingStringPrefixLength), or
// the default; a value that does not read as a positive number counts as 0 (no text maximum is
// trusted).
size_t stats_string_prefix(const nlohmann::json& configuration);

// `partition_cells` has one entry per partition column, in column order (nullptr: NULL).
FileStats add_file_stats(const nlohmann::json& add, const std::vector<LakeColumn>& columns,
                         const std::vector<columnar::ArrayPtr>& partition_cells,
                         size_t string_prefix);

}  // namespace platform::lake::delta
