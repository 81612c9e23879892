// Conversion followed by the viewer: the loop's thread, publishing, stopping and the messages.
#include "src/main/convert/background_conversion.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

#include "platform/io/growing_file_feed.hpp"
#include "platform/remote/presentable.hpp"

namespace gridpeek {

namespace {

using Clock = std::chrono::steady_clock;
using platform::GrowingFileFeed;

// Bytes the writer has put into the file so far (its handle writes sequentially).
uint64_t written_bytes(int fd) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}

std::optional<uint64_t> free_bytes(const std::string& directory) {
  struct statvfs vfs {};
  if (::statvfs(directory.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

// The report for the viewer: the outermost message, then each cause, one to a line.
std::string report_lines(const ErrorChain& error) {
  std::string text = error.message();
  for (const std::string& cause : error.causes()) {
    text += '\n';
    text += cause;
  }
  return text;
}

// The loop's thread: publishes after batches, stops when asked, and ends the feed.
class FollowedLoop {
 public:
  FollowedLoop(const FollowedConversion& run, platform::csv::CsvWriter& writer,
               std::shared_ptr<GrowingFileFeed> feed)
      : run_(run),
        writer_(writer),
        feed_(std::move(feed)),
        look_ahead_(run.limits, static_cast<bool>(run.source_cost)) {}

  void run(const BatchLoop& loop) {
    pthread_setname_np(pthread_self(), "gridpeek-convert");
    ConvStatus s = loop([this](uint64_t rows) { return after_batch(rows); });
    if (s && !stopped_) {
      if (auto flushed = writer_.flush(); !flushed) {
        s = context(flushed.error(), "Failed to flush CSV writer");
      } else {
        feed_->finish(written_bytes(run_.fd), rows_done_);
      }
    }
    if (!s) {
      ErrorChain error =
          temp_space_error(std::move(s).error(), run_.temp_directory, written_bytes(run_.fd));
      // Whatever was written after the last whole published record goes, so that every later
      // reader of the file (the sorter reads it to the end) sees whole records only.
      (void)!::ftruncate(run_.fd, static_cast<off_t>(feed_->complete_bytes()));
      feed_->fail(platform::remote::presentable_text(report_lines(error)));
      outcome_ = std::move(error);
    }
  }

  bool stopped() const { return stopped_; }
  const ConvStatus& outcome() const { return outcome_; }

 private:
  ConvResult<bool> after_batch(uint64_t rows) {
    rows_done_ += rows;
    if (run_.rows_total) feed_->set_rows_total(run_.rows_total());
    if (feed_->stop_requested()) {
      stopped_ = true;
      return false;
    }
    const LoopPosition at = position();
    look_ahead_.unit_read(at);
    const bool waits = !look_ahead_.may_read(at, feed_->demand());
    const Clock::time_point now = Clock::now();
    if (!waits && published_once_ && now - last_publish_ < kPublishInterval) {
      // The batch ends a record, buffered or not: the viewer learns where without parsing.
      feed_->mark(written_bytes(run_.fd) + writer_.buffered(), rows_done_);
      feed_->publish_rows(rows_done_);
      return true;
    }
    if (auto flushed = writer_.flush(); !flushed) {
      return context(flushed.error(), "Failed to write CSV record");
    }
    if (waits) return wait_for_demand(at);
    const uint64_t bytes = written_bytes(run_.fd);
    feed_->publish(bytes, rows_done_);
    published_once_ = true;
    last_publish_ = now;
    if (!space_checked_ && rows_done_ >= kSpaceSampleRows) {
      space_checked_ = true;
      if (auto available = free_bytes(run_.temp_directory)) {
        if (auto warning = space_warning(bytes, rows_done_, run_.total_rows, *available,
                                         run_.temp_directory)) {
          feed_->set_warning(std::move(*warning));
        }
      }
    }
    return true;
  }

  LoopPosition position() {
    LoopPosition at{rows_done_, 0, written_bytes(run_.fd) + writer_.buffered()};
    if (run_.source_cost) {
      const SourceCost cost = run_.source_cost(rows_done_);
      at.fetched_bytes = cost.fetched;
      if (!cost.estimated) feed_->publish_source_bytes(cost.fetched, cost.size);
    }
    return at;
  }

  // Everything written is published, then the loop waits until the viewer wants more than the
  // look-ahead holds; false when it left meanwhile.
  ConvResult<bool> wait_for_demand(const LoopPosition& at) {
    feed_->publish(written_bytes(run_.fd), rows_done_);
    published_once_ = true;
    last_publish_ = Clock::now();
    if (!feed_->wait_for_demand([&](const platform::FeedDemand& demand) {
          return !look_ahead_.may_read(at, demand);
        })) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  const FollowedConversion& run_;
  platform::csv::CsvWriter& writer_;
  std::shared_ptr<GrowingFileFeed> feed_;
  LookAhead look_ahead_;
  uint64_t rows_done_ = 0;
  bool published_once_ = false;
  bool space_checked_ = false;
  bool stopped_ = false;
  Clock::time_point last_publish_{};
  ConvStatus outcome_;
};

// Waits up to kInstantWait for the loop to end; true when it did. Gives up early once the rate
// so far projects the end beyond kEarlyOpen times kInstantWait (the rate still climbs while the
// first row groups are decoded, so a smaller factor opens the viewer on files about to finish),
// and waits up to kInstantGrace longer for a
// conversion projected to end within it: opening the viewer just before the end would only
// take the cores from the last rows. The rate is taken from the first rows on: the first batch
// comes only after its row group has been read and decoded, so a rate counted from the start
// is far too low while a small file is about to finish.
bool finishes_soon(const GrowingFileFeed& feed, Clock::time_point started) {
  constexpr std::chrono::milliseconds kStep{10};
  constexpr double kEarlyOpen = 8;
  using Seconds = std::chrono::duration<double>;
  std::optional<std::pair<Clock::time_point, uint64_t>> first;  // when rows first showed
  std::optional<double> projected;                                 // seconds from `started`
  while (!feed.wait_ended(kStep)) {
    if (feed.snapshot().paused) return false;  // it waits for the viewer's demand
    const Clock::time_point at = Clock::now();
    const double elapsed = Seconds(at - started).count();
    if (elapsed >= Seconds(kInstantWait).count()) {
      const double last_call = Seconds(kInstantWait + kInstantGrace).count();
      if (!projected || *projected > last_call || elapsed >= last_call) return false;
    }
    const platform::FeedSnapshot now = feed.snapshot();
    if (now.rows_done == 0 || now.rows_done >= now.rows_total) continue;
    if (!first) {
      first.emplace(at, now.rows_done);
      continue;
    }
    const Clock::duration measured = at - first->first;
    if (measured < kRateSample || now.rows_done == first->second) continue;
    const double seconds_per_row =
        Seconds(measured).count() / static_cast<double>(now.rows_done - first->second);
    projected = elapsed + seconds_per_row * static_cast<double>(now.rows_total - now.rows_done);
    if (*projected > kEarlyOpen * Seconds(kInstantWait).count()) return false;
  }
  return true;
}

bool has_cause_text(const ErrorChain& error, const std::string& text) {
  if (error.message().find(text) != std::string::npos) return true;
  for (const std::string& cause : error.causes()) {
    if (cause.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void report_viewer_outcome(const ViewerOutcome& shown) {
  if (!shown) {
    const std::string line = "Error: Failed to display CSV: " +
                             platform::remote::presentable_text(shown.error().display()) + "\n";
    std::fputs(line.c_str(), stderr);
    return;
  }
  if (!*shown) return;
  // As the standalone viewer prints it: the bytes as they are, then one line feed.
  std::string line = **shown;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

ErrorChain temp_space_error(ErrorChain error, const std::string& directory,
                            uint64_t bytes_written) {
  const bool full = has_cause_text(error, platform::io_error(ENOSPC).message()) ||
                    has_cause_text(error, platform::io_error(EDQUOT).message());
  if (!full) return error;
  std::string amount = format_size(bytes_written);
  if (bytes_written >= 1024) amount += " (" + std::to_string(bytes_written) + " bytes)";
  return context(std::move(error), "The temporary directory '" + directory + "' is full after " +
                                       amount + " of CSV; set TMPDIR to a directory with more " +
                                       "free space, or convert fewer rows with --rows");
}

std::optional<std::string> space_warning(uint64_t bytes_written, uint64_t rows_done,
                                         uint64_t total_rows, uint64_t free_bytes,
                                         const std::string& directory) {
  if (rows_done == 0 || total_rows <= rows_done) return std::nullopt;
  const double per_row = static_cast<double>(bytes_written) / static_cast<double>(rows_done);
  const double still_needed = per_row * static_cast<double>(total_rows - rows_done);
  if (still_needed <= static_cast<double>(free_bytes)) return std::nullopt;
  const double total = static_cast<double>(bytes_written) + still_needed;
  const auto as_bytes = [](double v) {
    return v >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(v);
  };
  return "The CSV will take about " + format_size(as_bytes(total)) + " but only " +
         format_size(free_bytes) + " is free in " + directory + ": set TMPDIR or use --rows";
}

ConvStatus convert_and_view(const FollowedConversion& run, const BatchLoop& loop,
                            platform::csv::CsvWriter& writer,
                            platform::progress::ConversionProgress& progress,
                            const ViewerCall& viewer) {
  if (auto s = writer.flush(); !s) {
    return temp_space_error(context(s.error(), "Failed to flush CSV writer"), run.temp_directory,
                            written_bytes(run.fd));
  }
  // One record per row: the loop marks where each batch ends.
  auto feed = std::make_shared<GrowingFileFeed>(run.total_rows, /*marks_records=*/true);
  feed->publish(written_bytes(run.fd), 0);
  const std::string directory = run.temp_directory;
  feed->set_space_probe([directory] { return temp_free_bytes(directory); }, directory);
  if (run.source_cost && !run.source_cost(0).estimated) {
    feed->set_source_probe([cost = run.source_cost] {
      const SourceCost now = cost(0);
      return platform::SourceBytes{now.fetched, now.size};
    });
  }
  FollowedLoop followed(run, writer, feed);
  const Clock::time_point started = Clock::now();
  std::thread worker([&] { followed.run(loop); });

  if (finishes_soon(*feed, started)) {
    worker.join();
    if (!followed.outcome()) return followed.outcome();
    progress.finish();
    report_viewer_outcome(viewer(tabsift::ViewerContext{run.display_name, nullptr}));
    return {};
  }

  progress.set_hidden(true);
  const ViewerOutcome shown = viewer(tabsift::ViewerContext{run.display_name, feed});
  feed->request_stop();
  worker.join();
  if (followed.stopped()) {
    const platform::FeedSnapshot end = feed->snapshot();
    // The bar drawn before the viewer opened is replaced by one line.
    const std::string line = "\r\x1b[2KConversion stopped: " + std::to_string(end.rows_done) +
                             " of " + std::to_string(end.rows_total) + " rows converted\n";
    std::fputs(line.c_str(), stderr);
  } else {
    progress.set_hidden(false);
    if (followed.outcome())
      progress.finish();
    else
      progress.abandon();  // the rows converted before the failure, of the total
  }
  report_viewer_outcome(shown);
  return followed.outcome();
}

}  // namespace gridpeek
