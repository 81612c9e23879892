// RowGroupPrefetcher: fetches the column chunks a batch reader needs a whole row group at a
// time, with one read_ranges call per group (which, for a remote object, merges, splits and
// parallelises the requests), and keeps following row groups coming on background threads while
// the reader decodes, so that decoding never waits on the link or the disk.
//
// Read-ahead is sized by bytes, not by a count of groups. Over a distant link a fetch costs a
// round trip before its first byte arrives, so the link runs at full speed only when the bytes
// in flight cover its bandwidth times its round trip: another group is started while the bytes
// in flight stay under `in_flight_bytes` and fewer than `max_fetches` groups are on their way.
// Small groups thus get many fetches at once, large ones few (a large group's own read_ranges
// call already runs on several connections). A local file gets one fetch at a time (a disk
// reads best in order) and a smaller budget (local_prefetch_limits).
//
// The first group is fetched alone, so that the first rows wait for their own bytes only.
//
// Memory: the chunks fetched or being fetched and not yet taken stay within `budget_bytes`,
// except that the row group a reader waits for is fetched whatever it holds (a group larger
// than the budget must still be readable), and that over a link a group larger than the budget
// is read ahead when nothing else is held. A chunk taken by a PageReader is moved into it, so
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
// Read-ahead of a local file: the disk is read in order by one thread, and a few row groups
// ahead are enough to hide its latency, so the memory held is kept well below a remote file's.
inline constexpr uint64_t kLocalPrefetchBudget = uint64_t{32} << 20;

// How far ahead a RowGroupPrefetcher reads.
struct PrefetchLimits {
  uint64_t budget_bytes = kDefaultPrefetchBudget;    // held and in flight
  uint64_t in_flight_bytes = kDefaultInFlightBytes;  // in flight before another group starts
  int max_fetches = kMaxFetchThreads;                // groups in flight at once
  // Whether a group larger than the budget is read ahead when nothing else is held: worth it
  // where waiting costs a round trip; a disk read is not worth twice the memory.
  bool ahead_beyond_budget = true;
};

// A remote file's limits: the defaults above.
PrefetchLimits remote_prefetch_limits();
// A local file's: one group read at a time, up to kLocalPrefetchBudget ahead and never a group
// beyond it.
PrefetchLimits local_prefetch_limits();

class RowGroupPrefetcher final : public ChunkSource {
 public:
  // `columns`: the leaf columns the reader decodes; `group_rows`: rows of each row group
  // (groups without rows are never read).
  RowGroupPrefetcher(std::shared_ptr<const RandomAccessFile> file, const FileMetaData& md,
                     std::vector<int> columns, std::vector<int64_t> group_rows,
                     uint64_t footer_start, PrefetchLimits limits = remote_prefetch_limits());
  // Stops fetching (in-flight fetches are cancelled) and waits for the background threads.
  ~RowGroupPrefetcher() override;
  RowGroupPrefetcher(const RowGroupPrefetcher&) = delete;
  RowGroupPrefetcher& operator=(const RowGroupPrefetcher&) = delete;

  Status take(int group, int column, ByteRange range, std::vector<uint8_t>& out) override;

 private:
  struct Group {
    bool ready = false;
    std::optional<Error> error;
    std::map<int, std::vector<uint8_t>> chunks;  // by leaf column
    std::map<int, ByteRange> ranges;
  };

  void run();
  // The chunks of `group` the reader will take: (column, range) pairs.
  std::vector<std::pair<int, ByteRange>> plan(int group) const;
  uint64_t bytes_of(int group) const;
  // Whether a background thread may start fetching next_fetch_ now. REQUIRES: mu_ held.
  bool may_start() const;

  std::shared_ptr<const RandomAccessFile> file_;
  const FileMetaData& md_;
  std::vector<int> columns_;
  std::vector<int64_t> group_rows_;
  uint64_t footer_start_;
  PrefetchLimits limits_;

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

}  // namespace platform::parquet
