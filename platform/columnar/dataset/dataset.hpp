// Dataset: several Parquet files read as one table. Opening finds the parts (discovery.hpp),
// reads every part's footer (in parallel, in the calling thread's task arena), skips found files
// that do not hold Parquet, and unites the schemas by column name.
//
//   auto dataset = Dataset::open({"sales/"});            // DatasetError names the part at fault
//   (*dataset)->schema();                                 // file columns, then partition columns
//   DatasetBatchReader batches(**dataset, {});            // dataset_reader.hpp
//
// Columns: every part's top-level columns by name, in order of first appearance (a part without
// one reads NULL there; each part keeps its own type for it), then one text column per
// partition key (`key=value` folders) in order of first appearance. A partition key that is also
// a file column is an error naming the folder's part and the part holding the column.
//
// Thread-safety: immutable after open(); may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/columnar/dataset/discovery.hpp"
#include "platform/columnar/array.hpp"
#include "platform/columnar/types.hpp"
#include "platform/io/file.hpp"

namespace platform::dataset {

struct DatasetPart {
  std::string path;
  std::vector<PartitionValue> partitions;
  columnar::SchemaPtr schema;
  uint64_t rows = 0;
  uint64_t file_bytes = 0;
  double stored_bytes = 0;  // uncompressed bytes of its row groups, as its footer states them
  // For each file column of the dataset, the index of the part's field, or -1.
  std::vector<int32_t> field_of;
  // For each partition column of the dataset, the index into `partitions`, or -1.
  std::vector<int32_t> partition_of;
  // Lake tables (platform/columnar/lake) only. The file's row positions that are not in the
  // table, ascending (`rows` already excludes them); and the partition values typed by the
  // table, one single-row array per partition column (replacing `partitions`).
  std::shared_ptr<const std::vector<uint64_t>> deleted_rows;
  std::vector<columnar::ArrayPtr> partition_cells;
  // Lake tables: for each file column of the dataset, the single-row value the part's rows read
  // where the part lacks the column (a column added later with a default), or nullptr for NULL;
  // empty when every missing column reads NULL.
  std::vector<columnar::ArrayPtr> missing_cells;
  // Lake tables: adapts each decoded batch of the file to the table (nested field names and
  // order) before its columns are placed; null for plain datasets.
  std::function<void(columnar::RecordBatch&)> adapt;
};

struct DatasetColumn {
  std::string name;
  // The distinct types the parts give it, in order of first appearance, with the first part
  // (index into parts()) having each; a partition column has one text type and no part.
  std::vector<columnar::TypePtr> types;
  std::vector<size_t> first_part;
  bool partition = false;
};

// Where opening failed: finding the parts, opening one part (its file or its footer), or
// uniting the parts' columns.
enum class DatasetStage { Find, Open, Combine };

struct DatasetOpenError {
  DatasetStage stage = DatasetStage::Find;
  std::string path;  // the part, folder or pattern concerned
  Error error;
};

// Whether a found file whose partition folders say these values may hold a row the reader
// wants; a file it refuses is never opened, not even for its footer.
using PartitionFilter = std::function<bool(const std::vector<PartitionValue>& partitions)>;

// What a PartitionFilter left out.
struct PartitionPruning {
  uint64_t files_skipped = 0;
  uint64_t bytes_skipped = 0;  // of the local files among them (a remote size is not fetched)
};

class Dataset {
 public:
  // With `keep`, the candidates it refuses are left out, except the first of each input when it
  // refuses them all: that one is opened so the dataset still has its columns (and an input
  // that found files is not taken for one that found none). The columns are then those of the
  // parts kept.
  static Result<std::unique_ptr<Dataset>, DatasetOpenError> open(
      const std::vector<std::string>& inputs, const PartitionFilter& keep = {});
  // A dataset whose parts and columns were resolved elsewhere (a lake table's log). Columns may
  // interleave file and partition columns; each part's `field_of` and `partition_of` follow
  // the order of the file and of the partition columns among them. Checks their sizes only.
  static Result<std::unique_ptr<Dataset>, DatasetOpenError> assemble(
      std::vector<DatasetColumn> columns, std::vector<DatasetPart> parts);

  const columnar::SchemaPtr& schema() const { return schema_; }
  const std::vector<DatasetColumn>& columns() const { return columns_; }
  size_t file_columns() const { return file_columns_; }
  const std::vector<DatasetPart>& parts() const { return parts_; }
  uint64_t total_rows() const { return total_rows_; }
  double stored_bytes() const { return stored_bytes_; }
  const PartitionPruning& pruning() const { return pruning_; }

 private:
  Dataset() = default;
  Result<void, DatasetOpenError> unite();

  columnar::SchemaPtr schema_;
  std::vector<DatasetColumn> columns_;
  size_t file_columns_ = 0;
  std::vector<DatasetPart> parts_;
  uint64_t total_rows_ = 0;
  double stored_bytes_ = 0;
  PartitionPruning pruning_;
};

// Whether the file starts with the Parquet magic bytes "PAR1".
Res<bool> has_parquet_magic(const RandomAccessFile& file);

}  // namespace platform::dataset
