// Iceberg table metadata (`*.metadata.json`, format versions 1 to 3): schemas with field ids and
// their columnar types, partitionings, snapshots, properties; where the metadata file of a
// table folder is; and how paths recorded under the table's `location` resolve under the folder
// actually opened (a table copied elsewhere still opens).
//
// Thread safety: stateless; the structures are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/columnar/types.hpp"
#include "platform/error.hpp"

namespace platform::iceberg {

// One field of an Iceberg schema. Nested types keep their children: a struct its fields, a list
// its element, a map its key and value.
struct IcebergField {
  int32_t id = 0;
  std::string name;
  bool required = false;
  std::string type_name;   // "long", "decimal(16, 2)", "fixed[5]", "struct", "list", "map", ...
  columnar::TypePtr type;  // the columnar type the values are shown as
  std::vector<IcebergField> children;
  // The value that rows written before the field existed read as (v3 `initial-default`), as
  // JSON text ("342342", "\"HELLO\"", "true"); nullopt when the field has none (rows read NULL).
  std::optional<std::string> initial_default;
};

struct IcebergSchema {
  int32_t schema_id = 0;
  std::vector<IcebergField> fields;
  std::vector<int32_t> identifier_field_ids;

  // The field with `id` at any depth, nullptr when absent.
  const IcebergField* find(int32_t id) const;
};

struct PartitionField {
  int32_t source_id = 0;
  int32_t field_id = 0;
  std::string name;
  std::string transform;  // "identity", "bucket[16]", "day", "void", ...
};

struct Partitioning {
  int32_t spec_id = 0;
  std::vector<PartitionField> fields;
  // No field, or only `void` fields: the table (or this partitioning's files) is not partitioned.
  bool unpartitioned() const;
};

struct Snapshot {
  int64_t snapshot_id = 0;
  std::optional<int64_t> parent_id;
  int64_t sequence_number = 0;  // 0 in v1 tables
  int64_t timestamp_ms = 0;
  std::string manifest_list;           // empty for v1 snapshots that list manifests directly
  std::vector<std::string> manifests;  // v1 only, when there is no manifest list
  std::optional<int32_t> schema_id;
  std::string operation;  // summary.operation: "append", "overwrite", "delete", ...
};

// A `schema.name-mapping.default` entry: the field id that columns of these names carry in files
// written without field ids.
struct NameMapping {
  std::optional<int32_t> field_id;
  std::vector<std::string> names;
  std::vector<NameMapping> fields;
};

struct TableMetadata {
  int format_version = 1;
  std::string location;
  std::optional<int64_t> current_snapshot_id;  // none: the table has no snapshot (no rows)
  std::vector<Snapshot> snapshots;
  std::vector<IcebergSchema> schemas;
  int32_t current_schema_id = 0;
  std::vector<Partitioning> partitionings;
  int32_t default_spec_id = 0;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<NameMapping> name_mapping;  // empty when the property is absent

  const IcebergSchema* schema(int32_t id) const;
  const Partitioning* partitioning(int32_t id) const;
  const Snapshot* snapshot(int64_t id) const;
  const std::string* property(std::string_view key) const;
};

// Parses a metadata file's JSON. Errors name the field that is missing or malformed; an
// unknown format version or a type we cannot show is NotSupported.
Res<TableMetadata> parse_table_metadata(std::string_view json);

// The columnar type of an Iceberg primitive type name, NotSupported for one we do not read.
Res<columnar::TypePtr> iceberg_primitive_type(std::string_view name);

// Parses a `schema.name-mapping.default` value.
Res<std::vector<NameMapping>> parse_name_mapping(std::string_view json);

// Where a table's metadata lives. `path` is a table folder (its newest metadata file is used:
// the one `metadata/version-hint.text` names when present, else the highest version among
// `metadata/*.metadata.json`) or a `*.metadata.json` file itself. `root` is the table folder:
// the parent of the metadata file's folder.
struct MetadataLocation {
  std::string root;
  std::string metadata_file;
};
Res<MetadataLocation> locate_metadata(const std::string& path);

// Resolves a path recorded in the metadata: one under `location` is moved under `root` (the two
// compared in one spelling: `file:/x` and `file:///x` as `/x`, `./` and repeated slashes
// dropped, s3a:// and s3n:// as s3://); a relative path is taken under `root`; an absolute
// path or a URL stays as it is. The answer is what remote::check_table_path allows: a path
// that lies outside the table at `root` is an error naming it (a local path in a table on
// object storage, a URL in a local table, a `..` escape).
Res<std::string> resolve_table_path(std::string_view recorded, std::string_view location,
                                    std::string_view root);

}  // namespace platform::iceberg
