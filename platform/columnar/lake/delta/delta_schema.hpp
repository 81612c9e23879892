// The Delta table schema (metaData.schemaString) as lake columns: logical names, the physical
// names and field ids of column mapping, and the partition values of the log typed by it.
//
//   auto columns = parse_delta_schema(schema_json, {"region"}, ColumnMapping::Name);
//   auto cell = parse_partition_value(*columns->at(2).type, "2021-09-08");   // Date32 cell
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/columnar/lake/lake_table.hpp"
#include "platform/error.hpp"

namespace platform::lake::delta {

enum class ColumnMapping { None, Name, Id };

// Nesting deeper than this in a schema is refused rather than followed.
inline constexpr int kMaxSchemaDepth = 64;

// The top-level columns, marked as partition columns where `partition_columns` names them.
// Unknown types (variant and the like) are errors naming the column.
Res<std::vector<LakeColumn>> parse_delta_schema(std::string_view schema_json,
                                                const std::vector<std::string>& partition_columns,
                                                ColumnMapping mapping);

// A partition value as the log writes it, typed; nullopt (NULL) for an empty value.
Res<columnar::ArrayPtr> parse_partition_value(const columnar::TypePtr& type,
                                              std::string_view text);

}  // namespace platform::lake::delta
