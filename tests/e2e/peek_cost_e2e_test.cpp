// A peek costs what is seen, in a real terminal (tmux): gridpeek on a large table reads ahead of
// the rows shown by its look-ahead and then pauses (remote: by bytes fetched from the tests' HTTP
// server, each reply late on purpose; local: by temporary CSV bytes), says so in the status line
// with what the source has cost, reads on when asked (find, G), refuses a sort whose temporary
// CSV would not fit, and leaves no temporary file when quit paused or reading on. The budgets are
// set small through the environment, so that a small table shows them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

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

// 48 row groups of 16384 rows (id, x: 256 KiB a group), 12.6 MB in all.
constexpr int64_t kGroupRows = 16384;
constexpr int kGroups = 48;
constexpr int64_t kRows = kGroupRows * kGroups;
// Each reply this late: the conversion of the whole table takes a while on any machine.
constexpr long kReplyDelayMs = 40;
// The remote look-ahead: 2 MiB, 8 groups (of which the reader's own read-ahead takes a quarter,
// and the units the batch loop reads ahead of the one it writes some more: the program runs
// with two workers, so that these are the same on any machine).
constexpr uint64_t kLookAhead = 2 << 20;
// The local budget of temporary CSV, and the free space the program is told the directory has.
constexpr uint64_t kTempBudget = 2'000'000;
constexpr uint64_t kTempFree = 3'000'000;

std::vector<uint8_t> table_bytes() {
  FileLayout layout;
  layout.columns.push_back({"id", PhysicalType::Int64, Repetition::Required});
  layout.columns.push_back({"x", PhysicalType::Double, Repetition::Required});
  for (int64_t first = 0; first < kRows; first += kGroupRows) {
    RowGroupLayout group{kGroupRows, {}};
    std::vector<int64_t> ids(static_cast<size_t>(kGroupRows));
    std::vector<uint8_t> xs(static_cast<size_t>(kGroupRows) * 8);
    for (int64_t i = 0; i < kGroupRows; ++i) {
      ids[static_cast<size_t>(i)] = first + i + 1;
      const double x = static_cast<double>(first + i + 1) / 8.0;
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

class PeekCostE2E : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<uint8_t> bytes = table_bytes();
    body_ = new std::string(bytes.begin(), bytes.end());
  }
  static void TearDownTestSuite() {
    delete body_;
    body_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(body_, nullptr);
    std::string pattern = testing::TempDir() + "/peek_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    tmp_ = dir_ + "/tmp";
    fs::create_directory(tmp_);
    server_ = std::make_unique<TestServer>([this](const Request& r) {
      Reply reply = testing_http::range_reply(r, *body_, "\"peek\"");
      served_ += reply.body.size();
      reply.delay_ms = kReplyDelayMs;
      return reply;
    });
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  // gridpeek on `tables` (one file, or the parts of a dataset) with `settings` in its
  // environment.
  std::string command(const std::vector<std::string>& tables, const std::string& settings) const {
    std::string line = "cd " + shell_quote(dir_) +
                       " && NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 TMPDIR=" + shell_quote(tmp_) +
                       " " + settings + " " + shell_quote(kBinaryDir + "/gridpeek") +
                       " --threads 2";
    for (const std::string& table : tables) line += " " + shell_quote(table);
    return line + "; echo EXIT=$?; sleep 60";
  }
  std::string remote_command() const {
    return command({server_->url("/big.parquet")},
                   "GRIDPEEK_LOOKAHEAD_BYTES=" + std::to_string(kLookAhead));
  }
  // The program's temporary file has no name (it is unlinked once open): its size is found
  // through the descriptors of whichever process has a file of this test's TMPDIR open.
  std::optional<uint64_t> temp_bytes() const {
    std::optional<uint64_t> bytes;
    const std::string folder = fs::path(tmp_).lexically_normal().string() + "/";
    std::set<ino_t> seen;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
      std::error_code fd_ec;
      for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(fd.path(), link_ec).string();
        if (link_ec || target.rfind(folder, 0) != 0) continue;
        struct stat st {};
        // The program holds its file open more than once (writer, reader, index).
        if (::stat(fd.path().c_str(), &st) == 0 && seen.insert(st.st_ino).second)
          bytes = bytes.value_or(0) + static_cast<uint64_t>(st.st_size);
      }
    }
    return bytes;
  }
  size_t files_in_tmp() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(tmp_), fs::directory_iterator()));
  }
  static std::string* body_;
  std::string dir_;
  std::string tmp_;
  std::atomic<uint64_t> served_{0};
  std::unique_ptr<TestServer> server_;
};

std::string* PeekCostE2E::body_ = nullptr;

TEST_F(PeekCostE2E, ARemotePeekFetchesAboutTheLookAheadAndAFindReadsOn) {
  TmuxSession s(remote_command(), 150, 30);
  ASSERT_TRUE(s.wait_for("[Paused at ")) << s.screen();
  // The first screen's row group, the look-ahead and a unit more at most: far from the table.
  const uint64_t at_pause = served_;
  EXPECT_LT(at_pause, kLookAhead + 3 * (256u << 10) + 4096) << at_pause;
  std::string screen = s.screen();
  EXPECT_NE(screen.find(" of 786K rows: G, / or J read on] [Read "), std::string::npos) << screen;
  char total[32];
  std::snprintf(total, sizeof total, " of %.1f MB]", static_cast<double>(body_->size()) / 1e6);
  EXPECT_NE(screen.find(total), std::string::npos) << screen;
  // Still paused after another key that asks for nothing more, and nothing more was fetched
  // beyond what was on its way.
  s.keys("l");
  ASSERT_TRUE(s.wait_for("[Paused at ")) << s.screen();
  EXPECT_LT(served_.load(), kLookAhead + 3 * (256u << 10) + 4096);

  // A find for the last row reads on to the end of the table.
  s.keys("/");
  s.keys(std::to_string(kRows), /*literal=*/true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("/" + std::to_string(kRows) + ", Col")) << s.screen();
  EXPECT_EQ(s.screen().find("[Paused at "), std::string::npos) << s.screen();
  EXPECT_EQ(s.screen().find("[Read "), std::string::npos) << s.screen();
  EXPECT_GE(served_.load(), body_->size() - 4096);
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  EXPECT_EQ(files_in_tmp(), 0u);
}

TEST_F(PeekCostE2E, ARemoteDatasetPausesAtTheLookAheadToo) {
  // Two parts of the same table. What has been fetched is the sum of the parts' own counters,
  // those closed included (the dataset reader decodes a small part whole as it opens it, so the
  // first part is all fetched before its first row is shown), of the two files' size.
  TmuxSession s(command({server_->url("/a.parquet"), server_->url("/b.parquet")},
                        "GRIDPEEK_LOOKAHEAD_BYTES=" + std::to_string(kLookAhead)),
                150, 30);
  // The rows the view knows of once paused: at 16 bytes a row, no more than the 131,072 rows
  // of the look-ahead; without one all 1.6M are converted at once.
  uint64_t rows = 0;
  std::string screen;
  ASSERT_TRUE(s.wait_until([&](const std::string& now) {
    screen = now;
    const size_t at = now.find("[Row 1/");
    if (at == std::string::npos || now.find("[Paused at ") == std::string::npos) return false;
    rows = std::stoull(now.substr(at + std::strlen("[Row 1/")));
    return rows >= 16'384u;
  })) << screen;
  EXPECT_LE(rows, 131'072u) << screen;
  EXPECT_NE(screen.find(" of 1.6M rows: G, / or J read on]"), std::string::npos) << screen;
  char total[32];
  std::snprintf(total, sizeof total, " of %.1f MB]", 2 * static_cast<double>(body_->size()) / 1e6);
  const size_t read = screen.find("[Read ");
  ASSERT_NE(read, std::string::npos) << screen;
  EXPECT_NE(screen.find(total, read), std::string::npos) << screen;
  // The figure shown is the server's count, to the 0.1 MB shown: never more than it served.
  const double shown = std::stod(screen.substr(read + std::strlen("[Read ")));
  EXPECT_LE(shown * 1e6, static_cast<double>(served_.load()) + 50'000) << screen;
  EXPECT_GE(shown * 1e6, static_cast<double>(body_->size()) - 50'000) << screen;
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  EXPECT_EQ(files_in_tmp(), 0u);
}

TEST_F(PeekCostE2E, QuittingPausedOrReadingOnLeavesNoTemporaryFile) {
  for (const bool read_on : {false, true}) {
    SCOPED_TRACE(read_on ? "reading on" : "paused");
    served_ = 0;
    TmuxSession s(remote_command(), 150, 30);
    ASSERT_TRUE(s.wait_for("[Paused at ")) << s.screen();
    EXPECT_TRUE(temp_bytes());
    if (read_on) {
      s.keys("G");
      ASSERT_TRUE(s.wait_for("[Converting ")) << s.screen();
    }
    s.keys("q");
    ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
    EXPECT_NE(s.screen().find("Conversion stopped: "), std::string::npos) << s.screen();
    EXPECT_EQ(files_in_tmp(), 0u);
  }
}

TEST_F(PeekCostE2E, ALocalPeekStopsAtTheTemporaryBudgetAndASortThatCannotFitIsRefused) {
  const std::string path = dir_ + "/big.parquet";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(body_->data(), 1, body_->size(), f), body_->size());
    std::fclose(f);
  }
  TmuxSession s(command({path}, "GRIDPEEK_TEMP_BUDGET_BYTES=" + std::to_string(kTempBudget) +
                                    " GRIDPEEK_TEMP_FREE_BYTES=" + std::to_string(kTempFree)),
                150, 30);
  ASSERT_TRUE(s.wait_for("[Paused at ")) << s.screen();
  // The budget and a unit at most (64 batches of 1024 rows for rows of 16 bytes in the file;
  // about 21 bytes of CSV a row).
  const std::optional<uint64_t> written = temp_bytes();
  ASSERT_TRUE(written);
  EXPECT_GE(*written, kTempBudget);
  EXPECT_LT(*written, kTempBudget + 64 * 1024 * 24);
  EXPECT_EQ(s.screen().find("[Read "), std::string::npos) << s.screen();  // a local source

  // Row, then column selected: the sort would need the rest of the table's CSV.
  s.keys("Tab");
  s.keys("Tab");
  s.keys("J");
  ASSERT_TRUE(s.wait_for("Sorting needs about ")) << s.screen();
  EXPECT_NE(s.screen().find(" MB of temporary space; 3 MB free in " + tmp_ + " (TMPDIR)"),
            std::string::npos)
      << s.screen();
  EXPECT_EQ(s.screen().find("Sorted by"), std::string::npos) << s.screen();
  // The table goes on as it was: still paused, a row can be selected and moved.
  s.keys("Tab");
  s.keys("j");
  ASSERT_TRUE(s.wait_for("[Row 2/")) << s.screen();
  EXPECT_NE(s.screen().find("[Paused at "), std::string::npos) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  EXPECT_EQ(files_in_tmp(), 0u);
}

}  // namespace
