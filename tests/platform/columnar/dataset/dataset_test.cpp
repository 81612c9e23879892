// Datasets: finding the parts, partition folders, the union of columns, the chained batches and
// the errors that name the part at fault.
#include "platform/columnar/dataset/dataset.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/columnar/dataset/discovery.hpp"
#include "tests/platform/columnar/dataset/dataset_helper.hpp"

namespace platform::dataset {
namespace {

using dataset_test::Column;
using dataset_test::read_table;
using dataset_test::Table;
using dataset_test::Tree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

Column ints(const std::string& name, std::vector<std::string> values) {
  return Column{name, false, std::move(values)};
}
Column texts(const std::string& name, std::vector<std::string> values) {
  return Column{name, true, std::move(values)};
}

TEST(Partitions, FoldersAreParsedAndDecoded) {
  struct Case {
    const char* path;
    std::vector<std::pair<std::string, std::optional<std::string>>> want;
  };
  const Case cases[] = {
      {"part.parquet", {}},
      {"year=2024/month=07/part.parquet", {{"year", "2024"}, {"month", "07"}}},
      {"city=S%C3%A3o%20Paulo/p.parquet", {{"city", "S\xC3\xA3o Paulo"}}},
      {"k=a%2Fb%3Dc/p.parquet", {{"k", "a/b=c"}}},
      {"k=100%25/p.parquet", {{"k", "100%"}}},
      {"k=%zz%4/p.parquet", {{"k", "%zz%4"}}},  // not escapes: kept
      {"k=/p.parquet", {{"k", ""}}},            // empty text, not NULL
      {"k=__HIVE_DEFAULT_PARTITION__/p.parquet", {{"k", std::nullopt}}},
      {"=x/plain/a=b=c/p.parquet", {{"a", "b=c"}}},  // no key: an ordinary folder
      {"x=1.parquet", {}},                           // the file's own name is no folder
  };
  for (const Case& c : cases) {
    auto got = parse_partitions(c.path);
    ASSERT_TRUE(got.ok()) << c.path;
    std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
    for (const PartitionValue& v : *got) pairs.emplace_back(v.key, v.value);
    EXPECT_EQ(pairs, c.want) << c.path;
  }
  auto twice = parse_partitions("a=1/a=2/p.parquet");
  ASSERT_FALSE(twice.ok());
  EXPECT_THAT(twice.error().message(), HasSubstr("'a' appears twice"));
}

// A Spark-like tree: partition folders, bookkeeping beside the parts, columns that come and go
// and change type between parts, a NULL partition, a part with no rows.
TEST(Dataset, DirectoryIsOneTable) {
  Tree t;
  t.part("year=2024/month=01/part-00000.parquet",
         {ints("id", {"1", "2"}), texts("name", {"a", "b"})});
  t.part("year=2024/month=02/part-00000.parquet",
         {texts("name", {"c"}), texts("id", {"x3"}), ints("score", {"9"})});
  t.part("year=2024/month=02/part-00001.parquet", {ints("id", {}), texts("name", {})});
  t.part("year=__HIVE_DEFAULT_PARTITION__/month=03/part-00000.parquet", {ints("id", {"4"})});
  t.part("year=2023/part-00000.parquet", {ints("id", {"0"}), texts("name", {"z"})});
  t.write("_SUCCESS", std::string());
  t.write("year=2024/month=01/.part-00000.parquet.crc", std::string("crc bytes"));
  t.write("_delta_log/00000.json", std::string("{}"));
  t.part("_delta_log/checkpoint.parquet", {ints("hidden", {"1"})});
  t.part(".staging/part-9.parquet", {ints("hidden", {"1"})});
  t.write("year=2024/README", std::string("not parquet, not named so: skipped"));

  const Table table = read_table({t.root()});
  ASSERT_TRUE(table.ok) << table.error;
  EXPECT_THAT(table.names, ElementsAre("id", "name", "score", "year", "month"));
  // Byte-wise path order: "year=2023/..." < "year=2024/..." < "year=__HIVE...".
  EXPECT_EQ(table.rows, (Rows{{"0", "z", "NULL", "2023", "NULL"},
                              {"1", "a", "NULL", "2024", "01"},
                              {"2", "b", "NULL", "2024", "01"},
                              {"x3", "c", "9", "2024", "02"},
                              {"4", "NULL", "NULL", "NULL", "03"}}));

  auto dataset = Dataset::open({t.root()});
  ASSERT_TRUE(dataset.ok());
  EXPECT_EQ((*dataset)->parts().size(), 5u);
  EXPECT_EQ((*dataset)->total_rows(), 5u);
  const DatasetColumn& id = (*dataset)->columns()[0];
  ASSERT_EQ(id.types.size(), 2u);  // Int32 in most parts, Utf8 in one
  EXPECT_EQ(id.types[0]->id, columnar::TypeId::Int32);
  EXPECT_EQ(id.types[1]->id, columnar::TypeId::Utf8);
  EXPECT_THAT((*dataset)->parts()[id.first_part[1]].path, HasSubstr("month=02/part-00000"));
}

TEST(Dataset, PathsAndPatternsKeepTheirOrder) {
  Tree t;
  for (const char* name : {"b/p1.parquet", "b/p0.parquet", "a/x.parquet", "a/sub/y.parquet"})
    t.part(name, {texts("f", {name})});
  t.write("a/other.txt", std::string("skipped"));
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{t.path("b"), t.path("a")},
       {"b/p0.parquet", "b/p1.parquet", "a/sub/y.parquet", "a/x.parquet"}},
      {{t.path("*/p?.parquet")}, {"b/p0.parquet", "b/p1.parquet"}},
      {{t.path("**/*.parquet")},
       {"a/sub/y.parquet", "a/x.parquet", "b/p0.parquet", "b/p1.parquet"}},
      {{t.path("a/*")}, {"a/x.parquet"}},  // other.txt matches but is no Parquet: skipped
      {{t.path("b/p1.parquet"), t.path("a/x.parquet"), t.path("b/p1.parquet")},
       {"b/p1.parquet", "a/x.parquet", "b/p1.parquet"}},  // named files: as given
  };
  for (const Case& c : cases) {
    const Table table = read_table(c.inputs);
    ASSERT_TRUE(table.ok) << table.error;
    std::vector<std::string> got;
    for (const auto& row : table.rows) got.push_back(row[0]);
    EXPECT_EQ(got, c.files) << c.inputs[0];
  }
}

// Partition folders in the folder a pattern starts from, or in a folder named as input, count
// as much as those below it: narrowing a dataset to one partition keeps that column.
TEST(Dataset, PartitionFoldersInTheNamedPartOfThePath) {
  Tree t;
  t.part("sales/year=2021/month=1/p0.parquet", {ints("id", {"1", "2"}), texts("name", {"a", "b"})});
  t.part("sales/year=2021/month=2/p1.parquet", {ints("id", {"3"}), texts("name", {"c"})});
  t.part("sales/year=2022/month=1/p0.parquet", {ints("id", {"9"}), texts("name", {"z"})});
  // DuckDB's read of the same files (read_parquet(..., hive_partitioning = true), values cast
  // to text), the same for both patterns; DuckDB lists `month` before `year`, we keep the
  // outermost folder first.
  const Rows duckdb = {{"1", "a", "2021", "1"}, {"2", "b", "2021", "1"}, {"3", "c", "2021", "2"}};
  for (const std::string& input :
       {t.path("sales/year=2021/**/*.parquet"), t.path("sales/year=2021/*/p?.parquet"),
        t.path("sales/year=2021"), t.path("sales/year=2021/")}) {
    const Table table = read_table({input});
    ASSERT_TRUE(table.ok) << table.error;
    EXPECT_THAT(table.names, ElementsAre("id", "name", "year", "month")) << input;
    EXPECT_EQ(table.rows, duckdb) << input;
  }

  // A file column named like a folder above the pattern is the same clash as one below it.
  t.part("other/year=2021/p.parquet", {ints("year", {"1"})});
  auto clash = Dataset::open({t.path("other/year=2021/*.parquet")});
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().stage, DatasetStage::Combine);
  EXPECT_THAT(clash.error().error.message(), HasSubstr("partition folder 'year=...'"));
}

TEST(Dataset, FindingAndOpeningErrorsNameThePath) {
  Tree t;
  t.part("ok/p0.parquet", {ints("a", {"1"})});
  t.part("bad/p0.parquet", {ints("a", {"1"})});
  t.write("bad/p1.parquet", std::string("PAR1 but no footer at all"));
  t.part("bad/p2.parquet", {ints("a", {"1"})});
  t.write("fake/p.parquet", std::string("named .parquet, holds text"));
  t.mkdir("empty");
  t.write("no_parquet/notes.txt", std::string("text"));
  t.write("no_parquet/_SUCCESS", std::string());
  t.part("clash/a=1/p.parquet", {ints("a", {"1"})});
  t.part("dup/p.parquet", {ints("a", {"1"}), ints("a", {"2"})});
  std::string deep = "deep";
  for (size_t i = 0; i <= kMaxFolderDepth; ++i) deep += "/d";
  t.part(deep + "/p.parquet", {ints("a", {"1"})});

  struct Case {
    std::vector<std::string> inputs;
    DatasetStage stage;
    std::string path;  // relative to the tree
    std::string message;
  };
  const Case cases[] = {
      {{t.path("bad")}, DatasetStage::Open, "bad/p1.parquet", ""},  // the part in the middle
      {{t.path("fake")}, DatasetStage::Open, "fake/p.parquet", "not a Parquet file"},
      {{t.path("ok"), t.path("missing.parquet")},
       DatasetStage::Open,
       "missing.parquet",
       "No such file"},
      {{t.path("empty")}, DatasetStage::Find, "empty", "no Parquet files"},
      {{t.path("no_parquet")}, DatasetStage::Find, "no_parquet", "no Parquet files"},
      {{t.path("ok/*.csv")}, DatasetStage::Find, "ok/*.csv", "no files match"},
      {{t.path("nowhere/*.parquet")}, DatasetStage::Find, "nowhere/*.parquet", "no files match"},
      {{t.path("clash")}, DatasetStage::Combine, "clash/a=1/p.parquet", "ok/p0.parquet"},
      {{t.path("dup")}, DatasetStage::Combine, "dup/p.parquet", "'a' appears twice"},
      {{t.path("deep")}, DatasetStage::Find, "", "nested more than 64"},
  };
  for (const Case& c : cases) {
    // The clash needs a part with the column `a` before the partition folder `a=1`.
    std::vector<std::string> inputs = c.inputs;
    if (c.stage == DatasetStage::Combine && c.path.starts_with("clash"))
      inputs.insert(inputs.begin(), t.path("ok"));
    auto dataset = Dataset::open(inputs);
    ASSERT_FALSE(dataset.ok()) << c.path;
    EXPECT_EQ(dataset.error().stage, c.stage) << c.path;
    if (!c.path.empty()) {
      EXPECT_EQ(dataset.error().path, t.path(c.path));
    }
    EXPECT_THAT(dataset.error().error.message(), HasSubstr(c.message)) << c.path;
  }
}

// Many parts through the read-ahead window, in runs that span parts; every row once, in order.
TEST(Dataset, ReadAheadKeepsPathOrderAcrossManyParts) {
  Tree t;
  const size_t parts = kReadAheadParts * 3 + 5;
  Rows want;
  for (size_t p = 0; p < parts; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "part-%05zu.parquet", p);
    std::vector<std::string> values;
    for (size_t r = 0; r < p % 4; ++r) {  // every fourth part has no rows
      values.push_back(std::to_string(p * 10 + r));
      want.push_back({values.back()});
    }
    t.part(name, {ints("v", values)});
  }
  for (const size_t run : {size_t{1}, size_t{7}, size_t{1000}}) {
    DatasetReadOptions options;
    options.batch_size = 2;  // several batches per part
    const Table table = read_table({t.root()}, run, options);
    ASSERT_TRUE(table.ok) << table.error;
    EXPECT_EQ(table.rows, want) << run;
  }
}

TEST(Dataset, FailureWhileReadingComesAfterTheRowsBeforeIt) {
  Tree t;
  t.part("p0.parquet", {ints("v", {"1", "2"})});
  t.part("p1.parquet", {ints("v", {"3"})});
  t.part("p2.parquet", {ints("v", {"4"})});
  auto dataset = Dataset::open({t.root()});
  ASSERT_TRUE(dataset.ok());
  t.write("p1.parquet", std::string("replaced after the footers were read"));
  DatasetBatchReader reader(**dataset, {});
  parquet::BatchRun run = reader.next_run(10);
  ASSERT_EQ(run.batches.size(), 1u);
  EXPECT_EQ(run.batches[0].num_rows, 2);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_THAT(run.error->message(), HasSubstr("'" + t.path("p1.parquet") + "'"));
  EXPECT_TRUE(reader.next_run(10).batches.empty());  // nothing after a failure
}

// A part swapped for a FIFO after the footers were read is refused when it is opened again,
// never waited on (no writer would ever come).
TEST(Dataset, APartSwappedForAFifoIsRefusedNotWaitedOn) {
  Tree t;
  t.part("p0.parquet", {ints("v", {"1", "2"})});
  t.part("p1.parquet", {ints("v", {"3"})});
  auto dataset = Dataset::open({t.root()});
  ASSERT_TRUE(dataset.ok());
  std::filesystem::remove(t.path("p1.parquet"));
  ASSERT_EQ(::mkfifo(t.path("p1.parquet").c_str(), 0600), 0);
  DatasetBatchReader reader(**dataset, {});
  parquet::BatchRun run = reader.next_run(10);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_THAT(run.error->message(), HasSubstr("'" + t.path("p1.parquet") + "'"));
  EXPECT_THAT(run.error->message(), HasSubstr("not a regular file"));
}

TEST(Dataset, FillerArrays) {
  auto nulls = make_null_array(10);
  EXPECT_TRUE(nulls->layout_ok());
  for (int64_t i = 0; i < 10; ++i) EXPECT_TRUE(nulls->is_null(i));
  auto text = make_repeated_text("a,b", 3);
  EXPECT_TRUE(text->layout_ok());
  EXPECT_EQ(text->bytes(2), "a,b");
  EXPECT_TRUE(make_repeated_text("", 0)->layout_ok());
}

}  // namespace
}  // namespace platform::dataset
