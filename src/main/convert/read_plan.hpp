// read_plan: the rows of a single Parquet file's row groups that a --where condition needs, as
// BatchReaderOptions::row_ranges, chosen by the page index of the condition's columns. Row
// groups are chosen before (options.row_groups, by their statistics); this narrows the kept
// groups to the pages that may hold a matching row.
//
//   if (auto rows = plan_pages(*reader, derived, *condition, options)) bar_total = *rows;
//
// Thread-safety: reads the file through the reader (which is thread-safe); call from one thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/columnar/query/bind.hpp"

namespace gridpeek {

// Sets options.row_ranges for the groups options.row_groups keeps (all without it) and returns
// the rows then read; nullopt, leaving the options as they were, when no page index helps.
// REQUIRES: `condition` is bound to the file's schema.
std::optional<uint64_t> plan_pages(const platform::parquet::ParquetReader& reader,
                                   const platform::parquet::DerivedSchema& derived,
                                   const platform::query::Bound& condition,
                                   platform::parquet::BatchReaderOptions& options);

}  // namespace gridpeek
