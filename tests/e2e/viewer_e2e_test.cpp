// The viewer in a real terminal (tmux): what a user sees after starting gridpeek or tabsift and
// pressing keys, and what is left behind after quitting.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tmux_session_helper.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quote;
using e2e::TmuxSession;

using e2e::kBinaryDir;
using e2e::kFixtures;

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
  EXPECT_EQ(files_in_tmp(), 0u);  // the converted CSV has no name while the viewer reads it
  // On a loaded machine even this file may take longer than the viewer waits for it: G goes to
  // the last row once every row is there.
  ASSERT_TRUE(s.wait_for("[Row 1/2049,")) << s.screen();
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
  EXPECT_TRUE(s.wait_until([&](const std::string& screen) {
    return screen.rfind(border) != std::string::npos &&
           screen.find(border + "─") == std::string::npos;
  })) << s.screen();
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
  ASSERT_TRUE(s.wait_for("/2000000,")) << s.screen();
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

TEST_F(ViewerE2E, PagingJumpsColumnsSelectionWidthAndWrap) {
  {
    // 300 rows, 30 columns c0..c29 whose cells name their row and column.
    std::ofstream out(dir_ + "/grid.csv");
    for (int c = 0; c < 30; ++c) out << (c ? "," : "") << "c" << c;
    out << "\n";
    for (int r = 1; r <= 300; ++r) {
      for (int c = 0; c < 30; ++c) out << (c ? "," : "") << "r" << r << "c" << c;
      out << "\n";
    }
  }
  TmuxSession s(command("env -u DISPLAY -u WAYLAND_DISPLAY " + bin("tabsift") + " grid.csv"), 100, 20);
  ASSERT_TRUE(s.wait_for("[Row 1/300, Col 1/30]")) << s.screen();
  s.keys("C-f");  // a page down: the first row shown is the one after the last of the page
  ASSERT_TRUE(s.wait_for("[Row 16/300")) << s.screen();
  s.keys("C-b");
  ASSERT_TRUE(s.wait_for("[Row 1/300")) << s.screen();
  s.keys("123", true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Row 123/300")) << s.screen();
  EXPECT_NE(s.screen().find("r123c0"), std::string::npos) << s.screen();
  s.keys("l");
  ASSERT_TRUE(s.wait_for(", Col 2/30]")) << s.screen();
  s.keys("C-Right");  // the last columns
  ASSERT_TRUE(s.wait_for("r123c29")) << s.screen();
  s.keys("C-Left");
  ASSERT_TRUE(s.wait_for(", Col 1/30]")) << s.screen();

  // Tab: column selection, then cell selection; ">" widens the selected column.
  s.keys("Tab");
  s.keys("Tab");
  s.keys("y");
  ASSERT_TRUE(s.wait_for("Copied r123c0 to clipboard")) << s.screen();
  const std::string before = s.screen();
  const size_t c1_before = before.find("c1 ");
  s.keys(">");
  EXPECT_TRUE(s.wait_until([&](const std::string& now) {
    return now.find("c1 ") > c1_before && now.find("c1 ") != std::string::npos;
  })) << s.screen();
  s.keys("-");
  s.keys("S");
  ASSERT_TRUE(s.wait_for("Line wrap enabled")) << s.screen();
  s.keys("-");
  s.keys("W");
  ASSERT_TRUE(s.wait_for("Word wrap enabled")) << s.screen();
  s.keys("-");
  s.keys("W");
  ASSERT_TRUE(s.wait_for("Line wrap disabled")) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

// 60 rows "i,row i,<city>": Paris on rows 5, 25 and 35, Rome elsewhere.
void write_cities(const std::string& path) {
  std::ofstream out(path);
  out << "id,name,city\n";
  for (int i = 1; i <= 60; ++i) {
    out << i << ",row " << i << "," << (i == 5 || i == 25 || i == 35 ? "Paris" : "Rome") << "\n";
  }
}

TEST_F(ViewerE2E, FindFilterAndColumnFilterFromPrompts) {
  write_cities(dir_ + "/cities.csv");
  TmuxSession s(command(bin("tabsift") + " cities.csv"), 100, 20);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  s.keys("/");
  s.keys("Paris", true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Find \"Paris\": 1/3]")) << s.screen();
  // The current match is drawn on a light yellow background, the others without one.
  const std::string colours = s.screen(true);
  EXPECT_NE(colours.find("Paris"), std::string::npos);
  EXPECT_NE(colours.find("103m"), std::string::npos) << colours;
  s.keys("n");
  ASSERT_TRUE(s.wait_for("[Find \"Paris\": 2/3]")) << s.screen();
  EXPECT_NE(s.screen().find("25  │"), std::string::npos) << s.screen();
  s.keys("n");
  s.keys("n");  // no wrap-around: stays on the last
  ASSERT_TRUE(s.wait_for("[Find \"Paris\": 3/3]")) << s.screen();
  s.keys("N");
  ASSERT_TRUE(s.wait_for("[Find \"Paris\": 2/3]")) << s.screen();

  s.keys("&");
  s.keys("Paris", true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Filter \"Paris\": ")) << s.screen();
  ASSERT_TRUE(s.wait_gone("Rome")) << s.screen();
  s.keys("*");
  s.keys("^(id|city)$", true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Filter \"^(id|city)$\": 2/3 cols]")) << s.screen();
  EXPECT_EQ(s.screen().find("row 5"), std::string::npos) << s.screen();

  // Up in a new find prompt recalls the last find or filter pattern; Esc then removes the
  // row filter, the find and the column filter together.
  s.keys("/");
  s.keys("Up");
  ASSERT_TRUE(s.wait_for("Find: Paris")) << s.screen();
  s.keys("Escape");
  ASSERT_TRUE(s.wait_gone("[Filter")) << s.screen();
  ASSERT_TRUE(s.wait_for("Rome")) << s.screen();
  EXPECT_NE(s.screen().find("row 1 "), std::string::npos) << s.screen();
  s.keys("/");
  s.keys("(", true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("Invalid regex: ")) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

TEST_F(ViewerE2E, CellSearchesCopyAndHelp) {
  write_cities(dir_ + "/cities.csv");
  TmuxSession s(command("env -u DISPLAY -u WAYLAND_DISPLAY " + bin("tabsift") + " cities.csv"),
                100, 20);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  s.keys("@");
  ASSERT_TRUE(s.wait_for("Select a cell first before finding (#) or filtering (@) rows like it"))
      << s.screen();
  s.keys("Tab");
  s.keys("Tab");  // cell selection: row 1, id
  s.keys("j");
  s.keys("j");
  s.keys("j");
  s.keys("j");
  s.keys("l");
  s.keys("l");    // row 5, city: Paris
  s.keys("#");
  ASSERT_TRUE(s.wait_for("[Find \"^Paris$\" in city: 1/3]")) << s.screen();
  s.keys("y");
  ASSERT_TRUE(s.wait_for("Copied Paris to clipboard")) << s.screen();
  std::string buffer;
  EXPECT_TRUE(testing_wait::eventually(
      [&] {
        buffer = s.tmux_command("show-buffer");
        return buffer == "Paris";
      },
      testing_wait::kPatience, std::chrono::milliseconds(50)))
      << buffer;
  s.keys("@");
  ASSERT_TRUE(s.wait_for("[Filter \"^Paris$\" in city: 1/3]")) << s.screen();
  ASSERT_TRUE(s.wait_gone("Rome")) << s.screen();
  s.keys("r");
  ASSERT_TRUE(s.wait_gone("[Filter")) << s.screen();

  s.keys("?");
  ASSERT_TRUE(s.wait_for("Help")) << s.screen();
  const std::string first_page = s.screen();
  s.keys("j");
  EXPECT_TRUE(s.wait_until([&](const std::string& now) { return now != first_page; }))
      << s.screen();
  s.keys("q");  // closes the help page only
  ASSERT_TRUE(s.wait_for("[Row ")) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

TEST_F(ViewerE2E, SortByAColumnFlipsAndReportsAFailedSort) {
  {
    // score: integers in the first 1000 rows, so a text value later makes the sort fail.
    std::ofstream out(dir_ + "/scores.csv");
    out << "id,score,n\n";
    for (int i = 1; i <= 1200; ++i) {
      out << i << "," << (i * 37) % 1201 << "," << (i == 1100 ? std::string("oops") : std::to_string(i))
          << "\n";
    }
  }
  TmuxSession s(command(bin("tabsift") + " scores.csv"), 100, 20);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  s.keys("Tab");  // column selection: id
  s.keys("l");    // score
  s.keys("J");
  ASSERT_TRUE(s.wait_for("score [▴]")) << s.screen();
  // Ascending: score 1 is on data row 422 (422 * 37 = 13 * 1201 + 1), then score 2 on 844.
  ASSERT_TRUE(s.wait_for("422   │  422     1 ")) << s.screen();
  EXPECT_NE(s.screen().find("844   │  844     2 "), std::string::npos) << s.screen();
  s.keys("J");
  ASSERT_TRUE(s.wait_for("score [▾]")) << s.screen();
  // The largest score first: 1200 on data row 779 (779 * 37 = 24 * 1201 + 1200).
  ASSERT_TRUE(s.wait_for("779   │  779     1200 ")) << s.screen();

  // Find follows the order shown (and looks only at the selected column): the first match is
  // score 19 (data row 812), which the view scrolls to the top.
  s.keys("/");
  s.keys("^1[0-9]$", true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Find \"^1[0-9]$\" in score: 1/10]")) << s.screen();
  const std::string found = s.screen();
  const size_t top = found.find('\n', found.find("┬")) + 1;
  EXPECT_EQ(found.substr(top, found.find('\n', top) - top).rfind("812   │  812     19 ", 0), 0u)
      << found;

  s.keys("l");  // n: a text value after the first 1000 rows
  s.keys("J");
  ASSERT_TRUE(s.wait_for("[Sorting by n failed: ")) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

// An interrupt sent from elsewhere while the viewer runs (raw mode makes Ctrl-C a key, so it
// can only come from outside) gives the terminal back and removes the temporary file.
TEST_F(ViewerE2E, ExternalInterruptRestoresTheTerminalAndRemovesTheTemporaryFile) {
  // A private copy, so that its path finds this test's process and no other.
  const std::string input = dir_ + "/interrupt_me.parquet";
  fs::copy_file(kFixtures + "rows_2049.parquet", input);
  TmuxSession s("cd " + shell_quote(dir_) + " && TMPDIR=" + shell_quote(tmp_) + " " +
                    bin("gridpeek") + " " + shell_quote(input) +
                    "; echo EXIT=$?; stty -a | grep -o -e '-icanon' -e ' icanon' -e '-echo ' "
                    "-e ' echo '; sleep 60",
                120, 40);
  ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
  EXPECT_EQ(files_in_tmp(), 0u);  // the converted CSV has no name while the viewer reads it
  // Anchored on the program's own command line: the shell and tmux around it name the file too.
  e2e::run("pkill -INT -f " + shell_quote("^" + kBinaryDir + "/gridpeek " + input + "$"));
  ASSERT_TRUE(s.wait_for("EXIT=130")) << s.screen();
  ASSERT_TRUE(s.wait_for("icanon")) << s.screen();
  const std::string screen = s.screen();
  EXPECT_EQ(screen.find("[Row "), std::string::npos) << screen;  // the alternate screen is gone
  // Line mode and echo again (grep prints " icanon" and " echo", or "-icanon" and "-echo").
  EXPECT_NE(screen.find(" icanon"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" echo"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("-echo"), std::string::npos) << screen;
  EXPECT_EQ(s.tmux_command("display-message -p -t main '#{alternate_on}'"), "0\n");
  EXPECT_EQ(files_in_tmp(), 0u);
}

TEST_F(ViewerE2E, MissingFileIsReportedWithoutTouchingTheTerminal) {
  TmuxSession s(command(bin("tabsift") + " nosuch.csv"), 80, 12);
  ASSERT_TRUE(s.wait_for("EXIT=1")) << s.screen();
  EXPECT_NE(s.screen().find("Error: File not found: nosuch.csv"), std::string::npos) << s.screen();
}

}  // namespace
