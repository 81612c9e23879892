// page_selection: the rows of a row group that may hold a row matching a bound --where
// condition, judged by the page index (ColumnIndex) of the columns it reads, so that the reader
// decodes only the pages that may matter (BatchReaderOptions::row_ranges).
//
//   auto columns = page_index_columns(condition, derived);          // leaves whose index helps
//   auto indexes = reader.read_page_indexes(groups, columns, true);
//   options.row_ranges[g] = rows_to_read(condition, derived, indexes, g, rows);
//
// Pages of different columns have different row boundaries, so the answer is built from row
// ranges: a part of the condition that reads one column keeps the rows of that column's pages
// where can_match says yes; AND intersects its parts' rows, OR unites them; anything else keeps
// every row. A missing or broken index keeps every row: a wrong "no" would lose rows.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/columnar/parquet/page_index.hpp"
#include "platform/columnar/parquet/row_selection.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/query/parquet_prune.hpp"

namespace platform::query {

// The flat leaf columns of the fields `condition` reads (nested fields have no usable index).
std::vector<int> page_index_columns(const Bound& condition, const parquet::DerivedSchema& derived);

// The rows of row group `group` (of `group_rows` rows) that may match; all of them when the
// index says nothing. `counts` (optional) adds the pages kept and skipped of the columns judged.
parquet::RowRanges rows_to_read(const Bound& condition, const parquet::DerivedSchema& derived,
                                const parquet::PageIndexes& indexes, int group, int64_t group_rows,
                                PruneCounts* counts = nullptr);

}  // namespace platform::query
