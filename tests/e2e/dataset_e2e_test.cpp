// A dataset in a real terminal (tmux): a folder of parts opened by gridpeek shows one table with
// the united columns, names the folder in the status line, describes every type of a column on
// the information page, and leaves no temporary file behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tmux_session_helper.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quote;
using e2e::TmuxSession;

const std::string kBinary = std::string(GRIDPEEK_BINARY_DIR) + "/gridpeek";
using e2e::kFixtures;

TEST(DatasetE2E, FolderOpensAsOneTableWithItsInformationPage) {
  std::string pattern = testing::TempDir() + "/dataset_e2e_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string folder = kFixtures + "dataset_mixed";
  TmuxSession s("TMPDIR=" + shell_quote(dir.string()) + " " + shell_quote(kBinary) + " " +
                    shell_quote(folder) + "; echo EXIT=$?; sleep 60",
                140, 20);
  ASSERT_TRUE(s.wait_for("[Row 1/6")) << s.screen();
  const std::string table = s.screen();
  EXPECT_NE(table.find(folder + " [Row 1/6"), std::string::npos) << table;
  for (const char* cell : {"extra", "flag", "9007199254740993", "x7", "\"q\""})
    EXPECT_NE(table.find(cell), std::string::npos) << cell << "\n" << table;
  s.keys("i");
  ASSERT_TRUE(s.wait_for("id: Int32 | Int64 | Utf8")) << s.screen();
  EXPECT_TRUE(s.wait_for("sub/part-00003.parquet")) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_gone("Information")) << s.screen();
  s.keys("q");
  ASSERT_TRUE(s.wait_for("EXIT=0")) << s.screen();
  EXPECT_TRUE(fs::is_empty(dir));  // the temporary CSV is gone
  fs::remove_all(dir);
}

}  // namespace
