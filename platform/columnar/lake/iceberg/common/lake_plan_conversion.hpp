// An Iceberg read plan as the common lake layer's plan (lake_table.hpp): the table's columns
// matched by field id, each live data file with every row its deletes remove (positions from
// position delete files and deletion vectors, and the rows equality deletes match, found by
// reading the file's equality columns), and the facts --info shows.
//
// Built (CMakeLists.txt) only where the common layer exists: it is written beside this reader.
//
// Thread safety: stateless.
#pragma once

#include "platform/columnar/lake/iceberg/table_plan.hpp"
#include "platform/columnar/lake/lake_table.hpp"

namespace platform::iceberg {

// Columns and their nested fields are matched by Parquet field id: a file's stored ids when it
// has any, else the ids `schema.name-mapping.default` gives its fields' names (a file with
// neither has none of the table's columns). Partition source columns are in Iceberg's data
// files, so no column takes its value from the plan.
// A field's initial default (single_value.hpp), at the top level or in a struct at any depth,
// is what files written before it read there. A struct's is null or `{}`: the struct is there,
// each of its fields reading its own initial default (or NULL). An initial default that is not
// a value of its field's type is Corruption, as is a struct's other than `{}` and a list's or a
// map's other than null; one of a type whose defaults are not read NotSupported. Errors name
// the column and the fields down to the one at fault.
// `keep` is asked of each data file's manifest statistics (iceberg_file_stats.hpp) first; a
// file it refuses is left out, its deletes never matched against it (LakePlan::pruned counts it).
Res<lake::LakePlan> to_lake_plan(const IcebergPlan& plan, const lake::FileFilter& keep = {});

}  // namespace platform::iceberg

