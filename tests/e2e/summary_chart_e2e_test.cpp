// The column summary's chart in a real terminal (tmux): the percentiles and histogram of a
// generated numeric column, and a filter from one of its bins that keeps that bin's rows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tmux_session_helper.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quote;
using e2e::TmuxSession;

class SummaryChartE2E : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "/summary_chart_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // 1000 rows: amount = 0 .. 999 in a scrambled order, unique, so the histogram stands in
    // place of the frequent values.
    std::ofstream out(dir_ + "/amounts.csv");
    out << "id,amount\n";
    for (int i = 0; i < 1000; ++i) out << "r" << i << "," << (i * 7 % 1000) << "\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string command() const {
    return "cd " + shell_quote(dir_) + " && env -u DISPLAY -u WAYLAND_DISPLAY " +
           shell_quote(std::string(GRIDPEEK_BINARY_DIR) + "/tabsift") +
           " amounts.csv; echo EXIT=$?; sleep 60";
  }

  std::string dir_;
};

TEST_F(SummaryChartE2E, HistogramAndABinFilter) {
  TmuxSession s(command(), 100, 50);
  ASSERT_TRUE(s.wait_for("[Row 1/1000, Col 1/2]")) << s.screen();
  s.keys("Tab");
  s.keys("l");
  s.keys("s");
  ASSERT_TRUE(s.wait_for("Summary of amount")) << s.screen();
  ASSERT_TRUE(s.wait_for("Histogram")) << s.screen();
  const std::string page = s.screen();
  EXPECT_NE(page.find("Median         499"), std::string::npos) << page;
  EXPECT_NE(page.find("p99            989"), std::string::npos) << page;
  EXPECT_NE(page.find("Std deviation  288.819"), std::string::npos) << page;
  EXPECT_EQ(page.find("Most frequent values"), std::string::npos) << page;
  // p1 = 9 and p99 = 989: bins 50 wide from 0, 50 values each, drawn with block bars.
  EXPECT_NE(page.find("  0 – 49     50  █████"), std::string::npos) << page;
  EXPECT_NE(page.find("  950 – 999  50  █████"), std::string::npos) << page;

  // The third bin, 100 to 149: Enter keeps its 50 rows.
  s.keys("j");
  s.keys("j");
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Filter range 100 – 149 in amount: ")) << s.screen();
  ASSERT_TRUE(s.wait_for("/50]")) << s.screen();
  const std::string table = s.screen();
  // amount = 7i mod 1000 in 100..149: the first such row is i = 15 (105).
  EXPECT_NE(table.find("r15 "), std::string::npos) << table;
  EXPECT_NE(table.find("105"), std::string::npos) << table;
  EXPECT_EQ(table.find("r0 "), std::string::npos) << table;
  s.keys("r");
  ASSERT_TRUE(s.wait_for("[Row 1/1000, Col 1/2]")) << s.screen();
  EXPECT_EQ(s.screen().find("Filter range"), std::string::npos) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

}  // namespace
