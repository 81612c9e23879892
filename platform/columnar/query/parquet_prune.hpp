// parquet_prune: what a Parquet file's metadata says of a bound --where condition, so that the
// reader fetches and decodes only the row groups (and pages) that may hold a matching row.
//
//   auto groups = row_groups_to_read(*file, md, derived, condition, &counts);
//   options.row_groups = *groups;                     // BatchReaderOptions (parquet/reader.hpp)
//
// The condition is bound to the file's own schema (derived.schema): Bound::column is a
// top-level field, whose leaf column holds the statistics. Bounds are built with every caveat of
// the format honoured (absent or truncated bounds, the deprecated min/max written under the old
// signed order, NaN in float statistics, null pages, decimals, INT96): what cannot be trusted is
// left unknown, so no matching row is ever lost.
//
// Thread-safety: the functions only read their arguments (and the file, which is thread-safe).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/columnar/query/prune.hpp"
#include "platform/error.hpp"
#include "platform/io/file.hpp"
#include "platform/result.hpp"

namespace platform::query {

// What the pruning of one file decided, for the read plan --info and --json report.
struct PruneCounts {
  int64_t row_groups_kept = 0, row_groups_skipped = 0;
  int64_t pages_kept = 0, pages_skipped = 0;
  uint64_t bytes_to_read = 0;  // compressed bytes of the kept chunks (or pages)
};

// The bounds a column chunk's statistics give, in the evaluator's representation of the leaf's
// Arrow type (`column.type`, value_type_of): timestamps and times in nanoseconds, decimals
// unscaled, unsigned integers unsigned. Unknown where the statistics cannot be trusted, and for a
// repeated leaf (its statistics count values, not rows).
ColumnBounds chunk_bounds(const parquet::ColumnDescriptor& column,
                          const parquet::ColumnMetaData& meta, int64_t rows);

// The bounds of one page of the page index (ColumnIndex): its encoded min and max, whether it
// holds only NULLs, its null count when stated.
ColumnBounds page_bounds(const parquet::ColumnDescriptor& column, std::string_view min,
                         std::string_view max, bool null_page, std::optional<int64_t> null_count,
                         int64_t rows);

// The row groups of the file that may hold a row matching `condition`, ascending. May read
// the file (dictionaries, bloom filters), within bounded sizes; a failure to read them counts as
// "may match", never as an error that loses rows. `counts` (optional) receives the decision,
// its bytes those of the kept groups' chunks of `read_fields` (top-level fields; empty: all).
Res<std::vector<int>> row_groups_to_read(RandomAccessFile& file, const parquet::FileMetaData& md,
                                         const parquet::DerivedSchema& derived,
                                         const Bound& condition, PruneCounts* counts = nullptr,
                                         const std::vector<int>& read_fields = {});

}  // namespace platform::query
