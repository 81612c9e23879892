// GrowingFileFeed: what the writer of a file still being written tells its readers. The writer
// publishes how many bytes of whole records the file holds (after writing and flushing them),
// how many rows that is out of how many, and finally that it has finished or failed; readers read
// no byte past the published count and treat the current end as the end of the table only once
// the feed has ended. A reader may also ask the writer to stop.
//
//   auto feed = std::make_shared<GrowingFileFeed>(total_rows);
//   // writer thread                            // reader thread
//   write_and_flush(batch);                     uint64_t known = 0;
//   feed->publish(bytes, rows);                 while (!feed->snapshot().ended()) {
//   ...                                           known = feed->wait_beyond(known, 100ms);
//   feed->finish(bytes, rows);                    read_up_to(known); }
//
// A writer that knows where its records start (it writes one record per row, as the converter
// does) says so at construction and marks the end of every batch it writes: readers then learn
// record positions and counts from the marks and need not parse the file to find them. Every
// publish() of such a writer is a mark too.
//
// Thread-safety: every member may be called from any thread. One mutex guards the state, held
// only for copies; a condition variable wakes waiters on every change. The published byte
// count never decreases.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// After `rows` data rows, the next record starts at byte `byte_offset`.
struct RecordMark {
  uint64_t byte_offset = 0;
  uint64_t rows = 0;
  bool operator==(const RecordMark&) const = default;
};

struct FeedSnapshot {
  uint64_t complete_bytes = 0;  // bytes of whole records in the file
  uint64_t rows_done = 0;       // rows written so far
  uint64_t rows_total = 0;      // rows expected in all
  bool finished = false;        // the writer wrote everything: complete_bytes is the final size
  bool stopped = false;         // a stop was asked for: no more bytes will come
  // The writer failed (its report: the message, then each cause, a line each); the bytes
  // published stay valid.
  std::optional<std::string> failure;
  std::optional<std::string> warning;  // a note for the user while the writer runs

  // No more bytes will come.
  bool ended() const { return finished || stopped || failure.has_value(); }
};

class GrowingFileFeed {
 public:
  // `marks_records`: the writer marks its records (see above).
  explicit GrowingFileFeed(uint64_t rows_total, bool marks_records = false)
      : marks_records_(marks_records) {
    state_.rows_total = rows_total;
  }
  GrowingFileFeed(const GrowingFileFeed&) = delete;
  GrowingFileFeed& operator=(const GrowingFileFeed&) = delete;

  // Writer side. A count below the one already published is ignored; nothing changes once the
  // feed has ended.
  void publish(uint64_t complete_bytes, uint64_t rows_done);
  void publish_rows(uint64_t rows_done);  // progress without new readable bytes
  // A record boundary, possibly beyond the published bytes (not yet flushed). Marks must come
  // in file order; one that does not move forward is ignored.
  void mark(uint64_t byte_offset, uint64_t rows);
  void finish(uint64_t complete_bytes, uint64_t rows_done);
  void fail(std::string text);
  void set_warning(std::string text);
  bool stop_requested() const;

  // Reader side.
  FeedSnapshot snapshot() const;
  uint64_t complete_bytes() const;
  // Waits until more than `known` bytes are published, the feed ends or `timeout` passes, and
  // returns the published count.
  uint64_t wait_beyond(uint64_t known, std::chrono::milliseconds timeout) const;
  // Waits until the feed ends or `timeout` passes; true when it has ended.
  bool wait_ended(std::chrono::milliseconds timeout) const;
  // Asks the writer to stop; readers see the feed as ended from now on.
  void request_stop();
  bool marks_records() const { return marks_records_; }
  // The marks from number `from` on that lie within `complete_bytes` (a snapshot's count):
  // the boundaries a reader may use now.
  std::vector<RecordMark> marks_within(size_t from, uint64_t complete_bytes) const;

 private:
  void add_mark_locked(uint64_t byte_offset, uint64_t rows);

  const bool marks_records_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  FeedSnapshot state_;
  std::vector<RecordMark> marks_;  // ascending
};

}  // namespace platform
