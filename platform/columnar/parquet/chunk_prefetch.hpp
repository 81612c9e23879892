// RowGroupPrefetcher: for a file whose reads are round trips (a remote object), fetches the
// column chunks a batch reader needs a whole row group at a time, with one read_ranges call per
// group (which merges, splits and parallelises the requests), and keeps following row groups
// coming on background threads while the reader decodes, so that decoding never waits on the
// link. LocalReadahead, below, is the local file's counterpart.
//
// Read-ahead is sized by bytes, not by a count of groups. Over a distant link a fetch costs a
// round trip before its first byte arrives, so the link runs at full speed only when the bytes
// in flight cover its bandwidth times its round trip: another group is started while the bytes
// in flight stay under `in_flight_bytes` and fewer than `max_fetches` groups are on their way.
// Small groups thus get many fetches at once, large ones few (a large group's own read_ranges
// call already runs on several connections).
//
// Under a ReadSelection a chunk with an OffsetIndex is fetched in part: the bytes before its first
// data page and the pages that hold chosen rows (ChunkPlan), in the same read_ranges call, which
// merges the parts that lie close together.
//
// The first group is fetched alone, so that the first rows wait for their own bytes only.
//
// Memory: the chunks fetched or being fetched and not yet taken stay within `budget_bytes`,
// except that the row group a reader waits for is fetched whatever it holds (a group larger
// than the budget must still be readable), and that a group larger than the budget is read
// ahead when nothing else is held. A chunk taken by a PageReader is moved into it, so
// the budget plus one chunk per column (and one group beyond the budget) bounds what the reader
// holds. Destruction cancels the fetches in flight and waits for the background threads.
//
// Thread safety: take() may be called from several threads (one ColumnReader each).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/page_reader.hpp"
#include "platform/columnar/parquet/row_selection.hpp"
#include "platform/io/file.hpp"

namespace platform::parquet {

// Default bound on the chunk bytes a batch reader holds or has in flight ahead of decoding.
inline constexpr uint64_t kDefaultPrefetchBudget = uint64_t{256} << 20;
// Bytes in flight at once that keep a distant link busy: about its bandwidth times its round
// trip (10 Gbit/s over 50 ms is 62.5 MB). Groups are started until this much is on its way.
inline constexpr uint64_t kDefaultInFlightBytes = uint64_t{64} << 20;
// Row groups fetched at once (and background fetching threads). Each fetch may itself use up to
// remote::kMaxConnections connections, but groups small enough to need many fetches in flight
// take one or two each; more threads would mostly wait on the budget.
inline constexpr int kMaxFetchThreads = 16;
// How far past the row group being decoded a local file's chunks are asked for ahead: a few
// groups of the usual size, enough to hide the disk's latency behind decoding.
inline constexpr uint64_t kLocalReadaheadBytes = uint64_t{16} << 20;
// Row groups asked for past the one entered: a footer of many tiny groups must not make each
// entry cost work (and hints) by the thousand.
inline constexpr int kLocalReadaheadMaxGroups = 64;

// How far ahead a RowGroupPrefetcher reads.
struct PrefetchLimits {
  uint64_t budget_bytes = kDefaultPrefetchBudget;    // held and in flight
  uint64_t in_flight_bytes = kDefaultInFlightBytes;  // in flight before another group starts
  int max_fetches = kMaxFetchThreads;                // groups in flight at once
};

class RowGroupPrefetcher final : public ChunkSource {
 public:
  // `columns`: the leaf columns the reader decodes; `group_rows`: rows of each row group
  // (groups without rows are never read).
  RowGroupPrefetcher(std::shared_ptr<const RandomAccessFile> file, const FileMetaData& md,
                     std::vector<int> columns, std::vector<int64_t> group_rows,
                     uint64_t footer_start, PrefetchLimits limits = {},
                     std::shared_ptr<const ReadSelection> selection = nullptr);
  // Stops fetching (in-flight fetches are cancelled) and waits for the background threads.
  ~RowGroupPrefetcher() override;
  RowGroupPrefetcher(const RowGroupPrefetcher&) = delete;
  RowGroupPrefetcher& operator=(const RowGroupPrefetcher&) = delete;

  using ChunkSource::take;
  Status take(int group, int column, std::span<const ByteRange> ranges,
              std::vector<uint8_t>& out) override;

 private:
  struct Group {
    bool ready = false;
    std::optional<Error> error;
    std::map<int, std::vector<uint8_t>> chunks;  // by leaf column
    std::map<int, std::vector<ByteRange>> ranges;
  };

  void run();
  // The chunks of `group` the reader will take: (column, the parts of its chunk) pairs.
  std::vector<std::pair<int, std::vector<ByteRange>>> plan(int group) const;
  uint64_t bytes_of(int group) const;
  // Whether a background thread may start fetching next_fetch_ now. REQUIRES: mu_ held.
  bool may_start() const;

  std::shared_ptr<const RandomAccessFile> file_;
  const FileMetaData& md_;
  std::vector<int> columns_;
  std::vector<int64_t> group_rows_;
  uint64_t footer_start_;
  PrefetchLimits limits_;
  std::shared_ptr<const ReadSelection> selection_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Group> groups_;  // fetched or being fetched, not yet fully taken
  int wanted_ = -1;              // the highest group a column has asked for
  int next_fetch_ = 0;           // the next group a background thread fetches
  uint64_t buffered_ = 0;        // bytes of chunks fetched and not yet taken
  uint64_t in_flight_ = 0;       // bytes of the groups being fetched
  int fetching_ = 0;             // groups being fetched
  bool first_done_ = false;      // a fetch has ended (read-ahead starts after the first)
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

// LocalReadahead: for a local file, the chunk source that reads each chunk itself (with pread,
// into the reader's own buffer, from the reader's own thread, so the columns still read in
// parallel) and, when a reader first enters a row group, asks the system to read the following
// groups' chunks from the disk in the background (RandomAccessFile::will_need), up to
// `ahead_bytes` and kLocalReadaheadMaxGroups past the group entered. Decoding then finds them
// in the page cache instead of waiting on the disk while the output is written. What is asked
// ahead is held by the page cache, not by the process.
//
// Thread safety: take() may be called from several threads (one ColumnReader each).
class LocalReadahead final : public ChunkSource {
 public:
  LocalReadahead(std::shared_ptr<const RandomAccessFile> file, const FileMetaData& md,
                 std::vector<int> columns, std::vector<int64_t> group_rows, uint64_t footer_start,
                 uint64_t ahead_bytes = kLocalReadaheadBytes,
                 std::shared_ptr<const ReadSelection> selection = nullptr);

  using ChunkSource::take;
  Status take(int group, int column, std::span<const ByteRange> ranges,
              std::vector<uint8_t>& out) override;

 private:
  std::vector<ByteRange> plan(int group) const;
  uint64_t bytes_of(int group) const;

  std::shared_ptr<const RandomAccessFile> file_;
  const FileMetaData& md_;
  std::vector<int> columns_;
  std::vector<int64_t> group_rows_;
  uint64_t footer_start_;
  uint64_t ahead_bytes_;
  std::shared_ptr<const ReadSelection> selection_;

  std::mutex mu_;
  int entered_ = -1;           // the highest group a reader has entered
  int advised_ = 0;            // groups before this one have been asked for
  uint64_t window_bytes_ = 0;  // bytes of the groups asked for past the one entered
};

}  // namespace platform::parquet
