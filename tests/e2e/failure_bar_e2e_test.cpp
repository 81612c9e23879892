// The progress bar left on the terminal after a conversion that failed: it shows the rows really
// converted, never a full bar above the error.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include "tmux_session_helper.hpp"

namespace {

using e2e::shell_quote;
using e2e::TmuxSession;

using e2e::kBinaryDir;
using e2e::kFixtures;

TEST(FailureBarE2E, TheBarLeftAfterAFailureCountsTheRowsConverted) {
  const e2e::ScratchFolder scratch("failure_bar");
  const std::string& dir = scratch.path();
  // Two rows, the second holding a timestamp no date can show: nothing is written before it.
  TmuxSession session("cd " + shell_quote(dir) + " && " +
                          shell_quote(kBinaryDir + "/gridpeek") + " --export out.csv " +
                          shell_quote(kFixtures + "invalid_timestamp.parquet") +
                          "; echo EXIT=$?; sleep 60",
                      100, 20);
  ASSERT_TRUE(session.wait_for("EXIT=1")) << session.screen();
  const std::string screen = session.screen();
  EXPECT_NE(screen.find("0/2 rows"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("2/2 rows"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Error: Failed to process row 1 column 1"), std::string::npos) << screen;
}

}  // namespace
