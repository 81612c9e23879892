// The viewer in a real terminal (tmux): what a user sees after starting gridpeek or tabsift and
// pressing keys, and what is left behind after quitting.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tmux_session_helper.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quote;
using e2e::TmuxSession;

const std::string kBinaryDir = GRIDPEEK_BINARY_DIR;
const std::string kFixtures = std::string(GRIDPEEK_SOURCE_DIR) + "/tests/fixtures/";

class ViewerE2E : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "/viewer_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    tmp_ = dir_ + "/tmp";
    fs::create_directory(tmp_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A command line that runs `program` with TMPDIR pointing at a private folder, then prints
  // its exit status and keeps the pane open so the screen after quitting can be read.
  std::string command(const std::string& program) const {
    return "cd " + shell_quote(dir_) + " && TMPDIR=" + shell_quote(tmp_) + " " + program +
           "; echo EXIT=$?; sleep 60";
  }
  std::string bin(const std::string& name) const { return shell_quote(kBinaryDir + "/" + name); }
  size_t files_in_tmp() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(tmp_), fs::directory_iterator()));
  }

  std::string dir_;
  std::string tmp_;
};

TEST_F(ViewerE2E, GridpeekOpensBrowsesAndLeavesTheTerminalClean) {
  TmuxSession s(command(bin("gridpeek") + " " + shell_quote(kFixtures + "rows_2049.parquet")), 120, 40);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  std::string screen = s.screen();
  EXPECT_NE(screen.find("id"), std::string::npos);
  EXPECT_NE(screen.find("name"), std::string::npos);
  EXPECT_EQ(files_in_tmp(), 1u);  // the converted CSV while the viewer runs
  s.keys("G");
  ASSERT_TRUE(s.wait_for("2049 ")) << s.screen();
  s.keys("g");
  ASSERT_TRUE(s.wait_for("[Row 1/2049")) << s.screen();
  s.keys("j");
  s.keys("j");
  ASSERT_TRUE(s.wait_for("[Row 3/2049")) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  screen = s.screen();
  EXPECT_NE(screen.find("2049/2049 rows"), std::string::npos) << screen;  // the finished bar
  EXPECT_EQ(screen.find("[Row "), std::string::npos) << screen;           // alternate screen gone
  EXPECT_EQ(files_in_tmp(), 0u);
}

TEST_F(ViewerE2E, WideAndCombiningCharactersTakeTheirCells) {
  {
    std::ofstream out(dir_ + "/wide.csv");
    out << "名前,x\n日本語,e\xCC\x81z\n";
  }
  TmuxSession s(command(bin("tabsift") + " wide.csv"), 80, 12);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  // Column 0 is 13 wide (9 bytes + 4): 日本語 takes 6 cells, then 7 blanks.
  EXPECT_NE(s.screen().find("1  │  日本語       e\xCC\x81z"), std::string::npos) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

TEST_F(ViewerE2E, ResizeRedrawsAtTheNewWidth) {
  {
    std::ofstream out(dir_ + "/small.csv");
    out << "a,b\n1,2\n";
  }
  TmuxSession s(command(bin("tabsift") + " small.csv"), 100, 12);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  s.resize(50, 10);
  std::string border;
  for (int i = 0; i < 50; ++i) border += "─";
  bool redrawn = false;
  for (int i = 0; i < 100 && !redrawn; ++i) {
    redrawn = s.screen().rfind(border) != std::string::npos &&
              s.screen().find(border + "─") == std::string::npos;
    if (!redrawn) usleep(50000);
  }
  EXPECT_TRUE(redrawn) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

TEST_F(ViewerE2E, LargeFileOpensAtOnceAndReachesTheBottom) {
  {
    std::ofstream out(dir_ + "/big.csv");
    out << "id,value,label\n";
    std::string line;
    for (int i = 1; i <= 2000000; ++i) {
      line = std::to_string(i) + "," + std::to_string(i * 7 % 1000) + ",row\n";
      out << line;
    }
  }
  TmuxSession s(command(bin("tabsift") + " big.csv"), 100, 30);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  s.keys("G");
  ASSERT_TRUE(s.wait_for("/2000000,", std::chrono::seconds(60))) << s.screen();
  s.keys("G");
  ASSERT_TRUE(s.wait_for("2000000  ")) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

TEST_F(ViewerE2E, EnterPrintsTheEchoColumnAfterTheTerminalIsBack) {
  {
    std::ofstream out(dir_ + "/people.csv");
    out << "id,name\n1,alice\n2,bob\n";
  }
  TmuxSession s(command(bin("tabsift") + " --echo-column name people.csv > chosen.txt"), 80, 12);
  ASSERT_TRUE(s.wait_for("[Echo name")) << s.screen();
  s.keys("j");
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  std::ifstream in(dir_ + "/chosen.txt");
  std::string chosen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(chosen, "bob\n");
}

TEST_F(ViewerE2E, MissingFileIsReportedWithoutTouchingTheTerminal) {
  TmuxSession s(command(bin("tabsift") + " nosuch.csv"), 80, 12);
  ASSERT_TRUE(s.wait_for("EXIT=1")) << s.screen();
  EXPECT_NE(s.screen().find("Error: File not found: nosuch.csv"), std::string::npos) << s.screen();
}

}  // namespace
