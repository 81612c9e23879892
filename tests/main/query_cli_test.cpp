// --where and --columns through the gridpeek binary: the rows and columns exported from a file,
// a dataset and a lake table, --rows counting matching rows, and the errors found before any
// data is read (status 2 for a malformed condition, 1 for one that does not fit the table, no
// export file in either case).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/columnar/parquet/reader.hpp"
#include "platform/remote/locator.hpp"
#include "tests/main/cli_run.hpp"

namespace {

using namespace cli_test;

// Runs the gridpeek binary through run() and compares its exit status, standard output and
// standard error with tables of cases. Successful exports go to standard output, so the CSV can be
// compared as text, while failing ones name a file in a scratch folder, so its absence can be
// checked. The read plan is taken from the JSON of --info, and its byte count is held against
// bounds worked out by opening the same Parquet file directly with ParquetReader. Inputs are
// either files under kFixtures, found by this helper, or corpus tables addressed from
// GRIDPEEK_SOURCE_DIR.
std::string fixture(const std::string& name) { return (kFixtures / name).string(); }

TEST(QueryCli, ExportsTheMatchingRowsAndChosenColumns) {
  const std::string rows = fixture("rows_1025.parquet");
  // Each case carries its own table path as the last argument and needs at least two arguments,
  // because args[1] labels its failures. For "-id > -2" ids 0 and 1 pass (0 and -1) while id 2
  // gives -2 and does not, hence two rows. Chosen columns come out in the order asked for, and one
  // may be repeated.
  const struct {
    std::vector<std::string> args;
    std::string csv;
  } cases[] = {
      {{"--where", "id BETWEEN 10 AND 12", "--columns", "flag,id", rows},
       "flag,id\ntrue,10\nfalse,11\ntrue,12\n"},
      // --rows counts matching rows, from wherever they are in the file.
      {{"--where", "id >= 1020 OR id = 3", "--rows", "2", "--columns", "id", rows},
       "id\n3\n1020\n"},
      {{"--where", "id > 5", "--rows", "0", "--columns", "name", rows}, "name\n"},
      {{"--where=-id > -2", "--columns=value, name", rows},
       "value,name\n-100,\"name 0, with comma\"\n-99.75,name 1\n"},
      {{"--where", "id = 1", "--columns", "\"name\",id,name", rows},
       "name,id,name\nname 1,1,name 1\n"},
      {{"--where", "name IS NULL AND id < 40", "--columns", "id", rows},
       "id\n3\n10\n17\n24\n31\n38\n"},
      {{"--where", "false", rows}, "id,name,value,flag\n"},
      // A dataset's partition column, NULL in the default partition.
      {{"--where", "year = '2024' AND price > 0", "--columns", "id,year", fixture("dataset_hive")},
       "id,year\n6,2024\n5,2024\n3,2024\n"},
      {{"--where", "year IS NULL", "--columns", "id", fixture("dataset_hive")}, "id\n7\n"},
      // A Delta table: its logical columns and partition values.
      {{"--where", "letter IN ('a', 'c') OR letter IS NULL", "--columns", "number,letter",
        GRIDPEEK_SOURCE_DIR "/../shared/lake-corpus/delta/kd-basic_partitioned/table"},
       "number,letter\n6,NULL\n4,a\n1,a\n3,c\n"},
  };
  for (const auto& c : cases) {
    // The target "-" sends the CSV to standard output, which is what r.out is compared with.
    std::vector<std::string> args = {"--export", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.csv) << c.args[1];
  }
}

TEST(QueryCli, ErrorsComeBeforeAnyDataAndWriteNothing) {
  const std::string rows = fixture("rows_1025.parquet");
  // The message is a fragment looked for anywhere in standard error, not the whole text. Positions
  // in it count from 1: "id = (1" has 7 characters, so its end is character 8, and the caret line
  // has 9 spaces, 2 of indent and 7 for the condition. In "id,,name" the empty name is found at
  // the second comma, character 4.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--where", "id = (1"},
       2,
       "Error: --where: expected ')', not the end at character 8\n  id = (1\n         ^\n"},
      {{"--where", "-id > 0"}, 2, "a value that begins with '-' must be attached with '='"},
      {{"--columns", "id,,name"}, 2, "--columns: empty column name at character 4"},
      {{"--info", "--where", "idd = 1"}, 1, "Error: --where: Unknown column 'idd'"},
      {{"--schema", "--columns", "nmae"}, 1, "--columns: Unknown column 'nmae'"},
      {{"--where", "idd = 1"}, 1, "Error: --where: Unknown column 'idd'; the closest are 'id'"},
      {{"--where", "name = 5"},
       1,
       "Cannot compare column 'name' (Utf8) and 5: VARCHAR = INTEGER is not defined"},
      {{"--where", "id = 'x'"}, 1, "Cannot convert 'x' to column 'id' (Int64)"},
      {{"--where", "id"}, 1, "The condition must be true or false"},
      {{"--columns", "id,nmae"}, 1, "--columns: Unknown column 'nmae'; the closest are 'name'"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that a target left by an earlier one cannot be mistaken for
    // this one's.
    ScratchDir dir;
    const fs::path target = dir.path() / "out.csv";
    std::vector<std::string> args = c.args;
    // --info and --schema report instead of exporting, so they get no --export. For them the check
    // that the target is absent holds trivially.
    if (c.args[0] != "--info" && c.args[0] != "--schema") args.insert(args.begin(), {"--export", target.string()});
    // The table path goes last here, after the options, so the cases above list options alone.
    args.push_back(rows);
    const Outcome r = run(args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[1] << ": " << r.err;
    // Nothing may reach standard output either: a header line printed before the condition was
    // checked would show up here.
    EXPECT_TRUE(r.out.empty()) << c.args[1];
    EXPECT_FALSE(fs::exists(target)) << c.args[1];
  }
}

TEST(QueryCli, SchemaShowsTheChosenColumnsAndInfoTheReadPlan) {
  const std::string rows = fixture("rows_1025.parquet");
  const std::string delta =
      GRIDPEEK_SOURCE_DIR "/../shared/lake-corpus/delta/kd-basic_partitioned/table";
  // The column named by --where in the second case, number, is missing from the expected text: a
  // condition adds no column to the schema shown.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } texts[] = {
      {{"--schema", "--columns", "flag, id", rows},
       "duckdb_schema\n  flag: optional BOOLEAN -> Boolean\n"
       "  id: optional INT64 [INT_64] -> Int64\n"},
      {{"--schema", "--where", "number > 3", "--columns", "letter", delta},
       "table (Delta Lake, version 1)\n  letter: Utf8 (partition)\n"},
  };
  for (const auto& c : texts) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }

  // For a table, files left out by their statistics add nothing to groups_skipped: "number = 2"
  // skips 5 files and still expects 0. The byte counts of each split add up to the whole table,
  // 751 + 3754 = 4505, which is also what "letter = 'z'" skips when no file is kept.
  const struct {
    std::vector<std::string> args;
    // The nested pairs in the cases below become a JSON object, since each inner list starts with
    // a string. A nullptr becomes JSON null, which is also how manifests_skipped is expected for
    // this Delta table.
    nlohmann::json files;  // null for a single file
    int64_t groups_kept, groups_skipped;
  } plans[] = {
      {{"--where", "id > 5000", rows}, nullptr, 0, 1},
      {{"--where", "id >= 0", "--columns", "id", rows}, nullptr, 1, 0},
      {{"--where", "number = 2", delta},
       {{"kept", 1}, {"skipped", 5}, {"bytes_kept", 751}, {"bytes_skipped", 3754}, {"manifests_skipped", nullptr}}, 1, 0},
      {{"--where", "number > 1", delta},  // the kept files' row groups summed
       {{"kept", 5},
        {"skipped", 1},
        {"bytes_kept", 3754},
        {"bytes_skipped", 751},
        {"manifests_skipped", nullptr}},
       5,
       0},
      {{"--where", "letter = 'z'", delta},
       {{"kept", 0}, {"skipped", 6}, {"bytes_kept", 0}, {"bytes_skipped", 4505}, {"manifests_skipped", nullptr}}, 0, 0},
  };
  for (const auto& c : plans) {
    std::vector<std::string> args = {"--info", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    // With exceptions turned off, malformed output gives a discarded value instead of throwing, so
    // the next assertion fails and prints the output.
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.out;
    // This must come before the lookup below: operator[] on a const object has no defined result
    // for a missing key.
    ASSERT_TRUE(doc.contains("read_plan")) << r.out;
    const auto& plan = doc["read_plan"];
    EXPECT_EQ(plan["where"], c.args[1]);
    EXPECT_EQ(plan["files"], c.files) << c.args[1];
    EXPECT_EQ(plan["row_groups_kept"], c.groups_kept) << c.args[1];
    EXPECT_EQ(plan["row_groups_skipped"], c.groups_skipped) << c.args[1];
    // With no row group kept there is nothing to fetch, so the byte estimate has to be exactly
    // zero.
    if (c.groups_kept == 0) {
      EXPECT_EQ(plan["bytes_to_read"], 0) << c.args[1];
    }
  }
  // A file with a page index: the pages of the condition's column a read would skip.
  {
    const Outcome r = run({"--info", "--json", "--where", "id = 4321",
                           GRIDPEEK_SOURCE_DIR "/../shared/parquet-corpus/alltypes_tiny_pages_plain.parquet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The plan is copied, not bound by reference, because the parsed document is a temporary that
    // ends with this statement.
    const auto plan = nlohmann::json::parse(r.out, nullptr, false)["read_plan"];
    EXPECT_GE(plan["pages_kept"], 1) << plan;
    // The margin is a ratio, so it does not depend on the exact page count: with 1 page kept, at
    // least 11 must be skipped.
    EXPECT_GT(plan["pages_skipped"], 10 * plan["pages_kept"].get<int64_t>()) << plan;
    // Without a page index no page is judged.
    const Outcome plain = run({"--info", "--json", "--where", "id > 5", rows});
    const auto none = nlohmann::json::parse(plain.out, nullptr, false)["read_plan"];
    EXPECT_EQ(none["pages_kept"], 0) << none;
    EXPECT_EQ(none["pages_skipped"], 0) << none;
  }
  // Bytes to read by the pages a read fetches: far below the kept group's chunks, yet at least
  // one page of every column read (its smallest, by the file's own OffsetIndex).
  {
    // The bounds come from the file's own metadata and page index, not from the program's report,
    // so the two can disagree.
    const std::string tiny =
        GRIDPEEK_SOURCE_DIR "/../shared/parquet-corpus/alltypes_tiny_pages_plain.parquet";
    auto file = platform::remote::open_location(tiny);
    ASSERT_TRUE(file.ok());
    auto reader = platform::parquet::ParquetReader::open(*file);
    ASSERT_TRUE(reader.ok());
    const auto& md = (*reader)->metadata();
    // The sums below look at row group 0 alone, so they cover the file only while it has a single
    // group.
    ASSERT_EQ(md.row_groups.size(), 1u);
    const size_t leaves = md.row_groups[0].columns.size();
    std::vector<int> all(leaves);
    for (size_t c = 0; c < leaves; ++c) all[c] = static_cast<int>(c);
    const auto indexes = (*reader)->read_page_indexes(std::vector<int>{0}, all, false);
    // Adds up the smallest page of each given column, a lower bound for any read that takes at
    // least one page from each. It gives 0 as soon as one column has no page index or no pages,
    // and the check for a positive floor then fails the test instead of letting an empty bound
    // pass.
    const auto floor_of = [&](const std::vector<int>& columns) {
      uint64_t bytes = 0;
      for (const int c : columns) {
        const auto* index = indexes.find(0, c);
        // The braces give this return the same type as the one at the end, which the lambda's
        // deduced return type requires.
        if (!index || index->offsets.pages.empty()) return uint64_t{0};
        int32_t smallest = index->offsets.pages[0].compressed_page_size;
        for (const auto& page : index->offsets.pages)
          smallest = std::min(smallest, page.compressed_page_size);
        bytes += static_cast<uint64_t>(smallest);
      }
      return bytes;
    };
    uint64_t chunks = 0;
    for (const auto& chunk : md.row_groups[0].columns)
      chunks += static_cast<uint64_t>(chunk.meta_data->total_compressed_size);
    // The condition in both cases is on id, leaf 0, so choosing id alone leaves that single leaf
    // to read. A condition on another column would add its leaf to the list.
    const struct {
      std::vector<std::string> columns;  // --columns, empty: all
      std::vector<int> leaves;           // the columns read
      uint64_t whole;                    // their chunks' bytes
    } cases[] = {
        {{}, all, chunks},
        {{"--columns", "id"}, {0},
         static_cast<uint64_t>(md.row_groups[0].columns[0].meta_data->total_compressed_size)},
    };
    for (const auto& c : cases) {
      std::vector<std::string> args = {"--info", "--json", "--where", "id = 4321"};
      args.insert(args.end(), c.columns.begin(), c.columns.end());
      args.push_back(tiny);
      const Outcome r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const auto plan = nlohmann::json::parse(r.out, nullptr, false)["read_plan"];
      const auto bytes = plan["bytes_to_read"].get<uint64_t>();
      const uint64_t floor = floor_of(c.leaves);
      ASSERT_GT(floor, 0u);
      EXPECT_GE(bytes, floor) << plan;
      // Below a tenth of the chunks' bytes, so an estimate that counted whole chunks would fail.
      EXPECT_LT(bytes, c.whole / 10) << plan;
    }
  }
  // --columns alone: every row group, the bytes of the chosen column's chunks only.
  const Outcome all = run({"--info", "--json", "--columns", "id", rows});
  ASSERT_EQ(all.status, 0) << all.err;
  const auto doc = nlohmann::json::parse(all.out, nullptr, false);
  // Without a condition the key is still present in the plan, with a null value.
  EXPECT_EQ(doc["read_plan"]["where"], nullptr);
  EXPECT_EQ(doc["read_plan"]["columns"], nlohmann::json::array({"id"}));
  // The file's first column is id, so entry 0 holds the size to compare with.
  EXPECT_EQ(doc["read_plan"]["bytes_to_read"], doc["columns"][0]["compressed_bytes"]);
  // The JSON schema of a file and of a table shows the chosen columns, in their order.
  const Outcome file_schema = run({"--schema", "--json", "--columns", "flag,id", rows});
  const auto file_doc = nlohmann::json::parse(file_schema.out, nullptr, false);
  ASSERT_TRUE(file_doc.is_object()) << file_schema.out << file_schema.err;
  EXPECT_EQ(file_doc["schema"]["num_children"], 2);
  EXPECT_EQ(file_doc["schema"]["children"][0]["name"], "flag");
  EXPECT_EQ(file_doc["schema"]["children"][1]["name"], "id");
  const Outcome table_schema = run({"--schema", "--json", "--columns", "letter,number", delta});
  const auto table_doc = nlohmann::json::parse(table_schema.out, nullptr, false);
  ASSERT_TRUE(table_doc.is_object()) << table_schema.out << table_schema.err;
  // Asserted, not just expected, because the lines below index both entries.
  ASSERT_EQ(table_doc["columns"].size(), 2u);
  EXPECT_EQ(table_doc["columns"][0]["name"], "letter");
  EXPECT_EQ(table_doc["columns"][1]["name"], "number");
  // Without either, the reports are as they were.
  for (const std::string& path : {rows, delta}) {
    // Both forms of the report are searched, since the JSON key and the text heading are spelled
    // differently.
    EXPECT_EQ(run({"--info", "--json", path}).out.find("read_plan"), std::string::npos);
    EXPECT_EQ(run({"--info", path}).out.find("Read plan"), std::string::npos);
  }
  // The condition is echoed in the text report as it was typed.
  const Outcome text = run({"--info", "--where", "number = 2", delta});
  EXPECT_NE(text.out.find("\nRead plan\n  Where          number = 2\n"), std::string::npos)
      << text.out;
}

}  // namespace
