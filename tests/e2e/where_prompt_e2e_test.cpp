// The Where: prompt in a real terminal (tmux): gridpeek reads its table again under the
// condition typed and shows only the rows kept, a malformed condition is a message over the table
// as it was, r gives the whole table back, a condition that fails on a part gives the table
// before it back, and quitting leaves no temporary file behind; tabsift
// evaluates the same language over its CSV, and refuses a malformed --where as a usage error.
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

size_t entries(const std::string& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The files below `dir` that process `pid` holds open: the temporary CSV has no name while it is
// read, so only its handles show whether an earlier round's file is still kept.
size_t open_files_below(const std::string& pid, const std::string& dir) {
  size_t count = 0;
  std::error_code ec;
  const std::string below = fs::canonical(dir).string() + "/";
  for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(below, 0) == 0) ++count;
  }
  return count;
}

// rows_2049.parquet: id 0 .. 2048 with "name <id>".
TEST(WherePromptE2E, GridpeekReadsTheTableAgainUnderTheCondition) {
  const e2e::ScratchFolder scratch("where_prompt_e2e");
  const std::string tmp = scratch.path() + "/tmp";
  fs::create_directory(tmp);
  // The shell gives its PID to gridpeek (exec), for a look at the files it holds.
  const std::string program = "echo $$ > pid.txt; exec " + shell_quote(kBinaryDir + "/gridpeek") +
                              " " + shell_quote(kFixtures + "rows_2049.parquet");
  const std::string command = "cd " + shell_quote(scratch.path()) +
                              " && TMPDIR=" + shell_quote(tmp) + " sh -c " + shell_quote(program) +
                              " > chosen.txt; echo EXIT=$?; sleep 60";
  TmuxSession s(command, 120, 20);
  ASSERT_TRUE(s.wait_for("[Row 1/2049")) << s.screen();
  std::string pid;
  std::ifstream(scratch.path() + "/pid.txt") >> pid;
  ASSERT_FALSE(pid.empty());
  const size_t held = open_files_below(pid, tmp);
  ASSERT_GT(held, 0u) << "the viewer reads its temporary file";

  s.keys("w");
  ASSERT_TRUE(s.wait_for("Where:")) << s.screen();  // the line ends at the prompt
  s.keys("id % 500 = 7", /*literal=*/true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Where id % 500 = 7: 5 rows]")) << s.screen();
  EXPECT_EQ(open_files_below(pid, tmp), held) << "the first round's file was closed";
  for (const char* kept : {"│  7 ", "│  507 ", "│  1007 ", "│  1507 ", "│  2007 "}) {
    EXPECT_NE(s.screen().find(kept), std::string::npos) << kept << "\n" << s.screen();
  }
  EXPECT_EQ(s.screen().find("│  8 "), std::string::npos) << s.screen();
  EXPECT_NE(s.screen().find("[Row 1/5,"), std::string::npos) << s.screen();

  // Malformed: the position in the status line, the rows kept as they were.
  s.keys("w");
  s.keys("id >", /*literal=*/true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("Where: expected an expression, not the end at character 5"))
      << s.screen();
  EXPECT_NE(s.screen().find("name 1507"), std::string::npos) << s.screen();
  s.keys("w");
  s.keys("nmae = 'x'", /*literal=*/true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("Where: Unknown column 'nmae'; the closest are 'name'")) << s.screen();
  s.keys("j");  // the message lasts until the next key
  ASSERT_TRUE(s.wait_for("[Where id % 500 = 7: 5 rows]")) << s.screen();

  // The history offers the condition typed before, in an earlier round's viewer.
  s.keys("w");
  s.keys("Up");
  s.keys("Up");
  s.keys("Up");
  ASSERT_TRUE(s.wait_for("Where: id % 500 = 7")) << s.screen();
  s.keys("C-u");
  s.keys("name = 'name 4'", /*literal=*/true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Where name = 'name 4': 1 row]")) << s.screen();

  s.keys("r");
  ASSERT_TRUE(s.wait_for("[Row 1/2049")) << s.screen();
  EXPECT_EQ(s.screen().find("[Where"), std::string::npos) << s.screen();
  EXPECT_EQ(open_files_below(pid, tmp), held) << "the earlier rounds' files were closed";

  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  EXPECT_EQ(entries(tmp), 0u);
  std::ifstream in(scratch.path() + "/chosen.txt");
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(printed, "") << "q prints nothing";
}

// A --where on gridpeek's command line is shown the same way; a condition typed later keeps the
// --columns list (and may read a column it leaves out), and Esc gives the whole table.
TEST(WherePromptE2E, GridpeeksCommandLineConditionAndColumnsStay) {
  const e2e::ScratchFolder scratch("where_prompt_e2e");
  const std::string command =
      "cd " + shell_quote(scratch.path()) + " && TMPDIR=" + shell_quote(scratch.path()) + " " +
      shell_quote(kBinaryDir + "/gridpeek") + " --columns name,value --where 'id < 3' " +
      shell_quote(kFixtures + "rows_2049.parquet") + "; echo EXIT=$?; sleep 60";
  TmuxSession s(command, 120, 20);
  ASSERT_TRUE(s.wait_for("[Where id < 3: 3 rows]")) << s.screen();
  s.keys("w");
  s.keys("id = 4", /*literal=*/true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Where id = 4: 1 row]")) << s.screen();
  EXPECT_NE(s.screen().find("name 4"), std::string::npos) << s.screen();
  EXPECT_NE(s.screen().find("Col 1/2]"), std::string::npos) << "the columns listed" << s.screen();
  EXPECT_EQ(s.screen().find("flag"), std::string::npos) << s.screen();
  s.keys("Escape");
  ASSERT_TRUE(s.wait_for("[Row 1/2049, Col 1/2]")) << s.screen();
  EXPECT_EQ(s.screen().find("[Where"), std::string::npos) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
}

// A condition that binds to the table but cannot be evaluated on one of its parts (dataset_mixed:
// id is text in sub/part-00003.parquet) fails before its viewer opens: the table before it comes
// back, read again under its own condition, with the failure on its status line until the next
// key; the prompt's history keeps the condition that failed, and quitting succeeds and leaves no
// temporary file.
TEST(WherePromptE2E, AConditionThatFailsOnAPartGivesTheTableBeforeItBack) {
  const e2e::ScratchFolder scratch("where_prompt_e2e");
  const std::string tmp = scratch.path() + "/tmp";
  fs::create_directory(tmp);
  const std::string command = "cd " + shell_quote(scratch.path()) +
                              " && TMPDIR=" + shell_quote(tmp) + " " +
                              shell_quote(kBinaryDir + "/gridpeek") + " " +
                              shell_quote(kFixtures + "dataset_mixed") + "; echo EXIT=$?; sleep 60";
  TmuxSession s(command, 160, 14);
  ASSERT_TRUE(s.wait_for("[Row 1/6")) << s.screen();
  s.keys("w");
  s.keys("flag = true", /*literal=*/true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Where flag = true: 1 row]")) << s.screen();

  s.keys("w");
  s.keys("id > 1", /*literal=*/true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("Where: Failed to convert parquet file ")) << s.screen();
  EXPECT_NE(s.screen().find("sub/part-00003.parquet"), std::string::npos) << s.screen();
  EXPECT_NE(s.screen().find("x7"), std::string::npos) << "the row flag = true keeps\n"
                                                      << s.screen();
  EXPECT_EQ(s.screen().find("9007199254740993"), std::string::npos) << s.screen();
  s.keys("j");
  ASSERT_TRUE(s.wait_for("[Where flag = true: 1 row]")) << s.screen();

  s.keys("w");
  s.keys("Up");
  ASSERT_TRUE(s.wait_for("Where: id > 1")) << s.screen();
  s.keys("Escape");  // leaves the prompt
  ASSERT_TRUE(s.wait_for("[Where flag = true: 1 row]")) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  EXPECT_EQ(entries(tmp), 0u);
}

TEST(WherePromptE2E, TabsiftFiltersItsCsvAndRefusesAMalformedCondition) {
  const e2e::ScratchFolder scratch("where_prompt_e2e");
  {
    std::ofstream(scratch.path() + "/people.csv")
        << "id,name,born\n1,ann,1990-05-01\n2,bob,1985-01-20\n3,cid,2001-11-30\n";
  }
  const std::string tabsift = shell_quote(kBinaryDir + "/tabsift");
  const std::string base = "cd " + shell_quote(scratch.path()) + " && ";
  TmuxSession s(
      base + tabsift + " --where \"born < '2000-01-01'\" people.csv; echo EXIT=$?; sleep 60", 100,
      12);
  ASSERT_TRUE(s.wait_for("[Where born < '2000-01-01': 2 rows]")) << s.screen();
  EXPECT_NE(s.screen().find("ann"), std::string::npos) << s.screen();
  EXPECT_NE(s.screen().find("bob"), std::string::npos) << s.screen();
  EXPECT_EQ(s.screen().find("cid"), std::string::npos) << s.screen();
  s.keys("w");
  s.keys("name LIKE 'c%'", /*literal=*/true);
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("[Where name LIKE 'c%': 1 row]")) << s.screen();
  EXPECT_NE(s.screen().find("cid"), std::string::npos) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();

  const std::string refused =
      e2e::run(base + tabsift + " --where 'id = (1' people.csv 2>&1; echo EXIT=$?");
  EXPECT_EQ(refused,
            "Error: --where: expected ')', not the end at character 8\n  id = (1\n         ^\n"
            "EXIT=2\n");
}

}  // namespace
