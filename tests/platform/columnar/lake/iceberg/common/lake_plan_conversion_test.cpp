// Iceberg tables read end to end through the common lake layer: the plan converted, opened as a
// dataset and read, compared with the corpus's expected rows (as a multiset where the case lists
// them as CSV, by count otherwise).
#include "platform/columnar/lake/iceberg/common/lake_plan_conversion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/columnar/value_text.hpp"

namespace platform::iceberg {
namespace {

namespace fs = std::filesystem;
const fs::path kIceberg = fs::path(GRIDPEEK_SOURCE_DIR) / "../shared/lake-corpus/iceberg";

using Rows = std::vector<std::vector<std::string>>;

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) out.push_back(cell);
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

TEST(IcebergLakePlan, CorpusTablesReadThroughTheCommonLayer) {
  struct Case {
    const char* dir;
    const char* entry;
  };
  for (const Case& c : {
           Case{"duckdb-equality_deletes-unpartitioned", "v7.metadata.json"},
           Case{"duckdb-equality_deletes-partitioned", "v6.metadata.json"},
           Case{"duckdb-equality_delete_extra_column", "vfinal.metadata.json"},
           Case{"duckdb-iceberg_v1_repro",
                "00003-8d01e4aa-d143-49c9-898e-b5e477577b70.metadata.json"},
           Case{"duckdb-iceberg_v1_repro", "00004-v3-upgraded-v1-null-counts.metadata.json"},
           Case{"duckdb-multi_blob_deletion_vectors", "00003-multi-blob.metadata.json"},
           Case{"duckdb-generated_spec1_0_001", "v9.metadata.json"},
           Case{"duckdb-generated_spec2_0_001", "v9.metadata.json"},
       }) {
    SCOPED_TRACE(std::string(c.dir) + "/" + c.entry);
    fs::path dir = kIceberg / c.dir;
    auto plan = plan_iceberg_table((dir / "table/metadata" / c.entry).string());
    ASSERT_TRUE(plan) << plan.error().message();
    auto lake_plan = to_lake_plan(*plan);
    ASSERT_TRUE(lake_plan) << lake_plan.error().message();
    auto dataset = lake::open_plan(*lake_plan);
    ASSERT_TRUE(dataset) << dataset.error().path << ": " << dataset.error().error.message();
    dataset::DatasetBatchReader batches(**dataset, {});

    bool by_rows = fs::exists(dir / "expected/expected.csv");
    std::vector<std::string> header;
    Rows expected;
    if (by_rows) {
      auto lines = lines_of(dir / "expected/expected.csv");
      header = split(lines.at(0));
      for (size_t i = 1; i < lines.size(); ++i) expected.push_back(split(lines[i]));
    }
    Rows actual;
    int64_t count = 0;
    while (true) {
      auto batch = batches.next();
      ASSERT_TRUE(batch) << batch.error().message();
      if (!*batch) break;
      const auto& b = **batch;
      count += b.num_rows;
      if (!by_rows) continue;
      std::vector<size_t> index;
      for (const std::string& name : header) {
        auto it = std::find_if(b.schema->fields.begin(), b.schema->fields.end(),
                               [&](const columnar::Field& f) { return f.name == name; });
        ASSERT_NE(it, b.schema->fields.end()) << name;
        index.push_back(static_cast<size_t>(it - b.schema->fields.begin()));
      }
      for (int64_t r = 0; r < b.num_rows; ++r) {
        std::vector<std::string> row;
        for (size_t k : index) row.push_back(columnar::value_text(*b.columns[k], r));
        actual.push_back(std::move(row));
      }
    }
    if (by_rows) {
      std::sort(actual.begin(), actual.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(actual, expected);
    } else {
      EXPECT_EQ(count, std::stoll(lines_of(dir / "expected/count.csv").at(1)));
    }
    EXPECT_EQ(lake_plan->facts.format, "Iceberg");
  }
}

// Columns added with an initial default read it in the file written before they existed, and
// their own values in the file written after; a default nested in a struct is refused by name.
TEST(IcebergLakePlan, AddedColumnsReadTheirInitialDefaultsInOlderFiles) {
  auto plan = plan_iceberg_table((kIceberg / "duckdb-add_columns_with_defaults/table").string());
  ASSERT_TRUE(plan) << plan.error().message();
  auto lake_plan = to_lake_plan(*plan);
  ASSERT_TRUE(lake_plan) << lake_plan.error().message();
  auto dataset = lake::open_plan(*lake_plan);
  ASSERT_TRUE(dataset) << dataset.error().path << ": " << dataset.error().error.message();
  dataset::DatasetBatchReader batches(**dataset, {});
  std::vector<std::string> rows;
  while (true) {
    auto batch = batches.next();
    ASSERT_TRUE(batch) << batch.error().message();
    if (!*batch) break;
    const auto& b = **batch;
    for (int64_t r = 0; r < b.num_rows; ++r) {
      std::string row;
      // col_boolean, col_integer, col_long, col_decimal, col_date, col_string, col_binary.
      for (const size_t k : {1, 2, 3, 6, 7, 11, 14})
        row += (row.empty() ? "" : "|") + columnar::value_text(*b.columns[k], r);
      rows.push_back(row);
    }
  }
  std::sort(rows.begin(), rows.end());
  const std::string old_row = "true|342342|-9223372036854775808|12345.00|2003-10-20|HELLO|\\x01\\x02";
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "false|453243|328725092345834|3423434.23|0011-03-05|World|\\x80\\x00\\x80",
                      old_row, old_row}));

  IcebergField inner{.id = 100, .name = "added", .initial_default = "1"};
  inner.type = columnar::make_type(columnar::TypeId::Int32);
  IcebergField outer{.id = 99, .name = "nested"};
  outer.type = columnar::make_struct({{"added", inner.type, true}});
  outer.children.push_back(inner);
  plan->schema.fields.push_back(outer);
  auto refused = to_lake_plan(*plan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::NotSupported);
  EXPECT_NE(refused.error().message().find("'nested'"), std::string::npos)
      << refused.error().message();
}

TEST(IcebergLakePlan, StaleFilesAreThoseNoSnapshotFileOrDeleteNames) {
  // generated_spec1: overwrites left the older snapshots' data files on disk.
  auto plan = plan_iceberg_table((kIceberg / "duckdb-generated_spec1_0_001/table").string());
  ASSERT_TRUE(plan) << plan.error().message();
  auto lake_plan = to_lake_plan(*plan);
  ASSERT_TRUE(lake_plan) << lake_plan.error().message();
  ASSERT_EQ(lake_plan->files.size(), 1u);
  EXPECT_EQ(lake_plan->facts.stale_files.size(), 5u);  // six files in data/, one live
  for (const std::string& s : lake_plan->facts.stale_files)
    EXPECT_NE(fs::path(s).filename(), fs::path(lake_plan->files[0].path).filename());
}

}  // namespace
}  // namespace platform::iceberg
