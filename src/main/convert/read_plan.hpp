// read_plan: the rows of a single Parquet file's row groups that a --where condition needs, as
// BatchReaderOptions::row_ranges, chosen by the page index of the condition's columns. Row
// groups are chosen before (options.row_groups, by their statistics); this narrows the kept
// groups to the pages that may hold a matching row.
//
//   if (auto rows = plan_pages(*reader, derived, *condition, options)) bar_total = *rows;
//
// Late materialisation: read_matching_rows hands the condition to the reader (a RowPredicate),
// which decodes the condition's columns first and the others only for the rows that match.
//
// Thread-safety: reads the file through the reader (which is thread-safe); call from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/query/row_filter.hpp"

namespace gridpeek {

// Sets options.row_ranges for the groups options.row_groups keeps (all without it) and returns
// the rows then read; nullopt, leaving the options as they were, when no page index helps.
// REQUIRES: `condition` is bound to the file's schema.
std::optional<uint64_t> plan_pages(const platform::parquet::ParquetReader& reader,
                                   const platform::parquet::DerivedSchema& derived,
                                   const platform::query::Bound& condition,
                                   platform::parquet::BatchReaderOptions& options);

// Gives the condition of `filter` (which reads batches of options.columns) to the reader as
// options.predicate and returns the filter the batch loop then applies: the same columns, no
// condition (the rows are already chosen). Without a condition, `filter` itself.
std::shared_ptr<const platform::query::RowFilter> read_matching_rows(
    std::shared_ptr<const platform::query::RowFilter> filter,
    platform::parquet::BatchReaderOptions& options);

}  // namespace gridpeek
