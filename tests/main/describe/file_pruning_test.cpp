// Files left unopened by --where: a generated Delta table, a hive dataset and an Iceberg table
// of the lake corpus whose files that cannot match are replaced by bytes that are not Parquet,
// so that opening one (even for its footer) fails the test; the rows read must be those the
// whole table gives through the same row filter. And hostile statistics, which must never make
// a file that may hold a matching row look empty.
#include "src/main/describe/file_pruning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/columnar/query/row_filter.hpp"
#include "platform/columnar/value_text.hpp"
#include "src/main/describe/dataset_report.hpp"
#include "tests/platform/columnar/parquet/parquet_builder.hpp"
#include "tests/temp_path.hpp"

namespace gridpeek {
namespace {

namespace fs = std::filesystem;
using platform::lake::ColumnStats;
using platform::lake::FileStats;
using platform::lake::LakeColumn;
using platform::lake::StatValue;

const std::string kNotParquet = "these bytes are no Parquet file: opening them fails";

// The stream is a temporary, closed at the end of its statement, so the bytes can be read as soon
// as this returns. An existing file is replaced, which lets a test swap a good part for a bad one
// and back.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A Parquet file of one required INT64 column `id`.
std::string ids_file(const std::vector<int64_t>& ids) {
  using namespace parquet_test;
  // One page, one chunk and one row group hold all the ids, so the page and the group must state
  // the same count. No minimum or maximum is set on the chunk: what rules a file out in these
  // tests has to come from the table's log, manifests or folders.
  FileLayout layout;
  layout.columns = {ColumnLayout{"id", platform::parquet::PhysicalType::Int64,
                                 platform::parquet::Repetition::Required}};
  PageLayout page;
  page.num_values = static_cast<int32_t>(ids.size());
  page.values = plain_int64(ids);
  layout.row_groups = {RowGroupLayout{static_cast<int64_t>(ids.size()), {ChunkLayout{{page}}}}};
  const auto bytes = build_parquet(layout);
  return std::string(bytes.begin(), bytes.end());
}

// The folder is removed before and after use, so a name reused in a loop starts empty each time.
// The constructor only clears the path; whoever writes the first file creates the folder.
struct TempTable {
  fs::path root;
  explicit TempTable(const std::string& name)
      : root(testing_files::process_temp_path("file_pruning_", name)) {
    fs::remove_all(root);
  }
  ~TempTable() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(root, ignored);
  }
};

// The rows of the opened table that `where` selects, each as its cells' text, sorted.
std::vector<std::string> selected_rows(const OpenedTable& table, const std::string& where) {
  const auto& dataset = *table.dataset;
  // Names and literals bind to the dataset's own schema, so the same condition can be run on a
  // pruned table and on the whole one, and the results compared.
  auto filter = platform::query::RowFilter::make(where, std::nullopt, *dataset.schema());
  EXPECT_TRUE(filter) << filter.error().message();
  // ASSERT macros cannot be used in a function that returns a value, so each failure is recorded
  // with EXPECT and then left by hand.
  if (!filter) return {};
  platform::dataset::DatasetBatchReader batches(dataset, {});
  std::vector<std::string> rows;
  while (true) {
    auto batch = batches.next();
    EXPECT_TRUE(batch) << batch.error().message();
    // A failed read and an empty result both end the loop. The empty one is the normal end of the
    // dataset.
    if (!batch || !*batch) break;
    auto kept = filter->apply(**std::move(batch));
    EXPECT_TRUE(kept) << kept.error().message();
    if (!kept) break;
    for (int64_t r = 0; r < kept->num_rows; ++r) {
      std::string row;
      for (const auto& column : kept->columns)
        row += (row.empty() ? "" : ",") + platform::columnar::value_text(*column, r);
      rows.push_back(row);
    }
  }
  // Sorting makes the comparison independent of the order in which parts are read. It is by text,
  // so "10" comes before "9", and expected lists must be written in that order.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Without a condition no file can be ruled out, so passing nullopt opens the whole table for
// comparison.
Args args_for(const fs::path& path, const std::optional<std::string>& where) {
  Args args;
  args.paths = {path.string()};
  args.file = path.string();
  args.where = where;
  return args;
}

// Only file names are compared, so the files within one test table need distinct names even when
// they lie in different folders. The result is sorted, and expected lists must be too.
std::vector<std::string> part_names(const OpenedTable& table) {
  std::vector<std::string> names;
  for (const auto& part : table.dataset->parts())
    names.push_back(fs::path(part.path).filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Four files in two partitions, ids 0-9, 10-19, 20-29 and 30-39, each add with its statistics.
struct DeltaFile {
  std::string name, region;
  // The lowest of the ten consecutive ids in the file. Its statistics are derived from it: 10
  // gives a minimum of 10 and a maximum of 19.
  int64_t first;
};
const std::vector<DeltaFile> kDeltaFiles = {{"a.parquet", "eu", 0},
                                            {"b.parquet", "eu", 10},
                                            {"c.parquet", "us", 20},
                                            {"d.parquet", "us", 30}};

// Files named in `unreadable` get bytes that are not Parquet, but their log entries still describe
// the ids they would have held. The decision to skip them can therefore rest only on the log.
void write_delta_table(const fs::path& root, const std::vector<std::string>& unreadable) {
  // The log holds one JSON object per line. The schema is itself JSON inside a string, hence the
  // escaped quotes. It lists `region` as well as `id`, though the Parquet files store only `id`;
  // the region comes from each entry's partition values.
  std::string log =
      R"({"protocol":{"minReaderVersion":1,"minWriterVersion":2}})"
      "\n"
      R"({"metaData":{"id":"t","format":{"provider":"parquet","options":{}},)"
      R"("partitionColumns":["region"],"configuration":{},"schemaString":)"
      R"("{\"type\":\"struct\",\"fields\":[{\"name\":\"id\",\"type\":\"long\",)"
      R"(\"nullable\":true,\"metadata\":{}},{\"name\":\"region\",\"type\":\"string\",)"
      R"(\"nullable\":true,\"metadata\":{}}]}"}})"
      "\n";
  for (const DeltaFile& f : kDeltaFiles) {
    std::vector<int64_t> ids;
    for (int64_t i = 0; i < 10; ++i) ids.push_back(f.first + i);
    const std::string path = "region=" + f.region + "/" + f.name;
    const bool garbage = std::count(unreadable.begin(), unreadable.end(), f.name) > 0;
    const std::string bytes = garbage ? kNotParquet : ids_file(ids);
    write_file(root / path, bytes);
    // The size is that of the bytes actually written, so a garbage file does not disagree with its
    // entry. For b.parquet the entry gives region eu, 10 records, ids 10 to 19 and no NULLs.
    log += R"({"add":{"path":")" + path + R"(","partitionValues":{"region":")" + f.region +
           R"("},"size":)" + std::to_string(bytes.size()) +
           R"(,"modificationTime":1,"dataChange":true,"stats":"{\"numRecords\":10,)"
           R"(\"minValues\":{\"id\":)" +
           std::to_string(f.first) + R"(},\"maxValues\":{\"id\":)" + std::to_string(f.first + 9) +
           R"(},\"nullCount\":{\"id\":0}}"}})" + "\n";
  }
  // Delta names a commit by its version, padded to 20 digits. This is version 0 and holds the
  // whole table.
  write_file(root / "_delta_log/00000000000000000000.json", log);
}

TEST(FilePruning, DeltaFilesThatCannotMatchAreNeverOpened) {
  // `opened` both decides which files are written readable and states which parts must be left. In
  // the first case the region leaves c and d, and d goes because its minimum, 30, is not below 25.
  // In the OR case c goes: it is in us and its maximum is 29, while d reaches 39.
  const struct {
    std::string where;
    std::vector<std::string> opened;
    std::vector<std::string> rows;
  } cases[] = {
      {"region = 'us' AND id < 25", {"c.parquet"}, {"20,us", "21,us", "22,us", "23,us", "24,us"}},
      {"id = 17", {"b.parquet"}, {"17,eu"}},
      {"id IN (3, 31)", {"a.parquet", "d.parquet"}, {"3,eu", "31,us"}},
      {"region = 'eu' OR id >= 39", {"a.parquet", "b.parquet", "d.parquet"}, {}},
      {"id > 100", {}, {}},  // the table's columns come from its log, not from a part
  };
  for (const auto& c : cases) {
    TempTable t("delta");
    std::vector<std::string> unreadable;
    // The files not expected to be opened are the ones spoiled, so opening one too many makes the
    // test fail.
    for (const DeltaFile& f : kDeltaFiles)
      if (std::count(c.opened.begin(), c.opened.end(), f.name) == 0) unreadable.push_back(f.name);
    write_delta_table(t.root, unreadable);
    auto table = open_table(args_for(t.root, c.where));
    ASSERT_TRUE(table) << c.where << ": " << table.error().message();
    EXPECT_EQ(part_names(*table), c.opened) << c.where;
    EXPECT_EQ(table->files_skipped, kDeltaFiles.size() - c.opened.size()) << c.where;
    // The total counts the rows of the files kept, before the row filter runs: `id = 17` keeps ten
    // rows here and selects one below.
    EXPECT_EQ(table->dataset->total_rows(), 10 * c.opened.size()) << c.where;
    // This case's `rows` is left empty because it would list 21 rows. The loop below compares it
    // with the whole table instead.
    if (c.where.find(" OR ") != std::string::npos) continue;  // rows checked on the full table
    EXPECT_EQ(selected_rows(*table, c.where), c.rows) << c.where;
  }
  // The same conditions on the whole table give the same rows.
  TempTable whole("delta_whole");
  write_delta_table(whole.root, {});
  auto all = open_table(args_for(whole.root, std::nullopt));
  ASSERT_TRUE(all) << all.error().message();
  // Here every file is readable, so a matching file wrongly skipped shows as missing rows, not as
  // a failure to open.
  for (const auto& c : cases) {
    auto pruned = open_table(args_for(whole.root, c.where));
    ASSERT_TRUE(pruned) << pruned.error().message();
    EXPECT_EQ(selected_rows(*pruned, c.where), selected_rows(*all, c.where)) << c.where;
  }
}

TEST(FilePruning, HivePartitionFoldersThatCannotMatchAreNeverOpened) {
  TempTable t("hive");
  write_file(t.root / "year=2023/month=1/a.parquet", kNotParquet);
  write_file(t.root / "year=2024/month=1/b.parquet", ids_file({1, 2}));
  write_file(t.root / "year=2024/month=2/c.parquet", kNotParquet);
  write_file(t.root / "year=__HIVE_DEFAULT_PARTITION__/month=1/d.parquet", kNotParquet);
  // Both folder terms are needed: a falls to the year, c to the month, and d has a NULL year,
  // which equals nothing. The term on `id` cannot be judged from a folder name and is left to the
  // row filter.
  auto table = open_table(args_for(t.root, "year = '2024' AND month = '1' AND id > 0"));
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(part_names(*table), std::vector<std::string>{"b.parquet"});
  EXPECT_EQ(table->files_skipped, 3u);
  // The partition columns follow the file's own, so the row reads id, year, month. Of ids 1 and 2
  // only 2 passes.
  EXPECT_EQ(selected_rows(*table, "year = '2024' AND id > 1"),
            std::vector<std::string>{"2,2024,1"});

  // Where every part is left out and the first file is no Parquet, the first that is gives the
  // dataset its columns.
  TempTable o("hive_other");
  write_file(o.root / "k=a/0-notes.txt", "not a table");
  write_file(o.root / "k=b/1.parquet", ids_file({3}));
  write_file(o.root / "k=c/2.parquet", kNotParquet);
  // The row in 1.parquet has id 3, so only the term on `k` can reject it. That shows the row
  // filter still works on a part kept just for its columns.
  auto other = open_table(args_for(o.root, "k = 'z' AND id = 3"));
  ASSERT_TRUE(other) << other.error().message();
  // Exactly one part stays although k=b does not match. 2.parquet is garbage and must not be tried
  // once a usable file has been found.
  EXPECT_EQ(part_names(*other), std::vector<std::string>{"1.parquet"});
  EXPECT_TRUE(selected_rows(*other, "k = 'z' AND id = 3").empty());

  // A NULL partition is every row NULL: IS NULL keeps only it.
  TempTable n("hive_null");
  write_file(n.root / "k=x/a.parquet", kNotParquet);
  write_file(n.root / "k=__HIVE_DEFAULT_PARTITION__/b.parquet", ids_file({5}));
  auto nulls = open_table(args_for(n.root, "k IS NULL"));
  ASSERT_TRUE(nulls) << nulls.error().message();
  // The k=x file is not Parquet at this point, so this also shows that it was not opened.
  EXPECT_EQ(part_names(*nulls), std::vector<std::string>{"b.parquet"});
  // A term naming a file column, or the key spelt otherwise, is not judged by the folders.
  write_file(n.root / "k=x/a.parquet", ids_file({6}));
  // The table is now k=x with id 6 and k=NULL with id 5, both readable. `k = 'y' OR id = 6` skips
  // nothing, because the folder term is false but the other may hold. The last case rules out both
  // folders, yet counts one skipped since one part is kept.
  const struct {
    std::string where;
    uint64_t skipped;
  } cases[] = {{"K = 'y'", 0},
               {"k = 'y' OR id = 6", 0},
               {"k = 'x'", 1},
               {"k IS NOT NULL", 1},
               // Nothing can match: the first part is still opened for the dataset's columns.
               {"k = 'y' AND id = 6", 1}};
  for (const auto& c : cases) {
    auto kept = open_table(args_for(n.root, c.where));
    ASSERT_TRUE(kept) << c.where << ": " << kept.error().message();
    EXPECT_EQ(kept->files_skipped, c.skipped) << c.where;
  }
}

TEST(FilePruning, IcebergFilesThatCannotMatchAreNeverOpened) {
  // The corpus table is only read. Each case spoils its own copy, so the shared files stay as they
  // are.
  const fs::path corpus = GRIDPEEK_SOURCE_DIR
      "/../shared/lake-corpus/iceberg/duckdb-equality_deletes-partitioned/table";
  ASSERT_TRUE(fs::exists(corpus));
  // With `name = 'zz'` the folder is empty, so every data file is spoiled and the query must
  // answer without opening one. Skipped manifests are counted apart from skipped files, as a
  // manifest can be dropped before its entries are read.
  const struct {
    std::string where;
    std::string kept_folder;     // the one partition whose data files stay readable
    uint64_t manifests_skipped;  // by the manifest list's partition summaries
    size_t rows;
  } cases[] = {
      {"name = 'a'", "name=a", 1, 1},  // an identity partition
      {"id = 4", "name=d", 0, 1},      // the data files' bounds
      {"bir = '2025-01-05'", "name=e", 0, 1},
      {"name = 'zz'", "", 2, 0},  // every data manifest
  };
  TempTable whole("iceberg_whole");
  fs::copy(corpus, whole.root, fs::copy_options::recursive);
  // Opened from an untouched copy and without a condition, this gives the reference rows for each
  // case.
  auto all = open_table(args_for(whole.root, std::nullopt));
  ASSERT_TRUE(all) << all.error().message();
  for (const auto& c : cases) {
    TempTable t("iceberg");
    fs::copy(corpus, t.root, fs::copy_options::recursive);
    // Rewriting a file in place adds and removes no directory entry, so it can be done while
    // iterating.
    for (const auto& entry : fs::recursive_directory_iterator(t.root / "data")) {
      const std::string name = entry.path().filename().string();
      // rfind with position 0 tests for a prefix. The delete files stay readable because their
      // rows must still be taken away from the data that is kept.
      if (entry.is_regular_file() && name.rfind("delete-", 0) != 0 &&
          entry.path().parent_path().filename() != c.kept_folder)
        write_file(entry.path(), kNotParquet);
    }
    auto table = open_table(args_for(t.root, c.where));
    ASSERT_TRUE(table) << c.where << ": " << table.error().message();
    EXPECT_EQ(table->manifests_skipped, c.manifests_skipped) << c.where;
    // The number of skipped files is checked only where no whole manifest was dropped, since there
    // the files themselves must have been judged by their bounds.
    if (c.manifests_skipped == 0) {
      EXPECT_GT(table->files_skipped, 0u) << c.where;
    }
    const auto rows = selected_rows(*table, c.where);
    EXPECT_EQ(rows.size(), c.rows) << c.where;
    // The reference goes through the same deletes, so a deleted row that came back, or a live one
    // that was lost, would show here.
    EXPECT_EQ(rows, selected_rows(*all, c.where)) << c.where;
  }
}

// Statistics that are wrong, out of range, inverted or cut must leave the file "may match".
TEST(FilePruning, HostileStatisticsNeverLoseAFile) {
  const auto int32 = platform::columnar::make_type(platform::columnar::TypeId::Int32);
  const auto text = platform::columnar::make_type(platform::columnar::TypeId::Utf8);
  const auto f64 = platform::columnar::make_type(platform::columnar::TypeId::Float64);
  // A case picks its column by position: 0 is the integer `n`, 1 the text `s` and 2 the double
  // `x`. Each file's statistics must follow the same order.
  std::vector<LakeColumn> columns(3);
  columns[0].name = "n";
  columns[0].type = int32;
  columns[1].name = "s";
  columns[1].type = text;
  columns[2].name = "x";
  columns[2].type = f64;
  const auto json = [](StatValue::Form form, std::string v) { return StatValue{form, v}; };
  using F = StatValue::Form;
  // Each `stats` holds the minimum, the maximum, the NULL count and the NaN count, with {} for one
  // not given. Most bad bounds would exclude the value if believed: text "1" to "9" has no room
  // for 50, yet the file must stay. The cases that expect false show that sound statistics still
  // rule a file out, so keeping everything would not pass.
  const struct {
    const char* name;
    std::string where;
    int column;
    ColumnStats stats;
    // True keeps the file. Keeping one without need costs time, while dropping one with a match
    // loses rows, so doubt must end in true. For `x > 5` with bounds 1.0 to 2.0 the file stays
    // until the NaN count is known to be 0.
    bool may_match;
  } cases[] = {
      {"a value outside the bounds",
       "n = 50",
       0,
       {json(F::JsonInteger, "1"), json(F::JsonInteger, "9"), 0, {}},
       false},
      {"a value inside",
       "n = 5",
       0,
       {json(F::JsonInteger, "1"), json(F::JsonInteger, "9"), 0, {}},
       true},
      {"text for an integer column",
       "n = 50",
       0,
       {json(F::JsonText, "1"), json(F::JsonText, "9"), 0, {}},
       true},
      {"a maximum beyond the type",
       "n = 50",
       0,
       {json(F::JsonInteger, "1"), json(F::JsonInteger, "99999999999999999999"), 0, {}},
       true},
      {"a minimum above the maximum",
       "n = 50",
       0,
       {json(F::JsonInteger, "90"), json(F::JsonInteger, "9"), 0, {}},
       true},
      {"a real for an integer",
       "n = 50",
       0,
       {json(F::JsonReal, "1.5"), json(F::JsonReal, "9.5"), 0, {}},
       true},
      {"more NULLs than rows", "n IS NOT NULL", 0, {{}, {}, 500, {}}, true},
      {"every row NULL", "n IS NOT NULL", 0, {{}, {}, 100, {}}, false},
      {"a short text maximum",
       "s > 'm'",
       1,
       {json(F::JsonText, "a"), json(F::JsonText, "k"), 0, {}},
       false},
      {"an Iceberg NaN bound",
       "x > 5",
       2,
       {StatValue{F::Binary, std::string(8, '\0')},
        StatValue{F::Binary, std::string("\0\0\0\0\0\0\xF8\x7F", 8)},
        0,
        {}},
       true},
      {"a float column whose NaNs are not counted",
       "x > 5",
       2,
       {json(F::JsonReal, "1.0"), json(F::JsonReal, "2.0"), 0, {}},
       true},
      {"no NaN counted",
       "x > 5",
       2,
       {StatValue{F::Binary, std::string(8, '\0')}, StatValue{F::Binary, std::string(8, '\0')}, 0,
        0},
       false},
  };
  for (const auto& c : cases) {
    FileStats stats;
    // The NULL counts are measured against this number: 100 means every row is NULL and rules out
    // IS NOT NULL, while 500 is impossible and must be ignored.
    stats.rows = 100;
    // All columns get an entry, and those not under test keep empty statistics.
    stats.columns.resize(columns.size());
    stats.columns[static_cast<size_t>(c.column)] = c.stats;
    // The filter is called directly on hand-made statistics, with no table on disk. It can come
    // back empty, so it is checked before the call.
    auto keep = lake_file_filter(c.where);
    ASSERT_TRUE(keep) << c.name;
    EXPECT_EQ(keep(columns, stats), c.may_match) << c.name << ": " << c.where;
  }
}

}  // namespace
}  // namespace gridpeek
