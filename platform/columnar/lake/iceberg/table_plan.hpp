// The read plan of an Iceberg table's snapshot: its schema and, per live data file, what to read
// and which of its rows are deleted (positions from position delete files and deletion vectors;
// the equality delete sets that apply to it). The common lake layer turns this into its parts.
//
//   auto plan = plan_iceberg_table("warehouse/db/t", {});     // the current snapshot
//   for (const PlanFile& f : plan->files) read(f.path, f.deleted_positions, f.equality_deletes);
//
// Delete rules: a position delete or deletion vector applies to a data file whose data sequence
// number is at most its own; an equality delete to a data file whose data sequence number is
// below its own, in the same partition (same partitioning and values) unless the delete's
// partitioning is unpartitioned. Entries with status DELETED are not live; EXISTING and ADDED are.
//
// Thread safety: stateless; a plan is a plain value (equality sets are shared, immutable).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/columnar/lake/iceberg/manifest.hpp"
#include "platform/columnar/lake/iceberg/table_metadata.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "platform/error.hpp"

namespace platform::iceberg {

// The rows of one equality delete file: a row of a data file is deleted when its values in the
// columns `field_ids` equal one of these rows (NULL equals NULL), each encoded by row_key.
struct EqualityDeleteSet {
  std::string path;  // resolved
  std::vector<int32_t> field_ids;
  int64_t sequence_number = 0;
  int64_t rows = 0;
  std::unordered_set<std::string> keys;
};

struct PlanFile {
  std::string path;  // resolved under the folder opened
  int64_t file_size = 0;
  int64_t record_count = 0;
  int32_t spec_id = 0;
  std::vector<PartitionValue> partition;
  int64_t sequence_number = 0;
  std::vector<ColumnMetrics> metrics;  // as the manifest states them
  std::vector<int64_t> deleted_positions;  // ascending, unique, each below record_count
  std::vector<std::shared_ptr<const EqualityDeleteSet>> equality_deletes;
};

struct IcebergPlan {
  std::string root;           // the table folder
  std::string metadata_file;  // the metadata file read
  int format_version = 1;
  std::string location;                // as recorded
  std::optional<int64_t> snapshot_id;  // none: the table has no snapshot yet (no rows)
  int64_t sequence_number = 0;
  int64_t timestamp_ms = 0;
  IcebergSchema schema;
  Partitioning partitioning;  // the default partitioning
  std::vector<Partitioning> partitionings;  // every one the metadata holds, by which files name
  std::vector<NameMapping> name_mapping;
  std::vector<PlanFile> files;
  std::vector<std::string> delete_files;  // resolved: the snapshot's live delete files

  // Facts for --info.
  int64_t manifests = 0;
  int64_t manifests_skipped = 0;  // by IcebergOpenOptions::keep_manifest
  int64_t position_delete_files = 0;
  int64_t equality_delete_files = 0;
  int64_t deletion_vectors = 0;
  int64_t deleted_positions = 0;     // sum over files
  int64_t equality_delete_rows = 0;  // rows of the applying equality delete files
};

struct IcebergOpenOptions {
  std::optional<int64_t> snapshot_id;   // time travel to this snapshot
  std::optional<int64_t> timestamp_ms;  // or to the newest snapshot at or before this time
  // Keep each data file's column metrics (PlanFile::metrics), for judging files before they are
  // read; otherwise they are dropped as the manifests are read, as a plan of many files would
  // hold them all.
  bool metrics = false;
  // Asked of each data manifest of the snapshot before it is read, with the plan as far as it is
  // known (schema and partitionings); a manifest it refuses is not read and its files are not in
  // the plan (IcebergPlan::manifests_skipped counts it). Empty: every manifest is read.
  std::function<bool(const IcebergPlan& plan, const ManifestFile& manifest)> keep_manifest;
};

// Plans the snapshot of the table at `path` (a table folder or a *.metadata.json file).
// Errors name the table file and what is wrong; a feature we do not read is NotSupported.
Res<IcebergPlan> plan_iceberg_table(const std::string& path,
                                    const IcebergOpenOptions& options = {});

// The Iceberg field id of each top-level column of a Parquet file: its own field_id when the
// file stores any, else the one the name mapping gives its name; nullopt when neither does.
std::vector<std::optional<int32_t>> top_level_field_ids(const parquet::FileMetaData& metadata,
                                                        const std::vector<NameMapping>& mapping);

// Appends the equality encoding of row `row` over `columns` of `batch` to `key`: a null marker
// or the value, integers widened to 64 bits and floats to double so that a column promoted
// from int to long still matches. Nested columns are NotSupported.
Status append_row_key(const columnar::RecordBatch& batch, std::span<const int> columns, int64_t row,
                      std::string& key);

// The rows of `file` that its equality deletes remove and its deleted positions do not already
// name, ascending. Reads the data file's equality columns; none when no equality delete applies.
Res<std::vector<int64_t>> equality_deleted_positions(const IcebergPlan& plan, const PlanFile& file);

// The rows of `file` left after its deletes. Reads the data file's equality columns when
// equality deletes apply; otherwise counts from the plan alone.
Res<int64_t> count_live_rows(const IcebergPlan& plan, const PlanFile& file);

}  // namespace platform::iceberg
