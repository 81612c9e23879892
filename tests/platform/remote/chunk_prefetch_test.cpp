// RowGroupPrefetcher over a file that says it is remote: one read_ranges call per row group
// holding all of its chunks, read-ahead bounded by row groups and by bytes, and a footer larger
// than the first request's suffix costing exactly one more request.
#include "platform/columnar/parquet/chunk_prefetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/columnar/parquet/footer.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "platform/remote/remote_file.hpp"
#include "tests/eventually.hpp"
#include "tests/platform/remote/http_server_helper.hpp"

namespace platform::parquet {
namespace {

const std::string kFile =
    std::string(GRIDPEEK_SOURCE_DIR) + "/tests/fixtures/row_groups_pages.parquet";

// A local file that reports itself remote and records each read_ranges call. After allow(n),
// calls from the n-th on (counting from 0) wait, as on a slow link, until allow() lets them
// pass or the caller cancels, so that the calls in flight at once can be counted.
class RecordingFile final : public RandomAccessFile {
 public:
  explicit RecordingFile(std::shared_ptr<LocalFile> f)
      : RandomAccessFile(f->size(), f->path()), file_(std::move(f)) {}
  Status read_at(uint64_t offset, std::span<uint8_t> out) const override {
    return file_->read_at(offset, out);
  }
  Status read_ranges(std::span<const ByteRange> ranges, std::span<const std::span<uint8_t>> outs,
                     const std::atomic<bool>* cancel) const override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      const size_t index = calls_.size();
      calls_.emplace_back(ranges.begin(), ranges.end());
      ++in_flight_;
      // The canceller does not know this condition variable: look at its flag now and then.
      while (index >= allowed_ && !(cancel && cancel->load()))
        cv_.wait_for(lock, std::chrono::milliseconds(10));
      --in_flight_;
    }
    return RandomAccessFile::read_ranges(ranges, outs, cancel);
  }
  bool remote() const override { return true; }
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

 private:
  std::shared_ptr<LocalFile> file_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::vector<ByteRange>> calls_;
  mutable int in_flight_ = 0;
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

TEST(RowGroupPrefetcher, FetchesEachRowGroupInOneCallAndReadsAheadAsFarAsAllowed) {
  Opened o = open_recording();
  ASSERT_GE(o.rows.size(), 4u);
  RowGroupPrefetcher p(o.file, o.md, o.columns, o.rows, o.footer_start, kDefaultPrefetchBudget,
                       2);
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
  RowGroupPrefetcher p(o.file, o.md, o.columns, o.rows, o.footer_start, /*budget_bytes=*/1, 3);
  std::vector<uint8_t> chunk;
  auto r = chunk_range(*o.md.row_groups[0].columns[0].meta_data, o.footer_start);
  ASSERT_TRUE(p.take(0, 0, *r, chunk));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Group 0's other chunks are still held: nothing more fits the budget.
  EXPECT_EQ(o.file->calls().size(), 1u);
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
  RowGroupPrefetcher p(o.file, o.md, o.columns, o.rows, o.footer_start, kDefaultPrefetchBudget,
                       2);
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
  RowGroupPrefetcher p(o.file, o.md, o.columns, o.rows, o.footer_start, budget, 3);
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
