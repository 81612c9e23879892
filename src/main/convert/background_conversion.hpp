// Conversion followed by the viewer. In an interactive run the batch loop runs on a thread of its
// own; when it has not finished within kInstantWait (or its first batches already show that it
// will take well over that), the viewer opens on the temporary file as far as it has been
// written and follows it while the rest converts (through a GrowingFileFeed:
// after each batch the loop flushes, at least every kPublishInterval, and publishes the bytes of
// whole records). Leaving the viewer stops the loop after the batch in hand; a loop that fails
// leaves the viewer open on the rows written, and its error is returned once the viewer ends.
//
//   BatchLoop loop = [&](const BatchHook& hook) { return convert_batches(..., hook); };
//   return convert_and_view(run, loop, writer, progress, viewer);
//
// The loop runs ahead of what the viewer wants by a bounded look-ahead and then waits
// (look_ahead.hpp): after a unit is written the hook blocks on the feed until the viewer wants
// more (it scrolls on, or a whole-table operation starts) or leaves; a small local table never
// reaches the limits and converts at once.
//
// Thread-safety: convert_and_view is called from the main thread, which runs the viewer; the
// loop, the writer and the progress bar's counting belong to the loop's thread until it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/csv/csv_writer.hpp"
#include "platform/progress/conversion_progress.hpp"
#include "src/main/convert/look_ahead.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/format/size_text.hpp"
#include "tabsift/app/runner.hpp"

namespace gridpeek {

// A conversion finished within this time is shown as before: bar finished, then the viewer.
inline constexpr std::chrono::milliseconds kInstantWait{300};
// A conversion whose rate puts its end at most this much beyond kInstantWait is waited for.
inline constexpr std::chrono::milliseconds kInstantGrace{100};
// After rows have been coming for this long, a conversion whose rate puts its end far beyond
// kInstantWait has the viewer opened at once rather than at kInstantWait.
inline constexpr std::chrono::milliseconds kRateSample{30};
// Longest time written records stay unpublished while the loop runs.
inline constexpr std::chrono::milliseconds kPublishInterval{50};
// Rows converted before the bytes per row are trusted for the free-space estimate.
inline constexpr uint64_t kSpaceSampleRows = 8192;

// Called after each batch has been written, with its row count; false asks the loop to stop.
using BatchHook = std::function<ConvResult<bool>(uint64_t rows)>;
// The whole batch loop, calling the hook (when set) after every batch.
using BatchLoop = std::function<ConvStatus(const BatchHook&)>;
using ViewerOutcome = platform::Result<std::optional<std::string>, tabsift::ViewerError>;
// The viewer on the temporary file, given the context to run it in.
using ViewerCall = std::function<ViewerOutcome(const tabsift::ViewerContext&)>;

// What a remote source has cost so far: the bytes fetched and its size. A source that cannot
// count them (a dataset opens its parts as it reads them) estimates them from the rows done and
// says so (`estimated`): the look-ahead uses them, the status line does not show them.
struct SourceCost {
  uint64_t fetched = 0;
  uint64_t size = 0;
  bool estimated = false;
};
using SourceCostProbe = std::function<SourceCost(uint64_t rows_done)>;

struct FollowedConversion {
  std::string display_name;    // the Parquet file as typed
  std::string temp_directory;  // where the temporary file lives, for space messages
  int fd = -1;                 // the writer's handle on the temporary file
  uint64_t total_rows = 0;
  std::function<uint64_t()> rows_total;  // the total as learnt while reading; absent: total_rows
  LookAheadLimits limits;       // how far the loop runs ahead of the viewer's demand
  SourceCostProbe source_cost;  // absent for a local source
};

// Converts (the header is already written) and shows the file; reports the viewer's outcome
// (report_viewer_outcome) and, when the user left before the end, one line saying how far the
// conversion got. The error is the loop's (see temp_space_error).
ConvStatus convert_and_view(const FollowedConversion& run, const BatchLoop& loop,
                            platform::csv::CsvWriter& writer,
                            platform::progress::ConversionProgress& progress,
                            const ViewerCall& viewer);

// After the viewer has given the terminal back: a value the user chose (Enter) on standard
// output with a line feed, as the standalone viewer prints it; a viewer error on standard error
// as "Error: Failed to display CSV: ...", the run's exit status unchanged.
void report_viewer_outcome(const ViewerOutcome& shown);

// A failure because the temporary directory filled up (ENOSPC, EDQUOT anywhere in the chain)
// becomes an error naming the directory and the bytes written, suggesting TMPDIR or --rows.
// Other errors come back unchanged.
ErrorChain temp_space_error(ErrorChain error, const std::string& directory, uint64_t bytes_written);

// The status-line warning when the CSV still to come, estimated from the bytes per row so far,
// exceeds `free_bytes`; absent when it fits or nothing is known yet.
std::optional<std::string> space_warning(uint64_t bytes_written, uint64_t rows_done,
                                         uint64_t total_rows, uint64_t free_bytes,
                                         const std::string& directory);

}  // namespace gridpeek
