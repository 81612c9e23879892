// Going to a column by name in a real terminal (tmux): a 300-column file, one name typed whole
// and one completed with Tab, each jump read back from the status line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tmux_session_helper.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quote;
using e2e::TmuxSession;

class ColumnJumpE2E : public testing::Test {
 protected:
  // Columns f1 .. f300, column 251 named temperature_celsius; three rows.
  void SetUp() override {
    std::string pattern = testing::TempDir() + "/column_jump_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream out(dir_ + "/wide.csv");
    for (int c = 1; c <= 300; ++c) {
      out << (c > 1 ? "," : "") << (c == 251 ? "temperature_celsius" : "f" + std::to_string(c));
    }
    out << "\n";
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 300; ++c) out << (c > 1 ? "," : "") << r * 1000 + c;
      out << "\n";
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string command() const {
    return "cd " + shell_quote(dir_) + " && env -u DISPLAY -u WAYLAND_DISPLAY " +
           shell_quote(std::string(GRIDPEEK_BINARY_DIR) + "/tabsift") +
           " wide.csv; echo EXIT=$?; sleep 60";
  }

  std::string dir_;
};

TEST_F(ColumnJumpE2E, TypedAndCompletedNamesBringTheirColumnsFirst) {
  TmuxSession s(command(), 120, 20);
  ASSERT_TRUE(s.wait_for("[Row 1/3, Col 1/300]")) << s.screen();

  s.keys("c");
  s.keys("f150", /*literal=*/true);
  ASSERT_TRUE(s.wait_for("Column: f150  [1 column matches]")) << s.screen();
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Row 1/3, Col 150/300]")) << s.screen();
  EXPECT_NE(s.screen().find("1  │  1150  "), std::string::npos) << s.screen();

  s.keys("c");
  s.keys("temp", /*literal=*/true);
  s.keys("Tab");
  ASSERT_TRUE(s.wait_for("Column: temperature_celsius  [1 column matches]")) << s.screen();
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Row 1/3, Col 251/300]")) << s.screen();
  EXPECT_NE(s.screen().find("1  │  1251  "), std::string::npos) << s.screen();

  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

}  // namespace
