// What an Iceberg manifest states of a data file, as the common plan's FileStats: the rows, each
// top-level column's bounds and counts found by its field id, and the values of identity
// partition fields (of the file's own partitioning) as min = max of their source columns.
//
//   FileStats s = iceberg_file_stats(plan, plan.files[0], lake_plan.columns);
//
// Where the file's own bounds say nothing, a transformed value bounds its source column too:
// year, month, day and hour of a date or timestamp (the range of times the value stands for,
// starting one unit earlier at or before 1970 for writers that rounded such times toward zero),
// truncate[W] of an int or long (v to v + W - 1) and of text or binary (a lower bound only). A
// NULL value of these transforms means every row NULL. Bucket and void say nothing. A partition
// value of the wrong Avro type is ignored, never an error.
//
// Thread-safety: a pure function.
#pragma once

#include <vector>

#include "platform/columnar/lake/iceberg/table_plan.hpp"
#include "platform/columnar/lake/lake_table.hpp"

namespace platform::iceberg {

lake::FileStats iceberg_file_stats(const IcebergPlan& plan, const PlanFile& file,
                                   const std::vector<lake::LakeColumn>& columns);

// What a manifest list states of every file of a data manifest: for each identity partition
// field of the manifest's partitioning, the bounds of its source column (a field without NULLs
// gives a null count of 0). The rows are unknown.
lake::FileStats manifest_stats(const IcebergPlan& plan, const ManifestFile& manifest,
                               const std::vector<lake::LakeColumn>& columns);

// The plan's top-level columns as the common plan names and types them, for judging manifests
// before the plan is complete.
std::vector<lake::LakeColumn> judged_columns(const IcebergSchema& schema);

}  // namespace platform::iceberg
