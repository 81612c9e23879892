// RowGroupPrefetcher: for a file whose reads are round trips (a remote object), fetches the
// column chunks a batch reader needs a whole row group at a time, with one read_ranges call
// (which merges, splits and parallelises the requests), and keeps up to `readahead` following
// row groups in flight at once, each on its own background thread: fetched one after another,
// every row group would cost a full round trip before the next one starts, and over a distant
// link the round trips, not the bandwidth, would bound the speed. The first group is fetched
// alone, so that the first rows wait for their own bytes only.
//
// Memory: the chunks fetched or being fetched and not yet taken stay within `budget_bytes`,
// except that the row group a reader waits for is fetched whatever it holds (a group larger
// than the budget must still be readable). A chunk taken by a PageReader is moved into it, so
// the budget plus one chunk per column (and one group beyond the budget) bounds what the reader
// holds.
//
// Thread safety: take() may be called from several threads (one ColumnReader each).
#pragma once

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

// Default bound on the chunk bytes a batch reader holds ahead of decoding.
inline constexpr uint64_t kDefaultPrefetchBudget = uint64_t{256} << 20;
// Row groups fetched ahead of the one being decoded (and background fetching threads, plus one).
inline constexpr int kDefaultReadahead = 3;

class RowGroupPrefetcher final : public ChunkSource {
 public:
  // `columns`: the leaf columns the reader decodes; `group_rows`: rows of each row group
  // (groups without rows are never read).
  RowGroupPrefetcher(std::shared_ptr<const RandomAccessFile> file, const FileMetaData& md,
                     std::vector<int> columns, std::vector<int64_t> group_rows,
                     uint64_t footer_start, uint64_t budget_bytes = kDefaultPrefetchBudget,
                     int readahead = kDefaultReadahead);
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

  std::shared_ptr<const RandomAccessFile> file_;
  const FileMetaData& md_;
  std::vector<int> columns_;
  std::vector<int64_t> group_rows_;
  uint64_t footer_start_;
  uint64_t budget_;
  int readahead_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Group> groups_;  // fetched or being fetched, not yet fully taken
  int wanted_ = -1;              // the highest group a column has asked for
  int next_fetch_ = 0;           // the next group the background thread fetches
  uint64_t buffered_ = 0;        // bytes of chunks fetched and not yet taken
  uint64_t in_flight_ = 0;       // bytes of the groups being fetched
  bool first_done_ = false;      // a fetch has ended (read-ahead starts after the first)
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace platform::parquet
