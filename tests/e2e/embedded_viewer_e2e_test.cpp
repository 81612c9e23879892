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

}  // namespace
