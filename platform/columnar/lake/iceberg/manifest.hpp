// Iceberg manifest lists and manifests (Avro container files), read by field name from the
// writer's schema so that v1, v2 and v3 layouts all decode, with the inheritance rules applied:
// an entry without a snapshot id or sequence number takes its manifest's; v1 has sequence 0.
//
// Thread safety: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/columnar/lake/avro/avro_file.hpp"
#include "platform/error.hpp"

namespace platform::iceberg {

enum class ManifestContent : uint8_t { Data = 0, Deletes = 1 };

// What a manifest list states of one partition field over every file of a manifest: whether a
// NULL occurs, and bounds of the other values in the field's single-value binary serialisation.
struct FieldSummary {
  bool contains_null = true;
  std::optional<bool> contains_nan;
  std::optional<std::string> lower, upper;
};

struct ManifestFile {
  std::string path;  // as recorded
  int64_t length = 0;
  int32_t spec_id = 0;
  ManifestContent content = ManifestContent::Data;
  int64_t sequence_number = 0;
  int64_t min_sequence_number = 0;
  int64_t added_snapshot_id = 0;
  std::vector<FieldSummary> partitions;  // one per field of its partitioning, when stated
};

// The rows of a manifest list. `snapshot_sequence` is the snapshot's own sequence number, which
// v1 lists (that store none) inherit.
Res<std::vector<ManifestFile>> read_manifest_list(std::span<const uint8_t> bytes,
                                                  int64_t snapshot_sequence);

enum class EntryStatus : uint8_t { Existing = 0, Added = 1, Deleted = 2 };
enum class FileContent : uint8_t { Data = 0, PositionDeletes = 1, EqualityDeletes = 2 };

// One partition value of a file: the partition field's id and name, and the value as the
// manifest stores it (Null, Int, Long, String, ...; its type follows the transform).
struct PartitionValue {
  int32_t field_id = 0;
  std::string name;
  avro::AvroValue value;
};

// What a manifest states of one column's values in a data file, by the column's field id:
// its bounds in Iceberg's single-value binary serialisation (a string's upper bound may be cut
// and then raised, so it still bounds) and its counts. Unset members are not stated.
// A bound longer than this is dropped (read as unknown) rather than kept with its file: writers
// cut text bounds to 16 characters by default and every other type's is at most 16 bytes, and
// the bounds of every data file of a snapshot are held until the plan is complete.
inline constexpr size_t kMaxKeptBoundBytes = 256;

struct ColumnMetrics {
  int32_t field_id = 0;
  std::optional<std::string> lower, upper;
  std::optional<int64_t> value_count, null_count, nan_count;
};

struct DataFile {
  FileContent content = FileContent::Data;
  std::string path;    // as recorded
  std::string format;  // "PARQUET", "PUFFIN", "AVRO", "ORC"
  std::vector<PartitionValue> partition;
  int64_t record_count = 0;
  int64_t file_size = 0;
  std::vector<int32_t> equality_ids;
  std::optional<std::string> referenced_data_file;  // as recorded
  std::optional<int64_t> content_offset;            // deletion vectors: the blob in the Puffin file
  std::optional<int64_t> content_size;
  int32_t spec_id = 0;
  std::vector<ColumnMetrics> metrics;  // ordered by field id, each once
};

struct ManifestEntry {
  EntryStatus status = EntryStatus::Added;
  int64_t snapshot_id = 0;
  int64_t sequence_number = 0;  // the data sequence number, inherited when not stored
  DataFile file;
};

// The entries of a manifest described by `manifest` (for inheritance and the partitioning id).
// `format_version` 1 gives every entry sequence number 0.
Res<std::vector<ManifestEntry>> read_manifest(std::span<const uint8_t> bytes,
                                              const ManifestFile& manifest, int format_version);

}  // namespace platform::iceberg
