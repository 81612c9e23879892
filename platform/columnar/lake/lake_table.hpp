// Lake tables: a Delta Lake or Iceberg table resolved to a plan (the table's schema and its live
// data files, each with its partition values and the rows its deletes remove), and the plan
// opened as a Dataset, so the converter and the viewer read it like any set of Parquet files.
//
//   auto plan = delta::read_delta_plan(folder, {});       // or an Iceberg reader's plan
//   auto dataset = open_plan(*plan);                      // footers read in parallel
//   DatasetBatchReader batches(**dataset, {});            // deleted rows already skipped
//
// Columns keep the table's logical names, order and types. A file's column is found by its
// physical name, or by its Parquet field id when the table maps columns by id (nested fields
// too, where the column lists their ids; a file written without any field id takes them from
// the plan's names); a column or struct field a file lacks reads its default, or NULL. Values a
// file stores in a narrower type than the table's (a column widened after the file was
// written) are shown in the table's type (widen.hpp).
// Partition columns take the plan's typed values, never the folder names.
//
// Thread-safety: plans are plain values; open_plan is a pure function of the files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/columnar/dataset/dataset.hpp"
#include "platform/columnar/types.hpp"

namespace platform::lake {

enum class LakeFormat { None, Delta, Iceberg };

// How a table column finds its column in a data file.
enum class ColumnMatch { ByName, ById };

// A nested field of a column: a struct's field, a list's element, a map's entries and their key
// and value, in the shape of the column's type.
struct LakeField {
  std::optional<int32_t> field_id;
  // A struct's field only: what the rows of a file without it read (a field added later with a
  // default), a single-row array typed by the table; nullptr reads NULL.
  columnar::ArrayPtr missing_value;
  std::vector<LakeField> children;
};

// The field ids that the fields of a file written without any take from their names (Iceberg's
// name mapping): a field named in `names` has `field_id`, and its nested fields are named in
// `fields` (a list's element as "element", a map's key and value as "key" and "value").
struct NamedId {
  std::optional<int32_t> field_id;
  std::vector<std::string> names;
  std::vector<NamedId> fields;
};

struct LakeColumn {
  std::string name;          // logical name, shown
  columnar::TypePtr type;    // the table's type, nested fields under their logical names
  // The same shape with nested fields under their names in the data files (null: as `type`).
  columnar::TypePtr physical_type;
  bool nullable = true;
  std::string physical_name;         // the name in the data files (the logical name unmapped)
  std::optional<int32_t> field_id;   // the Parquet field id, when the table has them
  bool partition = false;            // its value comes from the plan, not the file
  // What the rows of a file without the column read (a column added later with a default): a
  // single-row array typed by the table; nullptr reads NULL.
  columnar::ArrayPtr missing_value;
  // Matching by id only: the children of `type` with their field ids (empty: nested fields are
  // found by their names in `physical_type`).
  std::vector<LakeField> fields;
};

// One value a table's metadata states of a column in a file, as it is written there: a JSON
// value of a Delta log (a string's content, a number's text, "true"/"false") or Iceberg's
// single-value binary serialisation. Read as a bound by platform/columnar/query/file_bounds.
struct StatValue {
  enum class Form : uint8_t { JsonText, JsonInteger, JsonReal, JsonBool, Binary };
  Form form = Form::JsonText;
  std::string text;
};

// What the metadata says of one column's values in one file (or in every file of an Iceberg
// manifest). Unset members are unknown. A partition value is stated as min = max (a NULL one as
// null_count = the rows).
struct ColumnStats {
  std::optional<StatValue> min, max;  // of the non-null values other than NaN, inclusive
  std::optional<int64_t> null_count;
  std::optional<int64_t> nan_count;   // Iceberg counts NaNs; Delta never does
  // A partition column of the plan: its value in the file, typed by the table (nullptr: NULL).
  bool partition = false;
  columnar::ArrayPtr value;
};

// The statistics of a file: its rows and one entry per column of the plan (by index into
// LakePlan::columns); `columns` may be shorter, the rest unknown.
struct FileStats {
  std::optional<uint64_t> rows;
  std::vector<ColumnStats> columns;
};

// Whether a file (or a manifest's files) whose statistics are these may hold a row the reader
// wants, asked of the table's columns; a file it refuses is left out of the plan and never
// opened. Empty: every file is kept.
using FileFilter =
    std::function<bool(const std::vector<LakeColumn>& columns, const FileStats& stats)>;

// What a FileFilter left out of a plan.
struct PruneTally {
  uint64_t files_skipped = 0;
  uint64_t bytes_skipped = 0;  // their sizes as the metadata states them
  uint64_t manifests_skipped = 0;
};

struct LakeFile {
  std::string path;  // as it is opened
  uint64_t size = 0;
  // One per partition column, in column order: a single-row array typed by the table, or
  // nullptr for NULL.
  std::vector<columnar::ArrayPtr> partition_cells;
  std::vector<uint64_t> deleted_rows;  // ascending, no repeats
  // The rows the table's metadata says the file holds, when it says so and its deletes were
  // bounded by it: opening the file checks it against the footer.
  std::optional<uint64_t> record_count;
};

// What --info tells about a table beyond its files: (label, value) lines in display order.
// One fact of a table for the --json report: a snake_case key and a number, a text, a list of
// texts, or null.
struct LakeFact {
  std::string key;
  std::variant<std::monostate, int64_t, std::string, std::vector<std::string>> value;
};

struct LakeFacts {
  std::string format;   // "Delta Lake", "Iceberg"
  std::string version;  // the version or snapshot read
  std::vector<std::pair<std::string, std::string>> lines;  // label and text, for --info
  std::vector<LakeFact> json;  // the same facts typed, for --json
  uint64_t deleted_rows = 0;            // by deletion vectors or delete files
  std::vector<std::string> stale_files; // data files on disk that the snapshot does not hold
};

// One version of a table, for --history: a Delta commit or an Iceberg snapshot.
struct TableVersion {
  int64_t version = 0;            // the Delta version or Iceberg snapshot id
  std::optional<int64_t> parent;  // an Iceberg snapshot's parent
  int64_t timestamp_ms = 0;       // when it was committed (0: not known)
  std::string operation;          // "WRITE", "MERGE", "append", ...; empty when not stated
  bool current = false;           // the one read by default
};

// A table's history lists at most this many versions, the latest.
inline constexpr size_t kMaxHistoryVersions = 10'000;

struct LakePlan {
  // The table's folder or location, as opened: messages name it, and every file's path must
  // lie inside it (remote::check_table_path, asked again when the files are opened).
  std::string table;
  std::vector<LakeColumn> columns;
  ColumnMatch match = ColumnMatch::ByName;
  // Matching by id only: the ids of the fields of files that carry no field id at all (empty:
  // such a file has none of the table's columns).
  std::vector<NamedId> ids_by_name;
  std::vector<LakeFile> files;
  LakeFacts facts;
  PruneTally pruned;  // the files a FileFilter left out of `files`
};

// Reads every file's footer (in parallel in the calling thread's task arena) and returns the
// plan as a Dataset. Errors name the file: unreadable, not Parquet, a row count other than the
// metadata's, or a deletion past its end.
Result<std::unique_ptr<dataset::Dataset>, dataset::DatasetOpenError> open_plan(
    const LakePlan& plan);

// A single-row array of `type` for a partition value: fixed-width bytes (little-endian, as the
// array layout stores them) or text / binary bytes.
columnar::ArrayPtr make_fixed_cell(const columnar::TypePtr& type, const void* bytes, size_t size);
columnar::ArrayPtr make_bytes_cell(const columnar::TypePtr& type, std::string_view bytes);
// A single-row, non-null struct with the field names of `type` (a struct type): field k holds
// `fields[k]` (a single-row array), NULL where that is nullptr or absent.
columnar::ArrayPtr make_struct_cell(const columnar::TypePtr& type,
                                    const std::vector<columnar::ArrayPtr>& fields);

}  // namespace platform::lake
