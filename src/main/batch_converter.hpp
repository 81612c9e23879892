// BatchConverter: turns the rows of a record batch into CSV records on the WorkerPool.
//
// The rows are cut into one contiguous range per worker; each worker formats its range straight
// into CSV bytes in a buffer of its own (reused from batch to batch), cell by cell with the
// column's plan, quoting as it goes. Nothing is locked while formatting. The bytes are those of
// writing the rows one by one with convert_row and append_record.
//
//   converter.start(batch, rows);     // returns at once; the caller may read the next batch
//   if (auto s = converter.wait(); !s) return s.error();
//   for (const TextBuffer& chunk : converter.chunks()) write(chunk.view());
//
// Thread-safety: start() and wait() belong to one thread; the batch must stay alive and
// unchanged until wait() has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/columnar/array.hpp"
#include "src/main/cell_formatter.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/text_buffer.hpp"
#include "src/main/worker_pool.hpp"

namespace gridpeek {

class BatchConverter {
 public:
  explicit BatchConverter(WorkerPool& pool) : pool_(pool) {}
  ~BatchConverter();  // waits for a conversion still running
  BatchConverter(const BatchConverter&) = delete;
  BatchConverter& operator=(const BatchConverter&) = delete;

  // Starts converting rows [0, rows) of `batch`. REQUIRES: rows <= batch.num_rows, and no
  // conversion running.
  void start(const platform::columnar::RecordBatch& batch, int64_t rows);
  // Waits for the conversion. On failure: "Failed to process row R column C" of the lowest
  // failing row (R counts from 0 within the batch).
  ConvStatus wait();
  // The converted records, in row order; valid after a successful wait().
  std::span<const TextBuffer> chunks() const { return {chunks_.data(), used_}; }

  // Converts in one go on the calling thread's behalf.
  ConvStatus convert(const platform::columnar::RecordBatch& batch, int64_t rows) {
    start(batch, rows);
    return wait();
  }

 private:
  struct Failure {
    int64_t row = -1;
    size_t column = 0;
    CellError error = CellError::None;
  };
  void run_chunk(size_t index);

  WorkerPool& pool_;
  std::vector<ColumnPlan> plans_;
  std::vector<TextBuffer> chunks_;
  std::vector<Failure> failures_;
  size_t used_ = 0;
  int64_t rows_ = 0;

  std::mutex mutex_;
  std::condition_variable done_;
  size_t pending_ = 0;  // guarded by mutex_
};

}  // namespace gridpeek
