// The progress bar of a dataset read with --where, through the gridpeek binary with its standard
// error on a pseudo-terminal (the bar draws only there): its total follows the row groups kept
// in each part as the parts open, so the final line counts the rows read, not every row.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/main/cli_run.hpp"
#include "tests/platform/columnar/parquet/parquet_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cli_test;
using namespace parquet_test;

std::string le64(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// One group of ascending ids, with the statistics that let a condition rule it out.
RowGroupLayout ids(const std::vector<int64_t>& values) {
  PageLayout page;
  page.num_values = static_cast<int32_t>(values.size());
  page.values = plain_int64(values);
  ChunkLayout chunk{{page}};
  chunk.min_value = le64(values.front());
  chunk.max_value = le64(values.back());
  chunk.null_count = 0;
  return {static_cast<int64_t>(values.size()), {chunk}};
}

void put(const fs::path& path, const std::vector<std::vector<int64_t>>& groups) {
  FileLayout layout;
  layout.columns = {{"id", PhysicalType::Int64, platform::parquet::Repetition::Required}};
  for (const auto& values : groups) layout.row_groups.push_back(ids(values));
  const std::vector<uint8_t> bytes = build_parquet(layout);
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct BarRun {
  int status = -1;
  std::string bar;  // everything written on standard error
};

// Runs gridpeek with standard error on a pseudo-terminal and standard output to /dev/null.
BarRun run_on_terminal(const std::vector<std::string>& args, const fs::path& tmpdir) {
  BarRun r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const std::string slave = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    const int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(s, 2);
    std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kBinary.c_str(), argv.data());
    _exit(127);
  }
  // Read until the child's side closes (EIO on Linux), then collect its status.
  char buffer[4096];
  while (true) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      r.bar.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(master);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

// The last "pos/len rows" the bar drew.
std::string last_count(const std::string& bar) {
  static const std::regex count("([0-9]+/[0-9]+) rows");
  std::string last;
  for (auto it = std::sregex_iterator(bar.begin(), bar.end(), count); it != std::sregex_iterator();
       ++it)
    last = (*it)[1];
  return last;
}

TEST(DatasetProgressCli, TheBarsTotalIsTheRowsOfTheGroupsKept) {
  const ScratchDir dir;
  // Two parts of two groups each: 12 rows, 3 a group.
  const fs::path table = dir.path() / "table";
  put(table / "a.parquet", {{1, 2, 3}, {100, 101, 102}});
  put(table / "b.parquet", {{4, 5, 6}, {200, 201, 202}});
  const struct {
    std::vector<std::string> args;
    std::string last;  // the bar's final count
  } cases[] = {
      {{}, "12/12"},                                   // no condition: every row
      {{"--where", "id < 50"}, "6/6"},                 // the first group of each part
      {{"--where", "id = 2"}, "3/3"},                  // one group of one part
      {{"--where", "id >= 150"}, "3/3"},               // the second group of the second part
      {{"--where", "id > 1000"}, "0/0"},               // every group ruled out
      {{"--where", "id < 50", "--rows", "1"}, "6/6"},  // full at the end, also when stopped early
      {{"--rows", "5"}, "5/5"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--export", (dir.path() / "out.csv").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(table.string());
    const BarRun r = run_on_terminal(args, dir.path());
    const std::string what = c.args.empty() ? "(all)" : c.args[1];
    EXPECT_EQ(r.status, 0) << what << ": " << r.bar;
    EXPECT_EQ(last_count(r.bar), c.last) << what << ": " << r.bar;
  }
}

}  // namespace
