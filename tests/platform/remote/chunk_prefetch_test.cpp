// RowGroupPrefetcher over a file that says it is remote: one read_ranges call per row group
// holding all of its chunks, read-ahead sized by the bytes in flight and bounded by the bytes
// held; LocalReadahead asking the system for the following groups of a local file, within its
// bytes ahead; and a footer larger than the first request's suffix costing exactly one more
// request.
#include "platform/columnar/parquet/chunk_prefetch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/columnar/parquet/footer.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/remote/remote_file.hpp"
#include "tests/eventually.hpp"
#include "tests/platform/remote/http_server_helper.hpp"

namespace platform::parquet {
namespace {

const std::string kFile =
    std::string(GRIDPEEK_SOURCE_DIR) + "/tests/fixtures/row_groups_pages.parquet";

// A file that reports itself remote (or local) and records each read_ranges call and each
// will_need hint. After
// allow(n), calls from the n-th on (counting from 0) wait, as on a slow link, until allow() lets
// them pass or the caller cancels, so that the calls in flight at once can be counted. Its
// bytes are a local file's, or a pattern made from each byte's offset.
class RecordingFile final : public RandomAccessFile {
 public:
  explicit RecordingFile(std::shared_ptr<LocalFile> f, bool remote = true)
      : RandomAccessFile(f->size(), f->path()), file_(std::move(f)), remote_(remote) {}
  RecordingFile(uint64_t size, bool remote) : RandomAccessFile(size, "pattern"), remote_(remote) {}
  static uint8_t pattern(uint64_t offset) { return static_cast<uint8_t>(offset * 131 + 7); }
  Status read_at(uint64_t offset, std::span<uint8_t> out) const override {
    if (file_) return file_->read_at(offset, out);
    if (auto s = check_range(offset, out.size()); !s) return s;
    for (size_t i = 0; i < out.size(); ++i) out[i] = pattern(offset + i);
    return {};
  }
  Status read_ranges(std::span<const ByteRange> ranges, std::span<const std::span<uint8_t>> outs,
                     const std::atomic<bool>* cancel) const override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      const size_t index = calls_.size();
      calls_.emplace_back(ranges.begin(), ranges.end());
      ++in_flight_;
      max_in_flight_ = std::max(max_in_flight_, in_flight_);
      // The canceller does not know this condition variable: look at its flag now and then.
      while (index >= allowed_ && !(cancel && cancel->load()))
        cv_.wait_for(lock, std::chrono::milliseconds(10));
      --in_flight_;
    }
    return RandomAccessFile::read_ranges(ranges, outs, cancel);
  }
  void will_need(std::span<const ByteRange> ranges) const override {
    std::lock_guard<std::mutex> lock(mu_);
    advised_.insert(advised_.end(), ranges.begin(), ranges.end());
  }
  bool remote() const override { return remote_; }
  std::vector<std::vector<ByteRange>> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  void allow(size_t calls) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      allowed_ = calls;
    }
    cv_.notify_all();
  }
  int in_flight() const {
    std::lock_guard<std::mutex> lock(mu_);
    return in_flight_;
  }
  std::vector<ByteRange> advised() const {
    std::lock_guard<std::mutex> lock(mu_);
    return advised_;
  }
  int max_in_flight() const {
    std::lock_guard<std::mutex> lock(mu_);
    return max_in_flight_;
  }

 private:
  std::shared_ptr<LocalFile> file_;
  bool remote_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::vector<ByteRange>> calls_;
  mutable std::vector<ByteRange> advised_;  // will_need hints, in order
  mutable int in_flight_ = 0;
  mutable int max_in_flight_ = 0;
  size_t allowed_ = SIZE_MAX;
};

struct Opened {
  std::shared_ptr<RecordingFile> file;
  FileMetaData md;
  uint64_t footer_start = 0;
  std::vector<int> columns;
  std::vector<int64_t> rows;
};

Opened open_recording() {
  Opened o;
  auto local = LocalFile::open(kFile);
  EXPECT_TRUE(local);
  o.file = std::make_shared<RecordingFile>(*local);
  auto md = read_footer(*o.file, &o.footer_start);
  EXPECT_TRUE(md);
  o.md = std::move(*md);
  for (size_t c = 0; c < o.md.row_groups[0].columns.size(); ++c)
    o.columns.push_back(static_cast<int>(c));
  for (const auto& g : o.md.row_groups) o.rows.push_back(g.num_rows);
  return o;
}

uint64_t group_bytes(const Opened& o, int group) {
  uint64_t total = 0;
  for (int c : o.columns) {
    auto r = chunk_range(*o.md.row_groups[static_cast<size_t>(group)]
                              .columns[static_cast<size_t>(c)]
                              .meta_data,
                         o.footer_start);
    EXPECT_TRUE(r);
    if (r) total += r->length;
  }
  return total;
}

TEST(RowGroupPrefetcher, FetchesEachRowGroupInOneCallAndReadsAheadAsFarAsAllowed) {
  Opened o = open_recording();
  ASSERT_GE(o.rows.size(), 4u);
  // Room for two groups beyond the first: the read-ahead stops at the budget, not at the end.
  const uint64_t budget = group_bytes(o, 1) + group_bytes(o, 2);
  RowGroupPrefetcher p(o.file, o.md, o.columns, o.rows, o.footer_start, {budget, budget, 2});
  std::vector<uint8_t> chunk;
  for (int c : o.columns) {
    auto r = chunk_range(*o.md.row_groups[0].columns[static_cast<size_t>(c)].meta_data,
                         o.footer_start);
    ASSERT_TRUE(r);
    ASSERT_TRUE(p.take(0, c, *r, chunk));
    std::vector<uint8_t> direct(r->length);
    ASSERT_TRUE(o.file->read_at(r->offset, direct));
    EXPECT_EQ(chunk, direct);
  }
  // Group 0 and two groups ahead, each asked for with all its chunks at once; no further.
  EXPECT_TRUE(testing_wait::eventually([&] { return o.file->calls().size() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto calls = o.file->calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_EQ(call.size(), o.columns.size());
  // Taking a chunk twice is refused rather than answered with other bytes.
  auto r0 = chunk_range(*o.md.row_groups[0].columns[0].meta_data, o.footer_start);
  EXPECT_FALSE(p.take(0, 0, *r0, chunk));
}

TEST(RowGroupPrefetcher, ByteBudgetHoldsReadAheadToOneGroup) {
  Opened o = open_recording();
  RowGroupPrefetcher p(o.file, o.md, o.columns, o.rows, o.footer_start, {1, 1, 3});
  std::vector<uint8_t> chunk;
  auto r = chunk_range(*o.md.row_groups[0].columns[0].meta_data, o.footer_start);
  ASSERT_TRUE(p.take(0, 0, *r, chunk));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Group 0's other chunks are still held: nothing more fits the budget.
  EXPECT_EQ(o.file->calls().size(), 1u);
}

void take_group(RowGroupPrefetcher& p, const Opened& o, int g) {
  std::vector<uint8_t> chunk;
  for (int c : o.columns) {
    auto r = chunk_range(
        *o.md.row_groups[static_cast<size_t>(g)].columns[static_cast<size_t>(c)].meta_data,
        o.footer_start);
    ASSERT_TRUE(r);
    ASSERT_TRUE(p.take(g, c, *r, chunk)) << "group " << g << " column " << c;
    std::vector<uint8_t> direct(r->length);
    ASSERT_TRUE(o.file->read_at(r->offset, direct));
    EXPECT_EQ(chunk, direct) << "group " << g << " column " << c;
  }
}

// Over a link where each fetch is a round trip, the groups of the read-ahead window are fetched
// at the same time, not one after another; each group's bytes still reach its own reader. The
// first group is fetched alone, so that the first rows do not share its bandwidth.
TEST(RowGroupPrefetcher, FetchesTheFirstGroupAloneThenTheReadAheadGroupsConcurrently) {
  Opened o = open_recording();
  ASSERT_GE(o.rows.size(), 4u);
  o.file->allow(0);
  RowGroupPrefetcher p(o.file, o.md, o.columns, o.rows, o.footer_start,
                       {kDefaultPrefetchBudget, kDefaultInFlightBytes, 2});
  EXPECT_TRUE(testing_wait::eventually([&] { return o.file->in_flight() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(o.file->calls().size(), 1u);
  // Group 0 arrives and is taken: groups 1 and 2 are then asked for together.
  o.file->allow(1);
  take_group(p, o, 0);
  EXPECT_TRUE(testing_wait::eventually([&] { return o.file->in_flight() == 2; }))
      << "in flight at once: " << o.file->in_flight();
  o.file->allow(SIZE_MAX);
  for (int g = 1; g < static_cast<int>(o.rows.size()); ++g) take_group(p, o, g);
}

// Bytes being fetched count against the budget like bytes held: with room for one group, a
// second is not started while the first is still on its way.
TEST(RowGroupPrefetcher, GroupsInFlightCountAgainstTheBudget) {
  Opened o = open_recording();
  ASSERT_GE(o.rows.size(), 3u);
  const uint64_t budget = group_bytes(o, 1) + group_bytes(o, 2) - 1;
  ASSERT_GE(budget, group_bytes(o, 0));
  o.file->allow(1);
  RowGroupPrefetcher p(o.file, o.md, o.columns, o.rows, o.footer_start, {budget, budget, 3});
  take_group(p, o, 0);
  // Group 1 is on its way and held there; group 2 would not fit beside it.
  EXPECT_TRUE(testing_wait::eventually([&] { return o.file->in_flight() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(o.file->calls().size(), 2u);
  o.file->allow(SIZE_MAX);
  // Group 2 is fetched once a reader asks for it, whatever the budget.
  take_group(p, o, 1);
  take_group(p, o, 2);
}

// Row groups of two equal chunks laid end to end after the leading magic, over a patterned file
// of exactly that size: the layout of a file of many groups, without writing one.
struct Layout {
  std::shared_ptr<RecordingFile> file;
  FileMetaData md;
  uint64_t footer_start = 0;
  std::vector<int> columns{0, 1};
  std::vector<int64_t> rows;
};

Layout make_layout(int groups, int64_t chunk_bytes, bool remote) {
  Layout l;
  int64_t offset = 4;
  for (int g = 0; g < groups; ++g) {
    RowGroup rg;
    rg.num_rows = 10;
    for (int c = 0; c < 2; ++c) {
      ColumnChunk cc;
      cc.meta_data.emplace();
      cc.meta_data->num_values = 10;
      cc.meta_data->data_page_offset = offset;
      cc.meta_data->total_compressed_size = chunk_bytes;
      offset += chunk_bytes;
      rg.columns.push_back(std::move(cc));
    }
    l.md.row_groups.push_back(std::move(rg));
    l.rows.push_back(10);
  }
  l.footer_start = static_cast<uint64_t>(offset);
  l.file = std::make_shared<RecordingFile>(l.footer_start, remote);
  return l;
}

uint64_t layout_group_bytes(const Layout& l, int g) {
  uint64_t total = 0;
  for (const auto& cc : l.md.row_groups[static_cast<size_t>(g)].columns)
    total += chunk_range(*cc.meta_data, l.footer_start)->length;
  return total;
}

void take_layout_group(RowGroupPrefetcher& p, const Layout& l, int g) {
  std::vector<uint8_t> chunk;
  for (int c : l.columns) {
    const auto& meta = *l.md.row_groups[static_cast<size_t>(g)].columns[static_cast<size_t>(c)]
                            .meta_data;
    auto r = chunk_range(meta, l.footer_start);
    ASSERT_TRUE(r);
    ASSERT_TRUE(p.take(g, c, *r, chunk)) << "group " << g << " column " << c;
    ASSERT_EQ(chunk.size(), r->length);
    size_t wrong = 0;
    for (size_t i = 0; i < chunk.size(); ++i)
      wrong += chunk[i] != RecordingFile::pattern(r->offset + i);
    EXPECT_EQ(wrong, 0u) << "group " << g << " column " << c;
  }
}

// How far ahead the prefetcher reads once group 0 is taken: how many groups it has on their way
// at once while the link holds every answer back, and how many it has fetched ahead (held, not
// yet taken) once the answers come. Every group's bytes still reach their reader.
struct ReadaheadCase {
  const char* name;
  int groups;
  int64_t chunk_bytes;
  PrefetchLimits limits;
  int in_flight;  // groups fetched at once after the first
  int ahead;      // groups held once fetched, beside none taken
};

TEST(RowGroupPrefetcher, ReadsAheadByTheBytesInFlightAndHeld) {
  constexpr int64_t kSmall = 32 << 10;
  constexpr int64_t kBig = 80 << 10;     // a group of two is 160 KiB and a little
  constexpr uint64_t kMiB = 1 << 20;
  const ReadaheadCase cases[] = {
      // Small groups on a distant link: as many at once as there are fetch threads, and every
      // group ahead, since all of them fit the budget.
      {"small groups", 40, kSmall, PrefetchLimits{}, kMaxFetchThreads, 39},
      // Big groups: two cover the bytes wanted in flight; six fit the budget held.
      {"big groups", 20, kBig, {kMiB, kMiB / 4, kMaxFetchThreads}, 2, 6},
      // A group larger than the budget is read ahead only when nothing else is held, one at a
      // time.
      {"groups above the budget", 6, kBig, {100 << 10, 100 << 10, kMaxFetchThreads}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l = make_layout(c.groups, c.chunk_bytes, /*remote=*/true);
    l.file->allow(1);
    RowGroupPrefetcher p(l.file, l.md, l.columns, l.rows, l.footer_start, c.limits);
    take_layout_group(p, l, 0);
    EXPECT_TRUE(testing_wait::eventually([&] { return l.file->in_flight() == c.in_flight; }))
        << "in flight at once: " << l.file->in_flight();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(l.file->calls().size(), static_cast<size_t>(1 + c.in_flight));
    l.file->allow(SIZE_MAX);
    EXPECT_TRUE(testing_wait::eventually(
        [&] { return l.file->calls().size() == static_cast<size_t>(1 + c.ahead); }))
        << "calls: " << l.file->calls().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto calls = l.file->calls();
    EXPECT_EQ(calls.size(), static_cast<size_t>(1 + c.ahead));
    EXPECT_EQ(l.file->max_in_flight(), std::max(1, c.in_flight));  // group 0 came alone
    // What is held ahead stays within the budget, unless it is one group alone.
    uint64_t held = 0;
    for (int g = 1; g <= c.ahead; ++g) held += layout_group_bytes(l, g);
    if (c.ahead > 1) {
      EXPECT_LE(held, c.limits.budget_bytes);
    }
    for (const auto& call : calls) EXPECT_EQ(call.size(), l.columns.size());
    for (int g = 1; g < c.groups; ++g) take_layout_group(p, l, g);
    EXPECT_EQ(l.file->calls().size(), static_cast<size_t>(c.groups));
  }
}

// The bytes a list of ranges covers, as sorted disjoint [begin, end) intervals.
std::vector<std::pair<uint64_t, uint64_t>> covered(std::vector<ByteRange> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const ByteRange& r : ranges) {
    if (!out.empty() && r.offset <= out.back().second)
      out.back().second = std::max(out.back().second, r.offset + r.length);
    else
      out.emplace_back(r.offset, r.offset + r.length);
  }
  return out;
}

// LocalReadahead: entering a row group asks for the chunks of the following groups as far as
// the bytes and groups ahead allow, each byte at most once; the chunks are read in place.
struct LocalCase {
  const char* name;
  int groups;
  int64_t chunk_bytes;
  uint64_t ahead_bytes;
  int after_first;   // groups asked for ahead once group 0 is entered: 1 .. after_first
  int after_second;  // and once group 1 is
};

TEST(LocalReadahead, AsksForTheFollowingGroupsWithinTheBytesAhead) {
  constexpr int64_t kSmall = 32 << 10;  // a group of two is 64 KiB and a little
  const LocalCase cases[] = {
      {"small groups", 20, kSmall, 256 << 10, 3, 4},
      {"the whole file within the default", 20, kSmall, kLocalReadaheadBytes, 19, 19},
      {"more groups than are asked for at once", 100, 1024, kLocalReadaheadBytes,
       kLocalReadaheadMaxGroups, kLocalReadaheadMaxGroups + 1},
      {"groups above the bytes ahead", 6, 80 << 10, 100 << 10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l = make_layout(c.groups, c.chunk_bytes, /*remote=*/false);
    LocalReadahead ra(l.file, l.md, l.columns, l.rows, l.footer_start, c.ahead_bytes);
    auto chunks_of = [&](int from, int through) {
      std::vector<ByteRange> out;
      for (int g = from; g <= through; ++g)
        for (const auto& cc : l.md.row_groups[static_cast<size_t>(g)].columns)
          out.push_back(*chunk_range(*cc.meta_data, l.footer_start));
      return out;
    };
    std::vector<uint8_t> chunk;
    for (int g = 0; g < c.groups; ++g) {
      for (int col : l.columns) {
        const auto& meta =
            *l.md.row_groups[static_cast<size_t>(g)].columns[static_cast<size_t>(col)].meta_data;
        auto r = chunk_range(meta, l.footer_start);
        ASSERT_TRUE(ra.take(g, col, *r, chunk));
        ASSERT_EQ(chunk.size(), r->length);
        EXPECT_EQ(chunk.front(), RecordingFile::pattern(r->offset));
        EXPECT_EQ(chunk.back(), RecordingFile::pattern(r->offset + r->length - 1));
      }
      if (g < 2) {
        const int through = g == 0 ? c.after_first : c.after_second;
        EXPECT_EQ(covered(l.file->advised()), covered(chunks_of(1, through))) << "group " << g;
      }
    }
    // What was asked ahead of group 1 fits the bytes ahead.
    uint64_t ahead = 0;
    for (int g = 2; g <= c.after_second; ++g) ahead += layout_group_bytes(l, g);
    EXPECT_LE(ahead, c.ahead_bytes);
    // Every later group that fits was asked for, none twice (hints of successive entries
    // overlap by a chunk's overrun allowance at most).
    const auto hints = l.file->advised();
    if (c.after_first > 0) {
      EXPECT_EQ(covered(hints), covered(chunks_of(1, c.groups - 1)));
    }
    uint64_t hinted = 0, distinct = 0;
    for (const auto& h : hints) hinted += h.length;
    for (const auto& [b, e] : covered(hints)) distinct += e - b;
    EXPECT_LE(hinted, distinct + kChunkOverrunAllowance * hints.size());
    EXPECT_TRUE(l.file->calls().empty());
  }
}

// The batch reader of a local file of several row groups asks for the following groups while
// it reads the first, and yields the same rows.
TEST(LocalReadahead, BatchReaderOfALocalFileAsksAhead) {
  auto local = LocalFile::open(kFile);
  ASSERT_TRUE(local);
  auto file = std::make_shared<RecordingFile>(*local, /*remote=*/false);
  auto reader = ParquetReader::open(file);
  ASSERT_TRUE(reader) << reader.error().message();
  const auto& md = (*reader)->metadata();
  ASSERT_GE(md.row_groups.size(), 3u);
  auto batches = (*reader)->batch_reader({});
  ASSERT_TRUE(batches);
  auto first = (*batches)->next();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(*first);
  // The whole file is far smaller than the bytes ahead: the later groups' chunks are asked
  // for once the first group is entered, starting with the second group's.
  const auto advised = file->advised();
  ASSERT_FALSE(advised.empty());
  const auto second = chunk_range(*md.row_groups[1].columns[0].meta_data, file->size());
  ASSERT_TRUE(second);
  EXPECT_LE(advised.front().offset, second->offset);
  EXPECT_GT(advised.front().offset + advised.front().length, second->offset);
  uint64_t rows = static_cast<uint64_t>((*first)->num_rows);
  while (true) {
    auto b = (*batches)->next();
    ASSERT_TRUE(b) << b.error().message();
    if (!*b) break;
    rows += static_cast<uint64_t>((*b)->num_rows);
  }
  EXPECT_EQ(rows, (*reader)->total_rows());
  EXPECT_EQ(file->advised().size(), advised.size());
  EXPECT_TRUE(file->calls().empty());
}

TEST(RemoteFooter, LargerThanTheProbeCostsExactlyOneMoreRequest) {
  std::ifstream in(kFile, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  testing_http::TestServer server([&](const testing_http::Request& r) {
    return testing_http::range_reply(r, bytes, "\"e\"");
  });
  remote::RemoteTarget t;
  t.shown = server.url("/f");
  const std::string url = t.shown;
  t.url_for = [url](const std::string&) { return url; };
  auto f = remote::RemoteFile::open(std::move(t), remote::HttpClient::shared(), 64);
  ASSERT_TRUE(f) << f.error().message();
  auto md = read_footer(**f);
  ASSERT_TRUE(md) << md.error().message();
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_GE(remote::footer_probe_bytes(), remote::kFooterProbeBytes);
}

}  // namespace
}  // namespace platform::parquet
