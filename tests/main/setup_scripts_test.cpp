// The set-up scripts: running the program installs only what building and running need, the
// tests add their own tools; scripts/run takes the paths it is given from where it was started.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/main/cli_run.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kScripts = fs::path(GRIDPEEK_SOURCE_DIR) / "scripts";

// Standard output of a shell command, and its exit status.
std::pair<std::string, int> shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::set<std::string> packages(const std::string& options) {
  const auto [out, status] = shell("'" + (kScripts / "install-deps").string() + "' " + options);
  EXPECT_EQ(status, 0) << options;
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) names.insert(line);
  return names;
}

TEST(SetupScripts, RunningInstallsNoTestToolsAndTheTestsAddThem) {
  const std::set<std::string> run = packages("--print");
  const std::set<std::string> test = packages("--test --print");
  for (const char* needed : {"build-essential", "cmake", "ninja-build", "libcurl4-openssl-dev",
                             "libre2-dev", "libtbb-dev", "tzdata", "ca-certificates"})
    EXPECT_EQ(run.count(needed), 1u) << needed;
  for (const char* tool : {"radosgw", "ceph-mon", "ceph-osd", "clang-14", "libclang-rt-14-dev",
                           "libgtest-dev", "libgmock-dev", "libbenchmark-dev", "tmux", "ccache",
                           "nodejs"}) {
    EXPECT_EQ(run.count(tool), 0u) << tool;
    EXPECT_EQ(test.count(tool), 1u) << tool;
  }
  EXPECT_TRUE(std::includes(test.begin(), test.end(), run.begin(), run.end()));
  EXPECT_EQ(shell("'" + (kScripts / "install-deps").string() + "' --bogus 2>/dev/null").second, 2);
}

// scripts/run in a copy of the repository whose install, build and program are stand-ins that
// say where they ran and with what.
TEST(SetupScripts, RunOpensAFileNamedRelativeToWhereItWasStarted) {
  cli_test::ScratchDir scratch;
  const fs::path root = scratch.path() / "repo";
  fs::create_directories(root / "scripts");
  fs::create_directories(root / "build" / "release");
  fs::create_directories(scratch.path() / "data");
  fs::copy_file(kScripts / "run", root / "scripts" / "run");
  const auto stand_in = [](const fs::path& path, const std::string& name) {
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $* in $(pwd)\"\n";
    fs::permissions(path, fs::perms::owner_all);
  };
  stand_in(root / "scripts" / "install-deps", "install-deps");
  stand_in(root / "scripts" / "build", "build");
  stand_in(root / "build" / "release" / "gridpeek", "gridpeek");
  const std::string data = fs::canonical(scratch.path() / "data").string();
  const std::string repo = fs::canonical(root).string();
  const auto [out, status] = shell("cd '" + data + "' && ../repo/scripts/run sales.parquet");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "install-deps  in " + repo + "\nbuild  in " + repo +
                     "\ngridpeek sales.parquet in " + data + "\n");
}

}  // namespace
