// The information page in a real terminal (tmux): opened with i from gridpeek (the Parquet
// schema and columns, the selected column's lines highlighted) and from tabsift (what is known
// of the CSV), scrolled, and closed back to the table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tmux_session_helper.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quote;
using e2e::TmuxSession;

using e2e::kBinaryDir;
using e2e::kFixtures;
// The page's highlight as tmux reports it: the background of kInfoSelectedStyle.
const std::string kHighlight = "48;2;64;64;96";

class InfoPageE2E : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "/info_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `arguments` as the shell reads them.
  std::string command(const std::string& program, const std::string& arguments) const {
    return "cd " + shell_quote(dir_) + " && TMPDIR=" + shell_quote(dir_) + " " +
           shell_quote(kBinaryDir + "/" + program) + " " + arguments + "; echo EXIT=$?; sleep 60";
  }

  std::string dir_;
};

// The screen line (with escapes) that holds `text`, or "".
std::string line_with(const std::string& screen, const std::string& text) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) return line;
  return "";
}

TEST_F(InfoPageE2E, GridpeekShowsSchemaAndColumnsWithTheSelectedColumnHighlighted) {
  TmuxSession s(command("gridpeek", shell_quote(kFixtures + "rows_1025.parquet")), 160, 20);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  s.keys("Tab");  // column selection: the first column, id
  s.keys("l");    // name
  s.keys("i");
  ASSERT_TRUE(s.wait_for("Information")) << s.screen();
  ASSERT_TRUE(s.wait_for("name: optional BYTE_ARRAY [UTF8] -> Utf8")) << s.screen();
  std::string screen = s.screen(true);
  const std::string name_line = line_with(screen, "name: optional BYTE_ARRAY");
  const std::string id_line = line_with(screen, "id: ");
  EXPECT_NE(name_line.find(kHighlight), std::string::npos) << name_line;
  EXPECT_EQ(id_line.find(kHighlight), std::string::npos) << id_line;
  EXPECT_NE(s.screen().find("Rows            1025"), std::string::npos) << s.screen();

  // Four lines down: the column table's row of the name column, highlighted too.
  for (int i = 0; i < 4; ++i) s.keys("j");
  ASSERT_TRUE(s.wait_gone("Schema")) << s.screen();
  ASSERT_TRUE(s.wait_for("  1  name   BYTE_ARRAY")) << s.screen();
  screen = s.screen(true);
  EXPECT_NE(line_with(screen, "  1  name   BYTE_ARRAY").find(kHighlight), std::string::npos)
      << screen;
  EXPECT_EQ(line_with(screen, "  0  id     INT64").find(kHighlight), std::string::npos) << screen;
  s.keys("l");  // eight cells to the right
  ASSERT_TRUE(s.wait_for("│e   BYTE_ARRAY  UTF8     Utf8")) << s.screen();

  s.keys("q");  // closes the page only
  ASSERT_TRUE(s.wait_for("[Row ")) << s.screen();
  ASSERT_TRUE(s.wait_gone("Information")) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

TEST_F(InfoPageE2E, TabsiftShowsWhatItKnowsOfTheCsv) {
  {
    std::ofstream out(dir_ + "/items.csv");
    out << "id;label;price\n1;apple;1.5\n2;pear;2.25\n3;plum;0.5\n";
  }
  // The delimiter is a semicolon, which -d auto sniffs.
  TmuxSession t(command("tabsift", "-d auto items.csv"), 100, 24);
  ASSERT_TRUE(t.wait_for("[Row 1/")) << t.screen();
  t.keys("Tab");
  t.keys("l");
  t.keys("l");  // price
  t.keys("i");
  ASSERT_TRUE(t.wait_for("Information")) << t.screen();
  ASSERT_TRUE(t.wait_for("Rows        3")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_NE(screen.find("File        items.csv"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Size        50 bytes"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Delimiter   \";\""), std::string::npos) << screen;
  EXPECT_NE(screen.find("Columns     3"), std::string::npos) << screen;
  EXPECT_NE(screen.find("0  id     Int64"), std::string::npos) << screen;
  EXPECT_NE(screen.find("1  label  Utf8"), std::string::npos) << screen;
  const std::string price = line_with(t.screen(true), "2  price  Float64");
  EXPECT_NE(price.find(kHighlight), std::string::npos) << t.screen(true);
  t.keys("Escape");
  ASSERT_TRUE(t.wait_gone("Information")) << t.screen();
  t.keys("q");
  ASSERT_TRUE(t.wait_for("EXIT=0")) << t.screen();
}

}  // namespace
