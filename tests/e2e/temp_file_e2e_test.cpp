// The temporary CSV behind the viewer has no name in the temporary directory while it is read,
// so a process killed outright (kill -9, the OOM killer) leaves nothing there.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tmux_session_helper.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quote;
using e2e::TmuxSession;

using e2e::kBinaryDir;
using e2e::kFixtures;

size_t entries(const std::string& dir) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(TempFileE2E, AKilledViewerLeavesNothingInTheTemporaryDirectory) {
  const e2e::ScratchFolder scratch("temp_file_e2e");
  const std::string& dir = scratch.path();
  const std::string tmp = dir + "/tmp";
  fs::create_directory(tmp);
  {
    std::ofstream(dir + "/in.csv") << "a,b\n1,2\n3,4\n";
  }
  struct Case {
    const char* name;
    std::string program;  // runs in the background of the pane; its PID goes to pid.txt
  };
  const Case cases[] = {
      {"gridpeek", shell_quote(kBinaryDir + "/gridpeek") + " " +
                       shell_quote(kFixtures + "rows_2049.parquet")},
      {"tabsift on standard input", "cat in.csv | " + shell_quote(kBinaryDir + "/tabsift")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir + "/pid.txt");
    TmuxSession s("cd " + shell_quote(dir) + " && echo $$ > pid.txt && TMPDIR=" +
                      shell_quote(tmp) + " exec sh -c " + shell_quote(c.program),
                  100, 20);
    ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
    EXPECT_EQ(entries(tmp), 0u);
    // The pane's shell became the program (exec); kill every process of the pane at once.
    std::string pid;
    std::ifstream(dir + "/pid.txt") >> pid;
    ASSERT_FALSE(pid.empty());
    e2e::run("pkill -KILL -P " + pid + "; kill -KILL " + pid + " 2>/dev/null");
    for (int i = 0; i < 100 && entries(tmp) != 0; ++i) usleep(20000);
    EXPECT_EQ(entries(tmp), 0u);
  }
}

}  // namespace
