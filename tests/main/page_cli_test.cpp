// What --where leaves unread inside a row group, through the gridpeek binary: a file with a page
// index whose page of rows 30..39 is damaged (wrong CRC) in every column. A run that succeeds
// shows that page was not read; the cases whose condition may match there, or that the index
// cannot judge, must read it and fail. Without an index, the columns beside the condition's are
// decoded only for the rows that match, so their damaged page is read only when one does.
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

// id 0..59 and payload = 10 * id, in pages of 10 rows; page 3 damaged (in payload only when
// `payload_only`).
std::vector<uint8_t> paged_file(bool page_index = true, bool payload_only = false) {
  FileLayout layout;
  layout.page_index = page_index;
  layout.columns = {{"id", PhysicalType::Int64, platform::parquet::Repetition::Required},
                    {"payload", PhysicalType::Int64, platform::parquet::Repetition::Required}};
  RowGroupLayout group{60, {ChunkLayout{}, ChunkLayout{}}};
  for (int p = 0; p < 6; ++p) {
    for (int c = 0; c < 2; ++c) {
      std::vector<int64_t> values;
      for (int r = 0; r < 10; ++r) values.push_back((p * 10 + r) * (c ? 10 : 1));
      PageLayout page{PageType::DataPage, 10, PageEncoding::Plain, {}, plain_int64(values)};
      page.crc = true;
      page.corrupt_crc = p == 3 && (c == 1 || !payload_only);
      page.min = le64(values.front());
      page.max = le64(values.back());
      group.chunks[static_cast<size_t>(c)].pages.push_back(page);
    }
  }
  layout.row_groups.push_back(group);
  return build_parquet(layout);
}

struct Case {
  std::vector<std::string> args;
  std::string csv;  // empty: the run must fail, having read the damaged page
};

const std::vector<Case> kCases = {
    {{"--where", "id = 12"}, "id,payload\n12,120\n"},
    {{"--where", "id = 12", "--columns", "payload"}, "payload\n120\n"},
    {{"--where", "id < 2 OR id > 57"}, "id,payload\n0,0\n1,10\n58,580\n59,590\n"},
    {{"--where", "payload = 450 AND id >= 45"}, "id,payload\n45,450\n"},
    {{"--where", "id = 21 OR payload = 410", "--rows", "1"}, "id,payload\n21,210\n"},
    {{"--where", "id > 100"}, "id,payload\n"},
    {{"--where", "id = 35"}, ""},  // the damaged page may hold it
    {{"--where", "id BETWEEN 28 AND 31"}, ""},
    {{"--where", "id + 0 = 12"}, ""},  // not judged: every page is read
    {{"--where", "id = 12 OR payload + 0 = 1"}, ""},
};

void check(const std::vector<uint8_t>& bytes, const std::vector<Case>& cases) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "paged.parquet";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--export", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(path.string());
    const Outcome r = run(args);
    SCOPED_TRACE(c.args[1]);
    if (c.csv.empty()) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find("fails its CRC check"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.csv);
    }
  }
}

TEST(PageCli, PagesThatCannotMatchAreNotRead) { check(paged_file(), kCases); }

// Without a page index, the condition's column is decoded whole and the other only where rows
// match: payload's damaged page is read only when one of its rows matches.
const std::vector<Case> kLateCases = {
    {{"--where", "id = 12"}, "id,payload\n12,120\n"},
    {{"--where", "id + 0 = 12"}, "id,payload\n12,120\n"},
    {{"--where", "id > 50 OR id < 1", "--columns", "payload"},
     "payload\n0\n510\n520\n530\n540\n550\n560\n570\n580\n590\n"},
    {{"--where", "id > 100"}, "id,payload\n"},
    {{"--where", "id = 35"}, ""},
    {{"--where", "id = 35", "--columns", "id"}, "id\n35\n"},  // payload is not read at all
    {{"--where", "payload = 120"}, ""},  // the condition's column is read whole
};

TEST(PageCli, ColumnsBesideTheConditionAreDecodedOnlyWhereRowsMatch) {
  check(paged_file(false, true), kLateCases);
}

// The condition fails on the rows of id, before payload (damaged) is read at all.
TEST(PageCli, AFailingConditionIsReportedAsTheConditions) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "paged.parquet";
  {
    const std::vector<uint8_t> bytes = paged_file(false, true);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  const Outcome r =
      run({"--export", "-", "--where",
           "(id + 1) * 9223372036854775807 * 9223372036854775807 * 9223372036854775807 > 0",
           path.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: Failed to apply --where"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("out of range"), std::string::npos) << r.err;
}

}  // namespace
