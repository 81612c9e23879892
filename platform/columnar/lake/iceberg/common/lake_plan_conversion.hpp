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

// Columns are matched by Parquet field id; a table with `schema.name-mapping.default` (files
// written without ids) is matched by the mapped names instead. Partition source columns are in
// Iceberg's data files, so no column takes its value from the plan.
// A column's initial default (single_value.hpp) is what files written before it read there.
// NotSupported: a nested field with an initial default (the common layer fills only whole
// missing columns, and NULL would misread the rows written before the field was added).
Res<lake::LakePlan> to_lake_plan(const IcebergPlan& plan);

}  // namespace platform::iceberg

