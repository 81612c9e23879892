// DatasetBatchReader: one batch stream over every part of a Dataset, in part order. Each batch
// has the dataset's columns: the part's own arrays (with the part's own types), all-NULL arrays
// for columns the part lacks, and the partition values as text.
//
//   DatasetBatchReader batches(*dataset, {.threads = 4});
//   BatchRun run = batches.next_run(16);      // may span parts; fewer only at the end
//
// Parts are opened a window at a time, in parallel in the calling thread's task arena: up to
// kReadAheadParts of them and about kReadAheadBytes of data. A small part is opened, decoded
// whole and closed within one task, so no more of them are open at once than there are workers;
// a larger part is left open and streamed, its columns decoded with `threads` (the byte budget
// allows a few of those per window). The decoded data ahead stays bounded by the same budget.
// A failure is the part's error with the part's path before it, after the batches before it.
//
// What a read has learnt so far is kept in a DatasetReadTally (tally()), which any thread may
// ask while the batches are read: the rows its condition has ruled out of the parts opened, and
// the bytes the parts have fetched from remote storage.
//
// Thread-safety: one thread at a time, like every RecordBatchReader; the Dataset must outlive it.
// The tally may be read from any thread, and outlives the reader when shared.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/columnar/dataset/dataset.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/query/bind.hpp"

namespace platform::dataset {

// Most parts opened (and decoded ahead) at once.
inline constexpr size_t kReadAheadParts = 64;
// Uncompressed data of the parts decoded ahead, at most (beyond a single part).
inline constexpr double kReadAheadBytes = 32.0 * 1024 * 1024;
// A part above this much uncompressed data is streamed rather than decoded whole.
inline constexpr double kWholePartBytes = 8.0 * 1024 * 1024;

struct DatasetReadOptions {
  int64_t batch_size = 1024;
  int threads = 1;                  // column decoding threads within a streamed part
  uint64_t row_limit = UINT64_MAX;  // no part starting beyond this many rows is opened
  // A condition bound to the dataset's schema: the row groups of a part whose statistics show
  // that no row there can match are not read (the other rows are still to be filtered). Not
  // applied to a part with deleted rows, whose positions count every row group.
  std::optional<query::Bound> condition;
  // The dataset's columns to decode, ascending (empty: all); the others read as NULL arrays.
  std::vector<int> columns;
  uint64_t prefetch_bytes = 0;      // each part's BatchReaderOptions::prefetch_bytes
};

// The read's running account, filled in part by part as they are opened and closed. Only what
// the parts opened so far tell is known: a part not yet opened counts all its rows and no bytes.
class DatasetReadTally {
 public:
  // Rows of the row groups the condition ruled out in the parts opened so far: a part's groups
  // are judged when it opens, so the rows still to read are the dataset's minus these.
  uint64_t rows_pruned() const { return rows_pruned_.load(std::memory_order_relaxed); }
  // Bytes fetched from remote storage by every part opened, closed ones included (0 locally).
  uint64_t bytes_fetched() const;

  void add_pruned(uint64_t rows) { rows_pruned_.fetch_add(rows, std::memory_order_relaxed); }
  // A part's file from its opening until part_closed(index) keeps its final count.
  void part_opened(size_t index, std::shared_ptr<const RandomAccessFile> file);
  void part_closed(size_t index);

 private:
  std::atomic<uint64_t> rows_pruned_{0};
  mutable std::mutex mutex_;  // guards the two below; no file is asked under it
  std::map<size_t, std::shared_ptr<const RandomAccessFile>> open_;
  uint64_t closed_bytes_ = 0;
};

class DatasetBatchReader : public parquet::RecordBatchReader {
 public:
  DatasetBatchReader(const Dataset& dataset, DatasetReadOptions options);
  ~DatasetBatchReader() override;

  Res<std::optional<columnar::RecordBatch>> next() override;
  parquet::BatchRun next_run(size_t count) override;

  // The running account of this read; shared, so a display may keep it past the reader.
  std::shared_ptr<const DatasetReadTally> tally() const { return tally_; }

 private:
  struct OpenPart;

  // Opens the next window of parts; false when none is left.
  bool open_window();
  // The part's batch with the dataset's columns, or an error for a batch of the wrong shape.
  Res<columnar::RecordBatch> widen(OpenPart& part, columnar::RecordBatch batch);
  // Removes the rows of a lake table's file that its deletion vector names.
  void drop_deleted(OpenPart& part, columnar::RecordBatch& batch);
  // The part's fields to decode for options_.columns (empty: all of them).
  std::vector<int> part_fields(const DatasetPart& part) const;
  // The part's row groups that may hold a match of options_.condition (nullopt: all).
  std::optional<std::vector<int>> part_row_groups(RandomAccessFile& file,
                                                  const parquet::ParquetReader& reader,
                                                  const DatasetPart& part,
                                                  const std::vector<int>& fields) const;

  const Dataset& dataset_;
  DatasetReadOptions options_;
  std::vector<int> file_ordinal_;  // per dataset column: its place among the file columns, or -1
  std::deque<std::unique_ptr<OpenPart>> window_;
  size_t next_part_ = 0;
  uint64_t rows_opened_ = 0;
  bool failed_ = false;
  std::shared_ptr<DatasetReadTally> tally_ = std::make_shared<DatasetReadTally>();
};

// An array of `length` NULLs of the Null type.
columnar::ArrayPtr make_null_array(int64_t length);
// A Utf8 array holding `value` `length` times.
columnar::ArrayPtr make_repeated_text(std::string_view value, int64_t length);

}  // namespace platform::dataset
