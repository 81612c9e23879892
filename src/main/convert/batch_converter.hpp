// BatchConverter: turns the rows of record batches into CSV records, on the calling thread.
//
// Each row is formatted straight into CSV bytes in one buffer (reused from batch to batch), cell
// by cell with its column's plan, quoting as it goes. The bytes are those of writing the rows one
// by one with convert_row and append_record. The conversion pipeline (conversion.cpp) gives each
// worker a converter of its own and a run of batches at a time.
//
//   BatchConverter converter;
//   for (const RecordBatch& b : batches)
//     if (auto s = converter.append(b, b.num_rows); !s) return s.error();
//   write(converter.text());
//   converter.clear();
//
// Thread-safety: none; one thread at a time. Different converters may run in parallel on one
// batch (plans and batches are only read).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/columnar/array.hpp"
#include "src/main/format/cell_formatter.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/format/text_buffer.hpp"

namespace gridpeek {

class BatchConverter {
 public:
  // Appends the records of rows [0, rows) of `batch`. On failure: "Failed to process row R
  // column C" of the lowest failing row (R counts from 0 within the batch), and the text holds
  // the records before that row. REQUIRES: 0 <= rows <= batch.num_rows.
  ConvStatus append(const platform::columnar::RecordBatch& batch, int64_t rows);
  // The records appended since the last clear().
  std::string_view text() const { return text_.view(); }
  // Empties the text; its buffer is kept for the next batches.
  void clear() { text_.clear(); }

  // clear() and append() in one go.
  ConvStatus convert(const platform::columnar::RecordBatch& batch, int64_t rows) {
    clear();
    return append(batch, rows);
  }

 private:
  std::vector<ColumnPlan> plans_;
  TextBuffer text_;
};

// Whether `s` holds a byte that makes a CSV field need quotes (',', '"', CR, LF); the same answer
// as platform::csv::needs_quoting, eight bytes at a time.
bool needs_quoting_fast(std::string_view s);

}  // namespace gridpeek
