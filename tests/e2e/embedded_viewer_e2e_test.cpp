// The viewer inside gridpeek in a real terminal (tmux): the help page names gridpeek, and the
// cell chosen with Enter reaches standard output once the terminal is back, as from tabsift.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tmux_session_helper.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quote;
using e2e::TmuxSession;

using e2e::kBinaryDir;
using e2e::kFixtures;

class EmbeddedViewerE2E : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "/embedded_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
};

TEST_F(EmbeddedViewerE2E, HelpNamesGridpeekAndEnterPrintsTheCell) {
  const std::string command = "cd " + shell_quote(dir_) + " && TMPDIR=" + shell_quote(dir_) + " " +
                              shell_quote(kBinaryDir + "/gridpeek") + " " +
                              shell_quote(kFixtures + "rows_1025.parquet") +
                              " > chosen.txt; echo EXIT=$?; sleep 60";
  TmuxSession s(command, 100, 20);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  s.keys("H");
  ASSERT_TRUE(s.wait_for("gridpeek is a high-performance Parquet file viewer")) << s.screen();
  EXPECT_EQ(s.screen().find("tabsift is"), std::string::npos) << s.screen();
  s.keys("q");  // closes the help page only
  ASSERT_TRUE(s.wait_gone("key bindings")) << s.screen();
  s.keys("Tab");  // column selection
  s.keys("Tab");  // cell selection: row 1, column id
  s.keys("l");
  s.keys("j");  // row 2, column name
  ASSERT_TRUE(s.wait_for("[Row 2/")) << s.screen();
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  std::ifstream in(dir_ + "/chosen.txt");
  const std::string chosen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(chosen, "name 1\n");
}

// gridpeek tells the viewer the Parquet columns' types: a timestamp column whose cells end with
// their zone sorts in time, where the viewer's own inference fails on the zone's text.
TEST_F(EmbeddedViewerE2E, SortsByTheParquetTypes) {
  const std::string command = "cd " + shell_quote(dir_) + " && TMPDIR=" + shell_quote(dir_) + " " +
                              shell_quote(kBinaryDir + "/gridpeek") + " " +
                              shell_quote(kFixtures + "arrow_zones.parquet") +
                              "; echo EXIT=$?; sleep 60";
  TmuxSession s(command, 220, 20);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  s.keys("Tab");  // column selection: ts_plus2
  s.keys("l");    // ts_paris
  s.keys("l");    // ts_utc
  s.keys("J");
  ASSERT_TRUE(s.wait_for("ts_utc [▴]")) << s.screen();
  // The null (data row 8) first, then the instants: row 2 (1969-12-31 23:59:59.999 UTC) before
  // row 1.
  ASSERT_TRUE(s.wait_for("8  │  NULL")) << s.screen();
  const std::string screen = s.screen();
  EXPECT_EQ(screen.find("failed"), std::string::npos) << screen;
  const size_t null_row = screen.find("NULL");
  const size_t before_epoch = screen.find("1969-12-31 23:59:59.999000000 UTC");
  const size_t epoch = screen.find("1970-01-01 00:00:00.000000000 UTC");
  ASSERT_NE(epoch, std::string::npos) << screen;
  EXPECT_LT(null_row, before_epoch) << screen;
  EXPECT_LT(before_epoch, epoch) << screen;
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

}  // namespace
