// A presigned URL in a real terminal (tmux): the viewer's title and status line, and its
// information page, show the URL with its signature and password masked. The object comes
// from the tests' HTTP server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/platform/remote/http_server_helper.hpp"
#include "tmux_session_helper.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quote;
using e2e::TmuxSession;

const std::string kSignature = "5d672d79c15b13162d9279b88f4e2fc17e1f7cd1eb8fa8d7a0cbfd5f3c5e6d2a";
const std::string kPassword = "hunter2-password";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PresentedUrlE2E, TheViewerAndItsInformationPageShowThePresignedUrlMasked) {
  const std::string body =
      slurp(std::string(GRIDPEEK_SOURCE_DIR) + "/tests/fixtures/rows_1025.parquet");
  testing_http::TestServer server(
      [&](const testing_http::Request& r) { return testing_http::range_reply(r, body, "\"v1\""); });
  const std::string port = std::to_string(server.port());
  const std::string url = "http://ann:" + kPassword + "@127.0.0.1:" + port +
                          "/t.parquet?X%2DAmz%2DSignature=" + kSignature;
  const std::string shown =
      "http://ann:***@127.0.0.1:" + port + "/t.parquet?X%2DAmz%2DSignature=***";
  std::string dir = testing::TempDir() + "/presented_e2e_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string command = "cd " + shell_quote(dir) +
                              " && NO_PROXY=127.0.0.1 TMPDIR=" + shell_quote(dir) + " " +
                              shell_quote(std::string(GRIDPEEK_BINARY_DIR) + "/gridpeek") + " " +
                              shell_quote(url) + "; echo EXIT=$?; sleep 60";
  {
    TmuxSession s(command, 200, 24);
    ASSERT_TRUE(s.wait_for("[Row 1/")) << s.screen();
    std::string screen = s.screen();
    EXPECT_NE(screen.find(shown + " [Row 1/"), std::string::npos) << screen;  // status line
    EXPECT_EQ(screen.find(kSignature.substr(0, 12)), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kPassword), std::string::npos) << screen;
    s.keys("i");
    ASSERT_TRUE(s.wait_for("Information")) << s.screen();
    ASSERT_TRUE(s.wait_for("File")) << s.screen();
    screen = s.screen();
    EXPECT_NE(screen.find("File            " + shown + " "), std::string::npos) << screen;
    EXPECT_NE(screen.find("URL             " + shown + " "), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kSignature.substr(0, 12)), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kPassword), std::string::npos) << screen;
  }
  fs::remove_all(dir);
}

}  // namespace
