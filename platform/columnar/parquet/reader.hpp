// ParquetReader: opens a Parquet file, decodes its footer and derives the Arrow-style schema;
// RecordBatchReader walks every row group in file order and yields record batches.
//
//   auto file = platform::RandomAccessFile::open(path);          // OS error on failure
//   auto reader = ParquetReader::open(*file);                     // footer, schema
//   auto batches = (*reader)->batch_reader({});                   // all columns, 1024 rows
//   while (true) {
//     auto batch = (*batches)->next();                            // Res<optional<RecordBatch>>
//     if (!batch) return batch.error();
//     if (!*batch) break;                                         // end of file
//     use(**batch);
//   }
//
// Thread safety: a ParquetReader is immutable after open() and may be shared; each
// RecordBatchReader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/columnar/parquet/page_index.hpp"
#include "platform/columnar/parquet/row_selection.hpp"
#include "platform/columnar/types.hpp"
#include "platform/error.hpp"
#include "platform/io/file.hpp"

namespace platform::parquet {

struct FileMetaData;  // the decoded footer (metadata.hpp)
struct DerivedSchema;  // its columns and fields (schema.hpp)

// Late materialisation: the fields `fields` (positions among the batch's fields) are decoded
// first, a batch at a time; `keep` says which rows of that batch to keep (ascending row numbers
// within the batch), given the batch with only those fields filled (the others null); the other
// fields are then decoded for the kept rows only, their other rows passed over as a selection's
// are (kept rows scattered all over a batch are decoded with the rest and cut out instead,
// which costs less). The caller's condition stays with the caller: the reader only asks.
struct RowPredicate {
  std::vector<int> fields;
  std::function<Res<std::vector<int64_t>>(const columnar::RecordBatch& batch)> keep;
};

struct BatchReaderOptions {
  int64_t batch_size = 1024;       // lowered to the file's row count for smaller files
  std::vector<int> columns;        // top-level field indices to decode; empty: all
  int threads = 1;                 // columns decoded in parallel when above 1
  // The row groups to read, ascending (nullopt: all of them). The others are never fetched or
  // decoded: a caller that knows no row there can matter (statistics pruning) leaves them out.
  std::optional<std::vector<int>> row_groups;
  // The rows to read inside row groups, by row group (an entry missing or nullopt: all rows of
  // the group): normalised ranges of row numbers within the group (row_selection.hpp). Batches
  // then hold only these rows, in file order. A group whose list is empty is not read at all.
  // The caller decides them (from the page index, read_page_indexes): the reader knows no
  // condition. A flat column whose chunk has an OffsetIndex neither fetches nor decodes the
  // pages without a chosen row; without one it passes over such pages by their value counts,
  // and the leaves of nested fields decode their rows and drop them.
  std::vector<std::optional<RowRanges>> row_ranges;
  // Page indexes the caller has read already (read_page_indexes, to decide row_ranges): the
  // OffsetIndexes the reader needs are taken from them instead of being read again, when they
  // are all there.
  std::shared_ptr<const PageIndexes> page_indexes;
  // With a predicate, batches hold only the rows it keeps (and may hold none).
  std::optional<RowPredicate> predicate;
  // A remote file's chunks held and in flight ahead of decoding, at most (0: the prefetcher's
  // own limits): a reader that may be paused sets it so that a pause stops the fetching too.
  uint64_t prefetch_bytes = 0;
};

// Batches read together by RecordBatchReader::next_run: those before a failure, then the failure.
struct BatchRun {
  std::vector<columnar::RecordBatch> batches;
  std::optional<Error> error;
  // With a predicate: the rows each batch held before it chose (what progress counts), and
  // whether the failure is the predicate's own rather than the file's.
  std::vector<int64_t> rows_read;
  bool predicate_failed = false;
};

class RecordBatchReader {
 public:
  virtual ~RecordBatchReader() = default;
  // The next batch in file order, std::nullopt after the last one.
  virtual Res<std::optional<columnar::RecordBatch>> next() = 0;
  // The next `count` batches (fewer at the end of the file), the same batches and the same
  // first failure as `count` calls of next(). With `threads` above 1 each column reads all of
  // them in one task, the columns in parallel in the calling thread's task arena (or in one of
  // the reader's own when the caller runs in none).
  virtual BatchRun next_run(size_t count);
};

class ParquetReader {
 public:
  // Reads and checks the footer, decodes the metadata and derives the schema (including the
  // stored Arrow schema, when present and readable). Errors name what is wrong.
  static Res<std::unique_ptr<ParquetReader>> open(std::shared_ptr<RandomAccessFile> file);
  virtual ~ParquetReader() = default;

  virtual columnar::SchemaPtr schema() const = 0;
  // Sum of the row counts of all row groups, as the metadata states them.
  virtual uint64_t total_rows() const = 0;
  virtual const FileMetaData& metadata() const = 0;
  // The leaf columns and fields derived from the footer when the file was opened.
  virtual const DerivedSchema& derived_schema() const = 0;

  virtual Res<std::unique_ptr<RecordBatchReader>> batch_reader(
      const BatchReaderOptions& options) const = 0;

  // The page indexes of leaf columns `columns` in row groups `groups` (with their ColumnIndex
  // when `with_column_index`), read with one call: locally reads, remotely one set of ranged
  // requests, merged where they lie close (they usually sit together before the footer).
  // Missing or broken indexes are left out (page_index.hpp).
  virtual PageIndexes read_page_indexes(std::span<const int> groups, std::span<const int> columns,
                                        bool with_column_index) const = 0;
};

}  // namespace platform::parquet
