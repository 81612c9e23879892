// Row-group-at-a-time chunk fetching with read-ahead bounded by bytes, and the local file's
// read-ahead by hints to the system (see chunk_prefetch.hpp).
#include "platform/columnar/parquet/chunk_prefetch.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <string>

namespace platform::parquet {

namespace {

// The byte ranges of each column chunk of `group` that the reader decodes (by leaf column): the
// whole chunk, or the parts a selection reads; none for a group without rows. A chunk outside
// the data part is left to its PageReader to report, which never asks for it.
std::vector<std::pair<int, std::vector<ByteRange>>> chunk_ranges(
    const FileMetaData& md, const std::vector<int>& columns, const std::vector<int64_t>& group_rows,
    uint64_t footer_start, int group, const ReadSelection* selection) {
  std::vector<std::pair<int, std::vector<ByteRange>>> out;
  const auto g = static_cast<size_t>(group);
  if (g >= group_rows.size() || g >= md.row_groups.size() || group_rows[g] == 0) return out;
  const RowGroup& rg = md.row_groups[g];
  for (int c : columns) {
    if (c < 0 || static_cast<size_t>(c) >= rg.columns.size()) continue;
    const ColumnChunk& cc = rg.columns[static_cast<size_t>(c)];
    if (!cc.meta_data) continue;
    auto r = chunk_range(*cc.meta_data, footer_start);
    if (!r) continue;
    std::optional<ChunkPlan> plan;
    if (selection) plan = selection->plan(*cc.meta_data, group, c);
    out.emplace_back(c, plan ? plan->ranges() : std::vector<ByteRange>{*r});
  }
  return out;
}

}  // namespace

RowGroupPrefetcher::RowGroupPrefetcher(std::shared_ptr<const RandomAccessFile> file,
                                       const FileMetaData& md, std::vector<int> columns,
                                       std::vector<int64_t> group_rows, uint64_t footer_start,
                                       PrefetchLimits limits,
                                       std::shared_ptr<const ReadSelection> selection)
    : file_(std::move(file)),
      md_(md),
      columns_(std::move(columns)),
      group_rows_(std::move(group_rows)),
      footer_start_(footer_start),
      limits_(limits),
      selection_(std::move(selection)) {
  limits_.max_fetches = std::clamp(limits_.max_fetches, 1, kMaxFetchThreads);
  // One thread per fetch that may run at once; a file of few groups needs no more than those.
  const size_t threads = std::min<size_t>(static_cast<size_t>(limits_.max_fetches),
                                          std::max<size_t>(group_rows_.size(), 1));
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

RowGroupPrefetcher::~RowGroupPrefetcher() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& w : workers_) w.join();
}

std::vector<std::pair<int, std::vector<ByteRange>>> RowGroupPrefetcher::plan(int group) const {
  return chunk_ranges(md_, columns_, group_rows_, footer_start_, group, selection_.get());
}

uint64_t RowGroupPrefetcher::bytes_of(int group) const {
  uint64_t total = 0;
  for (const auto& [c, parts] : plan(group))
    for (const ByteRange& r : parts) total += r.length;
  return total;
}

bool RowGroupPrefetcher::may_start() const {
  // A group a reader waits for is fetched whatever it holds: a group must be fetchable however
  // large, and a reader must never wait for a fetch the limits hold back.
  if (next_fetch_ <= wanted_) return true;
  // The first group comes alone: it is what the first screen waits for, and groups fetched
  // beside it would share its bandwidth.
  if (next_fetch_ > 0 && !first_done_) return false;
  if (fetching_ >= limits_.max_fetches) return false;
  // Enough is on its way to keep the link busy: another fetch would only add to what is held.
  if (fetching_ > 0 && in_flight_ >= limits_.in_flight_bytes) return false;
  const uint64_t held = buffered_ + in_flight_;
  return held == 0 || held + bytes_of(next_fetch_) <= limits_.budget_bytes;
}

void RowGroupPrefetcher::run() {
  const int groups = static_cast<int>(group_rows_.size());
  while (true) {
    int g;
    std::vector<std::pair<int, std::vector<ByteRange>>> want;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return stop_ || next_fetch_ >= groups || may_start(); });
      if (stop_ || next_fetch_ >= groups) return;
      g = next_fetch_++;
      ++fetching_;
      want = plan(g);
      Group& entry = groups_[g];
      for (const auto& [c, parts] : want) {
        entry.ranges[c] = parts;
        for (const ByteRange& r : parts) in_flight_ += r.length;
      }
    }
    std::map<int, std::vector<uint8_t>> chunks;
    std::optional<Error> error;
    try {
      std::vector<ByteRange> ranges;
      std::vector<std::span<uint8_t>> outs;
      for (const auto& [c, parts] : want) {
        uint64_t total = 0;
        for (const ByteRange& r : parts) total += r.length;
        chunks[c].resize(static_cast<size_t>(total));
      }
      // A chunk's parts land end to end in its buffer, as its PageReader lays them out.
      for (const auto& [c, parts] : want) {
        uint8_t* at = chunks[c].data();
        for (const ByteRange& r : parts) {
          ranges.push_back(r);
          outs.emplace_back(at, static_cast<size_t>(r.length));
          at += r.length;
        }
      }
      if (auto s = file_->read_ranges(ranges, outs, &stop_); !s) error = s.error();
    } catch (const std::bad_alloc&) {
      error = Error::io("cannot allocate " + std::to_string(bytes_of(g)) +
                        " bytes for the column chunks of row group " + std::to_string(g));
    } catch (const std::exception& e) {
      error = Error::io(std::string("fetching row group failed: ") + e.what());
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& [c, parts] : want)
        for (const ByteRange& r : parts) in_flight_ -= r.length;
      --fetching_;
      first_done_ = true;
      Group& entry = groups_[g];
      entry.ready = true;
      if (error) {
        entry.error = std::move(error);
      } else {
        for (auto& [c, buf] : chunks) buffered_ += buf.size();
        entry.chunks = std::move(chunks);
      }
    }
    cv_.notify_all();
  }
}

Status RowGroupPrefetcher::take(int group, int column, std::span<const ByteRange> ranges,
                                std::vector<uint8_t>& out) {
  std::unique_lock<std::mutex> lock(mu_);
  if (group > wanted_) {
    wanted_ = group;
    cv_.notify_all();
  }
  // A group before the next fetch that is not in the map was fetched and fully taken: this
  // column asks for its chunk twice, which the reader never does.
  if (group < next_fetch_ && groups_.find(group) == groups_.end())
    return Error::invalid_argument("row group " + std::to_string(group) + " was already read");
  cv_.wait(lock, [&] {
    auto it = groups_.find(group);
    return stop_ || (it != groups_.end() && it->second.ready);
  });
  if (stop_) return Error::io("reading was cancelled");
  Group& entry = groups_[group];
  if (entry.error) return *entry.error;
  auto it = entry.chunks.find(column);
  auto r = entry.ranges.find(column);
  const auto same = [&](const std::vector<ByteRange>& fetched) {
    return std::equal(fetched.begin(), fetched.end(), ranges.begin(), ranges.end(),
                      [](const ByteRange& a, const ByteRange& b) {
                        return a.offset == b.offset && a.length == b.length;
                      });
  };
  if (it == entry.chunks.end() || r == entry.ranges.end() || !same(r->second))
    return Error::invalid_argument("column " + std::to_string(column) + " of row group " +
                                   std::to_string(group) + " was not fetched");
  out = std::move(it->second);
  buffered_ -= out.size();
  entry.chunks.erase(it);
  entry.ranges.erase(r);
  if (entry.chunks.empty()) groups_.erase(group);
  lock.unlock();
  cv_.notify_all();
  return {};
}

LocalReadahead::LocalReadahead(std::shared_ptr<const RandomAccessFile> file, const FileMetaData& md,
                               std::vector<int> columns, std::vector<int64_t> group_rows,
                               uint64_t footer_start, uint64_t ahead_bytes,
                               std::shared_ptr<const ReadSelection> selection)
    : file_(std::move(file)),
      md_(md),
      columns_(std::move(columns)),
      group_rows_(std::move(group_rows)),
      footer_start_(footer_start),
      ahead_bytes_(ahead_bytes),
      selection_(std::move(selection)) {}

std::vector<ByteRange> LocalReadahead::plan(int group) const {
  std::vector<ByteRange> out;
  for (const auto& [c, parts] :
       chunk_ranges(md_, columns_, group_rows_, footer_start_, group, selection_.get()))
    out.insert(out.end(), parts.begin(), parts.end());
  return out;
}

uint64_t LocalReadahead::bytes_of(int group) const {
  uint64_t total = 0;
  for (const ByteRange& r : plan(group)) total += r.length;
  return total;
}

Status LocalReadahead::take(int group, int column, std::span<const ByteRange> ranges,
                            std::vector<uint8_t>& out) {
  (void)column;
  std::vector<ByteRange> ahead;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (group > entered_) {
      // The groups passed over are no longer ahead: each is counted out once, so the work is
      // linear in the groups however they are entered.
      for (int h = entered_ + 1; h <= group && h < advised_; ++h) window_bytes_ -= bytes_of(h);
      if (advised_ <= group) {
        advised_ = group + 1;
        window_bytes_ = 0;
      }
      entered_ = group;
      const int groups = static_cast<int>(group_rows_.size());
      for (; advised_ < groups && advised_ - group <= kLocalReadaheadMaxGroups; ++advised_) {
        const std::vector<ByteRange> next = plan(advised_);
        uint64_t more = 0;
        for (const ByteRange& r : next) more += r.length;
        if (window_bytes_ + more > ahead_bytes_) break;
        window_bytes_ += more;
        for (const ByteRange& r : next) {
          // Chunks end to end (the usual layout, each range overlapping the next by its
          // overrun allowance) make one hint.
          ByteRange* last = ahead.empty() ? nullptr : &ahead.back();
          if (last && r.offset >= last->offset && r.offset <= last->offset + last->length)
            last->length = std::max(last->length, r.offset + r.length - last->offset);
          else
            ahead.push_back(r);
        }
      }
    }
  }
  if (!ahead.empty()) file_->will_need(ahead);
  uint64_t total = 0;
  for (const ByteRange& r : ranges) total += r.length;
  // Without clear(): a shrinking or equal resize writes nothing; the reads fill every byte.
  out.resize(static_cast<size_t>(total));
  size_t at = 0;
  for (size_t i = 0; i < ranges.size();) {
    // Neighbouring parts are read with one call.
    size_t j = i + 1;
    uint64_t length = ranges[i].length;
    while (j < ranges.size() && ranges[j].offset == ranges[i].offset + length)
      length += ranges[j++].length;
    if (auto s = file_->read_at(ranges[i].offset,
                                std::span<uint8_t>(out.data() + at, static_cast<size_t>(length)));
        !s)
      return s;
    at += static_cast<size_t>(length);
    i = j;
  }
  return {};
}

}  // namespace platform::parquet
