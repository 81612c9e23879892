// run_conversion: the converter's whole job after start-up. It reads the Parquet file in runs of
// batches, converts every row to CSV text on the WorkerPool, writes the CSV to a temporary file
// (or to the --export target) behind a progress bar, then shows the temporary file in the viewer
// and deletes it.
//
// convert_batches is the batch loop alone, a pipeline on the pool: one unit (a run of batches)
// is decoded, its columns in parallel, while others are converted, each on one worker, and the
// oldest converted unit is written; the CSV comes out in file order all the same, with a few
// units in flight at most.
//
// Thread-safety: run_conversion is called once, from the main thread. convert_batches may run on
// any thread; its hooks are called on the pool's workers, one call at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/query/row_filter.hpp"
#include "src/main/args.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/convert/background_conversion.hpp"
#include "src/main/convert/output_file.hpp"
#include "src/main/convert/reread.hpp"
#include "src/main/convert/worker_pool.hpp"
#include "tabsift/pages/info_page.hpp"

namespace platform::csv {
class CsvWriter;
}
namespace platform::progress {
class ConversionProgress;
}

namespace gridpeek {

// Largest output buffer really allocated; a larger --buffer-size writes the same bytes.
inline constexpr uint64_t kMaxBufferBytes = uint64_t{256} << 20;

// What the viewer's help page says this program is, in place of the standalone viewer's line.
inline constexpr std::string_view kHelpAbout =
    "gridpeek is a high-performance Parquet file viewer in the command line.";

// `reread`: the viewer's Where: prompt hands its conditions there (reread.hpp); without it the
// prompt is the viewer's own scan of the CSV.
ConvStatus run_conversion(const Args& args, WorkerPool& pool, const RereadSink& reread = {});


// What the batch loop reads and how much.
struct BatchLoopPlan {
  size_t fields = 0;                   // columns every batch must have
  uint64_t limit = UINT64_MAX;         // rows to convert at most
  int64_t batch_size = 1024;           // rows of the reader's batches (the last may be fewer)
  size_t batches_per_unit = 1;         // batches read and converted together
  uint64_t header_bytes = 0;           // bytes in the file before the first record
  // The rows and columns kept (--where, --columns), applied to each batch as it is read; the
  // limit then counts kept rows. Null: every row and column as read, at no cost.
  std::shared_ptr<const platform::query::RowFilter> filter;
  // The reader keeps only the matching rows itself (BatchReaderOptions::predicate): `filter`
  // then only chooses columns, and how many batches hold the rows wanted is not known ahead.
  bool rows_chosen_by_reader = false;
};

// For a caller that runs the loop on a thread of its own; both are optional.
struct BatchLoopHooks {
  // After each unit is written through the writer: the bytes of whole records written so far,
  // header_bytes included (some may still be in the writer's buffer: the hook flushes it when it
  // needs them in the file), and the rows of that unit.
  std::function<void(uint64_t file_bytes, uint64_t rows)> written;
  // Set from another thread (or from `written`) to end the loop: no unit is converted or
  // written after it; the loop returns success with the records written so far.
  const std::atomic<bool>* stop = nullptr;
};

// Reads every batch of `batches` (up to the limit), converts its rows and writes them in file
// order through `writer`, advancing `progress` by the rows of each unit read (the rows written
// when no filter chooses rows). Failures, in
// the order of the file: "Failed to read batch" (the reader's error, or a failure or exception
// while reading), the cell's "Failed to process row R column C" (R within its batch),
// "Failed to convert batch" (an exception while converting), "Failed to write CSV record",
// "Failed to apply --where" (a batch the condition cannot be evaluated on).
ConvStatus convert_batches(platform::parquet::RecordBatchReader& batches, const BatchLoopPlan& plan,
                           WorkerPool& pool, platform::csv::CsvWriter& writer,
                           platform::progress::ConversionProgress& progress,
                           const BatchLoopHooks& hooks = {});

// Units the batch loop holds at once: one being written, the others read or converted ahead.
size_t units_in_flight(const WorkerPool& pool);

// Batches per unit for a file whose rows take `bytes_per_row` bytes uncompressed (0: unknown):
// units of about 1 MiB of data, from 1 to 64 batches.
size_t batches_per_unit(double bytes_per_row, int64_t batch_size);

// A table to convert, one file or a dataset: its batches and how it is named and described.
struct ConversionInput {
  std::unique_ptr<platform::parquet::RecordBatchReader> batches;
  BatchLoopPlan plan;  // header_bytes is set by convert_and_show
  uint64_t total_rows = 0;  // after --rows; the rows to read when a --where chooses rows
  // Where the rows to read are learnt as the read goes: the total now (total_rows until then).
  std::function<uint64_t()> rows_total;
  std::vector<std::string> column_names;
  // The table's schema, one field per CSV column: the viewer is told its columns' types.
  platform::columnar::SchemaPtr schema;
  // The schema a condition binds to, before --columns chooses: the Where: prompt checks the
  // conditions it is given against it. Null: `schema`.
  platform::columnar::SchemaPtr table_schema;
  std::string display_name;  // the status line's name for the table
  // Creates the --export target, refusing one that is an input.
  std::function<ConvResult<std::unique_ptr<ExportFile>>(const std::string& target)> create_export;
  std::function<tabsift::InfoPageContent()> info_page;
  // For a table on remote storage: what it has cost so far, which bounds how far a followed
  // conversion reads ahead of the viewer; absent for a local table.
  SourceCostProbe source_cost;
};

// The steps after opening the input: the temporary file (or the --export target), the header,
// the batch loop behind the progress bar and the viewer, following the conversion when the run
// is interactive. With `reread`, a condition typed at the viewer's Where: prompt that binds to
// the table is handed there and the viewer ends (the empty one, by r or Esc while args' --where
// applies, as nullopt); one that does not is the viewer's message.
ConvStatus convert_and_show(const Args& args, WorkerPool& pool, ConversionInput input,
                            const RereadSink& reread = {});

// Whether the viewer opens on the conversion while it goes on (an interactive run, no export),
// and then the reader's read-ahead of a remote table (BatchReaderOptions::prefetch_bytes), which
// the look-ahead bounds; 0 otherwise.
bool viewer_follows(const Args& args);
uint64_t followed_prefetch_bytes(const Args& args);

// The filter of args' --where and --columns over `schema` (null when neither is given), and the
// names of the columns it keeps in `column_names`. Errors come before any data is read.
ConvResult<std::shared_ptr<const platform::query::RowFilter>> make_row_filter(
    const Args& args, const platform::columnar::Schema& schema,
    std::vector<std::string>& column_names);

}  // namespace gridpeek
