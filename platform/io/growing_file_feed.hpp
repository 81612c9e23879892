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
// Demand: a writer that should not run far ahead of its readers (a conversion reading a large
// or remote table) asks the feed what is wanted: the readers set how many rows they want and
// whether a whole-table operation reads on to the end (set_demand), and the writer blocks in
// wait_for_demand between units while its look-ahead is used up, seen by readers as paused. The
// writer may also tell what its source has cost (bytes fetched of the source's size) and how
// the temporary space stands, so that a reader can refuse a whole-table operation that would
// not fit (space_for_rest).
//
// Thread-safety: every member may be called from any thread. One mutex guards the state, held
// only for copies; a condition variable wakes waiters on every change. The published byte
// count never decreases.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
  bool paused = false;                 // the writer waits for more demand (wait_for_demand)
  uint64_t source_bytes_read = 0;      // bytes the writer has fetched from a remote source
  uint64_t source_bytes_total = 0;     // that source's size; 0: not told (a local source)

  // No more bytes will come.
  bool ended() const { return finished || stopped || failure.has_value(); }
};

// What the readers want of the writer.
struct FeedDemand {
  uint64_t rows = 0;   // rows wanted from the start of the file (the furthest row shown, + 1)
  bool whole = false;  // a whole-table operation is running: every row is wanted
  bool operator==(const FeedDemand&) const = default;
};

// The temporary space the rows still to come would take, against the space free for them.
struct SpaceForRest {
  uint64_t needed = 0;  // estimated from the bytes per row so far
  uint64_t free = 0;
  std::string directory;
};

// The free bytes of the writer's directory (absent when they cannot be learnt).
using FreeSpaceProbe = std::function<std::optional<uint64_t>()>;
// What the writer's source has cost so far: bytes fetched, and the source's size.
struct SourceBytes {
  uint64_t read = 0;
  uint64_t total = 0;
};
using SourceProbe = std::function<SourceBytes()>;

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
  // The rows expected in all, when the writer learns them as it goes (a dataset's parts judged
  // as they open); ignored once the feed has ended.
  void set_rows_total(uint64_t rows_total);
  // A record boundary, possibly beyond the published bytes (not yet flushed). Marks must come
  // in file order; one that does not move forward is ignored.
  void mark(uint64_t byte_offset, uint64_t rows);
  void finish(uint64_t complete_bytes, uint64_t rows_done);
  void fail(std::string text);
  void set_warning(std::string text);
  bool stop_requested() const;
  // Blocks while `used_up(demand)` holds for the readers' demand (marked paused meanwhile),
  // re-evaluating it whenever the demand changes; returns false when a stop was asked for, at
  // once. `used_up` runs under the feed's lock: it must not call the feed or block.
  bool wait_for_demand(const std::function<bool(const FeedDemand&)>& used_up);
  void publish_source_bytes(uint64_t read, uint64_t total);
  // How source_bytes learns the source's cost between publishes: the reader's own read-ahead
  // goes on fetching after the writer's last word (called on the reader's thread).
  void set_source_probe(SourceProbe probe);
  // How space_for_rest learns the free space of `directory` (called on the reader's thread).
  void set_space_probe(FreeSpaceProbe probe, std::string directory);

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
  // Replaces the demand (rows wanted never go down: a lower count is taken as the one before).
  void set_demand(FeedDemand demand);
  FeedDemand demand() const;
  // The source's cost now: the probe's, else the last published (total 0: nothing told).
  SourceBytes source_bytes() const;
  // The space the rows not yet written would need, from the bytes per row so far; absent
  // before any row was written, after the feed ended or without a probe.
  std::optional<SpaceForRest> space_for_rest() const;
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
  FeedDemand demand_;
  FreeSpaceProbe space_probe_;
  SourceProbe source_probe_;
  std::string space_directory_;
};

}  // namespace platform
