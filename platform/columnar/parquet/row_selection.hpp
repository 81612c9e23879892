// Row selections inside row groups, and what they cost to read: RowRanges (the rows of a group
// a caller wants, as sorted runs), and ChunkPlan (the stored bytes of a column chunk that hold
// those rows, by its OffsetIndex: the dictionary and the pages the runs touch).
//
//   RowRanges wanted = intersect({{0, 100}}, {{50, 200}});        // {{50, 100}}
//   auto plan = plan_chunk(meta, footer_start, index, &wanted);   // prefix + pages of rows 50..99
//
// The reader only consumes selections; the query room decides them (query/page_selection.hpp).
//
// Thread safety: values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/page_index.hpp"
#include "platform/error.hpp"
#include "platform/io/file.hpp"

namespace platform::parquet {

// Rows [begin, end) of a row group.
struct RowRange {
  int64_t begin = 0;
  int64_t end = 0;
  bool operator==(const RowRange&) const = default;
};

// Ascending, disjoint, non-empty and not touching (normalised); the empty list selects no row.
using RowRanges = std::vector<RowRange>;

// Sorts and merges ranges that overlap or touch; drops empty ones.
RowRanges normalise(RowRanges ranges);
RowRanges intersect(const RowRanges& a, const RowRanges& b);
RowRanges unite(const RowRanges& a, const RowRanges& b);
int64_t row_count(const RowRanges& ranges);
// An InvalidArgument error unless `ranges` is normalised and inside [0, rows).
Status check_ranges(const RowRanges& ranges, int64_t rows);

// A data page of a chunk that a selection reads.
struct PlannedPage {
  ByteRange bytes;        // header and stored body, as the OffsetIndex places them
  int64_t first_row = 0;  // within the row group
  int64_t rows = 0;
};

// The parts of a chunk read for a selection: the bytes before its first data page (the
// dictionary page, when there is one), then the pages that hold selected rows, in order.
struct ChunkPlan {
  ByteRange prefix;
  std::vector<PlannedPage> pages;
  // What is fetched, in the order a PageReader lays it out: the prefix (when not empty) and
  // each page, one range each (a source may merge neighbours for its requests).
  std::vector<ByteRange> ranges() const;
  uint64_t bytes() const;
};

// The plan for reading the rows `wanted` of a chunk whose OffsetIndex is `index` (checked with
// check_offset_index). REQUIRES: `wanted` is normalised and inside the group's rows.
ChunkPlan plan_chunk(const ColumnMetaData& meta, const ChunkPageIndex& index,
                     const RowRanges& wanted);

// What a batch reader reads inside its row groups: the rows chosen in each group, and the
// OffsetIndexes (of the chunks it reads) by which the pages without a chosen row are not read.
struct ReadSelection {
  std::vector<std::optional<RowRanges>> groups;  // by row group; nullopt or absent: every row
  PageIndexes indexes;

  // The chosen rows of `group`, or null when all its rows are read.
  const RowRanges* rows_of(int group) const {
    const auto g = static_cast<size_t>(group);
    return g < groups.size() && groups[g] ? &*groups[g] : nullptr;
  }
  // The parts of the chunk of leaf column `column` in `group` to read; nullopt: the whole chunk.
  std::optional<ChunkPlan> plan(const ColumnMetaData& meta, int group, int column) const {
    const RowRanges* rows = rows_of(group);
    const ChunkPageIndex* index = rows ? indexes.find(group, column) : nullptr;
    if (!index || rows->empty()) return std::nullopt;
    return plan_chunk(meta, *index, *rows);
  }
};

// One step through the rows of the row groups read, end to end: pass over `skip` rows, then
// read `take` rows into the batch.
struct RowStep {
  int64_t skip = 0;
  int64_t take = 0;
};

}  // namespace platform::parquet
