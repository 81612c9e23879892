// gridpeek on a Parquet file whose conversion is still going on, in a real terminal (tmux): the
// table is on screen while the conversion goes on, follows it, and quitting early stops it and
// leaves no temporary file. The file is read from the tests' HTTP server, which holds back its
// later row groups until the test lets them go: the conversion is under way for exactly as long
// as the test needs, whatever the machine's speed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/columnar/parquet/footer.hpp"
#include "platform/io/file.hpp"
#include "tests/e2e/tmux_session_helper.hpp"
#include "tests/platform/columnar/parquet/parquet_builder.hpp"
#include "tests/platform/remote/http_server_helper.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quote;
using e2e::TmuxSession;
using namespace parquet_test;
using testing_http::Reply;
using testing_http::Request;
using testing_http::TestServer;

using e2e::kBinaryDir;
// The served file: kGroups row groups of kGroupRows rows (id, x), each fetched by a request of
// its own, so that holding back requests holds back rows. The converter publishes rows a unit
// of batches at a time (16 batches of 1024 rows for a file whose size per row is unknown, as
// here; at most 64): the groups served at once hold one unit at the least.
constexpr int64_t kGroupRows = 16384;
constexpr int kGroups = 24;
constexpr int64_t kRows = kGroupRows * kGroups;
// Row groups served at once; the viewer shows these while the rest are held back.
constexpr int kFreeGroups = 4;
// Each reply for bytes that were held back waits this long, so that the rest of the conversion
// takes a while after the release too.
constexpr long kPaceMs = 100;
// A held request is answered after this long even if the test never releases it, so that a
// failed test cannot hold the program forever; it stays under the client's stall limit (15 s at
// the least), so a held reply never counts as a stalled transfer.
constexpr auto kLongestHold = std::chrono::seconds(10);

// id 1 .. kRows and x = id / 7.
std::vector<uint8_t> served_parquet() {
  FileLayout layout;
  layout.columns.push_back({"id", PhysicalType::Int64, Repetition::Required});
  layout.columns.push_back({"x", PhysicalType::Double, Repetition::Required});
  for (int64_t first = 0; first < kRows; first += kGroupRows) {
    RowGroupLayout group{kGroupRows, {}};
    std::vector<int64_t> ids(static_cast<size_t>(kGroupRows));
    std::vector<uint8_t> xs(static_cast<size_t>(kGroupRows) * 8);
    for (int64_t i = 0; i < kGroupRows; ++i) {
      ids[static_cast<size_t>(i)] = first + i + 1;
      const double x = static_cast<double>(first + i + 1) / 7.0;
      std::memcpy(xs.data() + i * 8, &x, 8);
    }
    PageLayout id_page;
    id_page.num_values = static_cast<int32_t>(kGroupRows);
    id_page.values = plain_int64(ids);
    PageLayout x_page;
    x_page.num_values = static_cast<int32_t>(kGroupRows);
    x_page.values = std::move(xs);
    group.chunks.push_back(ChunkLayout{{id_page}});
    group.chunks.push_back(ChunkLayout{{x_page}});
    layout.row_groups.push_back(std::move(group));
  }
  return build_parquet(layout);
}

// The file by range requests: the footer and the bytes before `held_from` at once, later bytes
// only once release() has let them go, each reply then kPaceMs late.
class HoldingServer {
 public:
  HoldingServer(const std::string& body, uint64_t held_from)
      : body_(body),
        held_from_(held_from),
        free_until_(held_from),
        server_(std::make_unique<TestServer>([this](const Request& r) { return reply(r); })) {}
  ~HoldingServer() {
    release();
    server_.reset();  // joins the handlers, which use the members above
  }
  HoldingServer(const HoldingServer&) = delete;
  HoldingServer& operator=(const HoldingServer&) = delete;

  // Lets requests go that start before `until`; the others stay held.
  void release(uint64_t until = UINT64_MAX) { free_until_ = until; }
  std::string url(const std::string& path) const { return server_->url(path); }
  // Requests for held-back bytes so far.
  int held_requests() const { return held_requests_; }

 private:
  Reply reply(const Request& request) {
    Reply r = testing_http::range_reply(request, body_, "\"served\"");
    auto range = request.headers.find("range");
    // "bytes=-N" (the footer probe) is never held; "bytes=A-B" is when A is past the free groups.
    if (range == request.headers.end() || range->second.rfind("bytes=-", 0) == 0) return r;
    const uint64_t start = std::stoull(range->second.substr(std::strlen("bytes=")));
    if (start < held_from_) {
      // A range reaching past the free groups (the first bytes asked for beside the footer)
      // sends those groups at once and the rest once released.
      if (r.status != 206 || start + r.body.size() <= held_from_) return r;
      ++held_requests_;
      const std::string body = std::move(r.body);
      const size_t free_part = static_cast<size_t>(held_from_ - start);
      r.body.clear();
      r.headers.push_back({"Content-Length", std::to_string(body.size())});
      r.generate = [this, body, free_part](uint64_t piece) -> std::string {
        if (piece == 0) return body.substr(0, free_part);
        if (piece > 1) return "";
        wait_for_release(held_from_);
        return body.substr(free_part);
      };
      return r;
    }
    ++held_requests_;
    wait_for_release(start);
    r.delay_ms = kPaceMs;
    return r;
  }

  void wait_for_release(uint64_t start) const {
    const auto give_up = std::chrono::steady_clock::now() + kLongestHold;
    while (start >= free_until_ && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const std::string& body_;
  const uint64_t held_from_;
  std::atomic<uint64_t> free_until_;
  std::atomic<int> held_requests_{0};
  std::unique_ptr<TestServer> server_;
};

class InstantViewE2E : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<uint8_t> bytes = served_parquet();
    body_ = new std::string(bytes.begin(), bytes.end());
    // Where row groups begin: bytes are held back from group kFreeGroups on.
    const std::string path = write_temp("instant_served.parquet", bytes);
    auto file = platform::RandomAccessFile::open(path);
    ASSERT_TRUE(file);
    auto md = platform::parquet::read_footer(**file);
    ASSERT_TRUE(md);
    ASSERT_EQ(md->row_groups.size(), static_cast<size_t>(kGroups));
    group_starts_.clear();
    for (const auto& group : md->row_groups)
      group_starts_.push_back(static_cast<uint64_t>(group.columns[0].meta_data->data_page_offset));
    fs::remove(path);
  }
  static void TearDownTestSuite() {
    delete body_;
    body_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(body_, nullptr);
    ASSERT_EQ(group_starts_.size(), static_cast<size_t>(kGroups));
    std::string pattern = testing::TempDir() + "/instant_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    tmp_ = dir_ + "/tmp";
    fs::create_directory(tmp_);
    server_ = std::make_unique<HoldingServer>(*body_, group_starts_[kFreeGroups]);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  std::string command() const {
    return "cd " + shell_quote(dir_) +
           " && NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 TMPDIR=" + shell_quote(tmp_) + " " +
           shell_quote(kBinaryDir + "/gridpeek") + " " + shell_quote(server_->url("/big.parquet")) +
           "; echo EXIT=$?; sleep 60";
  }
  size_t files_in_tmp() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(tmp_), fs::directory_iterator()));
  }
  // The row number the status line shows ("[Row N/"), 0 when there is none.
  static uint64_t status_row(const std::string& screen) {
    const size_t at = screen.find("[Row ");
    if (at == std::string::npos) return 0;
    uint64_t row = 0;
    for (size_t i = at + 5; i < screen.size() && screen[i] >= '0' && screen[i] <= '9'; ++i) {
      row = row * 10 + static_cast<uint64_t>(screen[i] - '0');
    }
    return row;
  }

  static std::string* body_;
  static std::vector<uint64_t> group_starts_;
  std::string dir_;
  std::string tmp_;
  std::unique_ptr<HoldingServer> server_;
};

std::string* InstantViewE2E::body_ = nullptr;
std::vector<uint64_t> InstantViewE2E::group_starts_;

TEST_F(InstantViewE2E, TheTableIsShownWhileConvertingAndFollowsTheConversion) {
  TmuxSession s(command(), 140, 30);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  const std::string first = s.screen();
  // Row 1 is on the first screen while the conversion is still under way, under the name typed.
  EXPECT_NE(first.find("[Converting "), std::string::npos) << first;
  EXPECT_NE(first.find("/big.parquet [Row 1/"), std::string::npos) << first;
  EXPECT_NE(first.find("+, Col 1/2]"), std::string::npos) << first;

  // G goes to the last row there is now: one of the groups served so far.
  s.keys("G");
  uint64_t before = 0;
  ASSERT_TRUE(s.wait_until([&](const std::string& screen) {
    before = status_row(screen);
    return before > 1;
  })) << s.screen();
  EXPECT_LE(before, static_cast<uint64_t>(kFreeGroups * kGroupRows)) << s.screen();
  EXPECT_NE(s.screen().find("[Converting "), std::string::npos) << s.screen();
  EXPECT_GT(server_->held_requests(), 0);

  // Once the rest comes, G goes further down as more rows arrive.
  server_->release();
  uint64_t later = before;
  EXPECT_TRUE(testing_wait::eventually(
      [&] {
        s.keys("G");
        later = status_row(s.screen());
        return later > before;
      },
      testing_wait::kPatience, std::chrono::milliseconds(100)))
      << s.screen();

  // Once converted and indexed the total is exact, and G reaches the file's last row.
  const std::string exact = "/" + std::to_string(kRows) + ", Col";
  ASSERT_TRUE(s.wait_for(exact)) << s.screen();
  EXPECT_EQ(s.screen().find("[Converting "), std::string::npos) << s.screen();
  s.keys("G");
  ASSERT_TRUE(s.wait_for("[Row " + std::to_string(kRows) + exact)) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  EXPECT_NE(s.screen().find(std::to_string(kRows) + "/" + std::to_string(kRows) + " rows"),
            std::string::npos)
      << s.screen();  // the finished bar
  EXPECT_EQ(files_in_tmp(), 0u);
}

TEST_F(InstantViewE2E, QuittingMidWayStopsTheConversionAndLeavesNothing) {
  TmuxSession s(command(), 140, 30);
  ASSERT_TRUE(s.wait_for("[Converting ")) << s.screen();
  s.keys("q");
  // Once the viewer has left (its screen is gone), the rows in flight are let go so that the
  // loop reaches the end of its batch and sees the stop; the last two groups stay held (the
  // last may be in the footer probe's bytes), so the conversion cannot end first.
  ASSERT_TRUE(s.wait_gone("[Row ")) << s.screen();
  server_->release(group_starts_[kGroups - 2]);
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  const std::string screen = s.screen();
  const size_t stopped = screen.find("Conversion stopped: ");
  ASSERT_NE(stopped, std::string::npos) << screen;
  const std::string of_total = " of " + std::to_string(kRows) + " rows converted";
  const size_t of = screen.find(of_total, stopped);
  ASSERT_NE(of, std::string::npos) << screen;
  const size_t count_at = stopped + std::strlen("Conversion stopped: ");
  const uint64_t converted = std::stoull(screen.substr(count_at, of - count_at));
  EXPECT_GT(converted, 0u) << screen;
  EXPECT_LT(converted, static_cast<uint64_t>(kRows)) << screen;
  EXPECT_EQ(screen.find("[Row "), std::string::npos) << screen;  // alternate screen gone
  EXPECT_EQ(files_in_tmp(), 0u);
}

}  // namespace
