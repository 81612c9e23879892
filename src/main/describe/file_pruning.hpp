// Files judged by a --where condition before they are opened: a lake table's files by the
// statistics and partition values of its metadata, a dataset's by its partition folders.
//
//   auto keep = lake_file_filter(*args.where);           // for read_lake_plan
//   auto keep_parts = partition_folder_filter(*args.where);   // for Dataset::open
//
// The condition is bound to the table's columns as the dataset of the table will have them (a
// lake table's logical names and types; a dataset's partition columns are text). A condition
// that does not bind keeps every file: the row filter reports the error once the table is open.
// Only a dataset's partition columns are known before its footers are read, so there the
// conjuncts (top-level AND terms) that name nothing but partition keys, by their exact names,
// are judged, and the others count as "may match".
//
// Thread-safety: each filter may be called from one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "platform/columnar/dataset/dataset.hpp"
#include "platform/columnar/lake/lake_table.hpp"
#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/query/prune.hpp"

namespace gridpeek {

// The bounds a file's stated statistics give for a column of `type`: partition values as
// min = max (NULL: every row NULL), bounds kept only where they are on the safe side, counts
// only where they agree with the rows.
platform::query::ColumnBounds file_column_bounds(const platform::lake::ColumnStats& stats,
                                                 const platform::columnar::DataType& type,
                                                 std::optional<uint64_t> rows);

platform::lake::FileFilter lake_file_filter(const std::string& where);

// The conjuncts of `where` (top-level AND terms) that name only fields of `schema`, by their
// exact names, and bind to it, joined by AND: a condition that every row matching `where` also
// matches. None when no conjunct does (or `where` does not parse).
std::optional<platform::query::Bound> implied_condition(const std::string& where,
                                                        const platform::columnar::Schema& schema);

platform::dataset::PartitionFilter partition_folder_filter(const std::string& where);

}  // namespace gridpeek
