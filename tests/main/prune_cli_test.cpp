// What --where and --columns leave unread, through the gridpeek binary: files (and datasets of
// them) whose row groups or columns that no answer needs hold damaged pages. Reading such a
// place fails, so a run that succeeds shows it was skipped, and the cases at the edge of the
// statistics show it is read whenever a match may be there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

ChunkLayout int64_chunk(const std::vector<int64_t>& values) {
  PageLayout page;
  page.num_values = static_cast<int32_t>(values.size());
  page.values = plain_int64(values);
  ChunkLayout chunk{{page}};
  chunk.min_value = le64(values.front());
  chunk.max_value = le64(values.back());
  chunk.null_count = 0;
  return chunk;
}

// Three values whose page holds 5 bytes of the 24 it needs, under statistics [lo, hi].
ChunkLayout damaged_chunk(int64_t lo, int64_t hi) {
  ChunkLayout chunk = int64_chunk({lo, lo + 1, hi});
  chunk.pages[0].values.resize(5);
  return chunk;
}

ColumnLayout required(const std::string& name) {
  return {name, PhysicalType::Int64, platform::parquet::Repetition::Required};
}

// id 1..3 then 100..102 (a damaged group), payload 10..30 then 1000..1002.
std::vector<uint8_t> two_groups() {
  FileLayout layout;
  layout.columns = {required("id"), required("payload")};
  layout.row_groups.push_back({3, {int64_chunk({1, 2, 3}), int64_chunk({10, 20, 30})}});
  layout.row_groups.push_back({3, {damaged_chunk(100, 102), damaged_chunk(1000, 1002)}});
  return build_parquet(layout);
}

// id 1..3 and payload 10..30, and a damaged column junk.
std::vector<uint8_t> damaged_column() {
  FileLayout layout;
  layout.columns = {required("id"), required("payload"), required("junk")};
  layout.row_groups.push_back(
      {3, {int64_chunk({1, 2, 3}), int64_chunk({10, 20, 30}), damaged_chunk(7, 9)}});
  return build_parquet(layout);
}

// Writes `bytes` at `path`, creating its folders.
std::string put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

struct Case {
  std::vector<std::string> args;
  std::string csv;  // empty: the run must fail, having read a damaged page
};

void check(const std::string& table, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--export", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(table);
    const Outcome r = run(args);
    const std::string what = c.args.size() > 1 ? c.args[1] : c.args[0];
    if (c.csv.empty()) {
      EXPECT_EQ(r.status, 1) << what << ": " << r.out;
      EXPECT_NE(r.err.find("Error: "), std::string::npos) << what << ": " << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(r.out, c.csv) << what;
    }
  }
}

const std::vector<Case> kGroupCases = {
    {{"--where", "id < 50"}, "id,payload\n1,10\n2,20\n3,30\n"},
    {{"--where", "id <= 100"}, ""},  // the damaged group's min: it must be read
    {{"--where", "id = 2 OR id = 200", "--columns", "payload"}, "payload\n20\n"},
    {{"--where", "id = 101 OR id = 2"}, ""},
    {{"--where", "NOT (id >= 100)", "--rows", "2"}, "id,payload\n1,10\n2,20\n"},
    {{"--where", "id > 102"}, "id,payload\n"},  // every group skipped
    {{"--where", "id > 101"}, ""},
    {{"--where", "id IS NULL"}, "id,payload\n"},
    {{"--where", "payload BETWEEN 5 AND 25"}, "id,payload\n1,10\n2,20\n"},
    {{"--where", "payload + 0 = 10"}, ""},  // not judged: every group is read
};

const std::vector<Case> kColumnCases = {
    {{"--columns", "id,payload"}, "id,payload\n1,10\n2,20\n3,30\n"},
    {{"--where", "payload = 20", "--columns", "id"}, "id\n2\n"},
    {{"--where", "junk = 8", "--columns", "id"}, ""},
    {{"--columns", "payload,junk"}, ""},
};

TEST(PruneCli, SkipsRowGroupsThatCannotMatch) {
  const ScratchDir dir;
  check(put(dir.path() / "groups.parquet", two_groups()), kGroupCases);
}

TEST(PruneCli, ReadsOnlyTheColumnsShownAndTested) {
  const ScratchDir dir;
  check(put(dir.path() / "columns.parquet", damaged_column()), kColumnCases);
}

// The same cases over a dataset (a folder) of one such part.
TEST(PruneCli, DatasetPartsAreJudgedEachByItsOwnStatistics) {
  const ScratchDir dir;
  put(dir.path() / "groups" / "a.parquet", two_groups());
  check((dir.path() / "groups").string(), kGroupCases);
  put(dir.path() / "columns" / "a.parquet", damaged_column());
  check((dir.path() / "columns").string(), kColumnCases);
}

// A hive partition column is no file column: it is never judged by a file's statistics.
TEST(PruneCli, PartitionValuesAreNotFileStatistics) {
  const ScratchDir dir;
  put(dir.path() / "k=5" / "a.parquet", two_groups());
  check(dir.path().string(),
        {
            {{"--where", "k = '5' AND id < 50", "--columns", "id,k"}, "id,k\n1,5\n2,5\n3,5\n"},
            {{"--where", "k = '5' OR id < 50"}, ""},
        });
}

}  // namespace
