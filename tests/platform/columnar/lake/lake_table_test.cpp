// A lake plan opened as a dataset: deleted rows skipped across batch boundaries, typed partition
// cells, the table's column order with partition columns between file columns, columns found
// by physical name or field id and NULL where a file lacks them; and take() on nested arrays.
#include "platform/columnar/lake/lake_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/columnar/take.hpp"
#include "platform/columnar/value_text.hpp"

namespace platform::lake {
namespace {

// Ten rows, one Int32 column "value" holding 0..9.
const std::string kFile = GRIDPEEK_SOURCE_DIR
    "/../shared/lake-corpus/delta/kd-table-with-dv-small/table/"
    "part-00000-fae5310a-a37d-4e51-827b-c3d5516560ca-c000.snappy.parquet";

std::vector<std::string> read_all(const dataset::Dataset& dataset, int64_t batch_size) {
  dataset::DatasetBatchReader batches(dataset, {.batch_size = batch_size});
  std::vector<std::string> rows;
  while (true) {
    auto batch = batches.next();
    EXPECT_TRUE(batch) << batch.error().message();
    if (!batch || !*batch) break;
    for (int64_t r = 0; r < (*batch)->num_rows; ++r) {
      std::string row;
      for (const auto& column : (*batch)->columns)
        row += (row.empty() ? "" : ",") + columnar::value_text(*column, r);
      rows.push_back(row);
    }
  }
  return rows;
}

LakePlan plan_of_one_file(ColumnMatch match, std::vector<uint64_t> deleted) {
  LakePlan plan;
  plan.table = "t";
  plan.match = match;
  const auto int32 = columnar::make_type(columnar::TypeId::Int32);
  const auto int64 = columnar::make_type(columnar::TypeId::Int64);
  plan.columns = {
      LakeColumn{"renamed", int32, nullptr, true, "value", std::nullopt, false},
      LakeColumn{"part", int64, nullptr, true, "part", std::nullopt, true},
      LakeColumn{"absent", int32, nullptr, true, "nowhere", std::nullopt, false},
  };
  LakeFile file;
  file.path = kFile;
  const int64_t seven = 7;
  file.partition_cells = {make_fixed_cell(int64, &seven, sizeof seven)};
  file.deleted_rows = std::move(deleted);
  plan.files = {file, file};
  plan.files[1].partition_cells = {nullptr};
  plan.files[1].deleted_rows.clear();
  return plan;
}

TEST(LakeTable, DeletedRowsPartitionCellsAndColumnOrder) {
  const LakePlan plan = plan_of_one_file(ColumnMatch::ByName, {0, 2, 3, 9});
  auto dataset = open_plan(plan);
  ASSERT_TRUE(dataset) << dataset.error().error.message();
  EXPECT_EQ((*dataset)->total_rows(), 16u);
  const auto& fields = (*dataset)->schema()->fields;
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "renamed");
  EXPECT_EQ(fields[1].name, "part");
  std::vector<std::string> want;
  for (const char* v : {"1", "4", "5", "6", "7", "8"}) want.push_back(std::string(v) + ",7,NULL");
  for (int v = 0; v < 10; ++v) want.push_back(std::to_string(v) + ",NULL,NULL");
  // Batches of 3 put deletions at a batch's start, middle and end, and empty one batch.
  for (const int64_t batch_size : {1, 2, 3, 4, 1024})
    EXPECT_EQ(read_all(**dataset, batch_size), want) << batch_size;
}

TEST(LakeTable, DeletionsPastTheFileOrUnreadableFilesAreErrorsNamingTheFile) {
  auto past = open_plan(plan_of_one_file(ColumnMatch::ByName, {10}));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().path, kFile);
  LakePlan missing = plan_of_one_file(ColumnMatch::ByName, {});
  missing.files[1].path = kFile + ".gone";
  auto gone = open_plan(missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().path, kFile + ".gone");
}

TEST(LakeTable, MatchingByFieldIdIgnoresNames) {
  // The file has no field ids: by id, no column is found and every value reads NULL.
  LakePlan plan = plan_of_one_file(ColumnMatch::ById, {});
  plan.columns[0].field_id = 1;
  auto dataset = open_plan(plan);
  ASSERT_TRUE(dataset) << dataset.error().error.message();
  const auto rows = read_all(**dataset, 1024);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0], "NULL,7,NULL");
}

TEST(Take, NestedArraysKeepTheirChosenRows) {
  using columnar::Array;
  // [[1,2], NULL, [], [3]] as List<Int32>.
  auto values = std::make_shared<Array>();
  values->type = columnar::make_type(columnar::TypeId::Int32);
  values->length = 3;
  for (const int32_t v : {1, 2, 3}) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    values->values.insert(values->values.end(), b, b + 4);
  }
  auto list = std::make_shared<Array>();
  list->type = columnar::make_list(columnar::Field{"element", values->type, true});
  list->length = 4;
  list->null_count = 1;
  list->validity = {0b1101};
  list->offsets = {0, 2, 2, 2, 3};
  list->children = {values};
  ASSERT_TRUE(list->layout_ok());
  const std::vector<int64_t> rows = {3, 1, 0, 0};
  auto out = columnar::take(*list, rows);
  ASSERT_TRUE(out->layout_ok());
  std::vector<std::string> text;
  for (int64_t r = 0; r < out->length; ++r) text.push_back(columnar::value_text(*out, r));
  EXPECT_EQ(text, (std::vector<std::string>{"[3]", "NULL", "[1,2]", "[1,2]"}));
}

}  // namespace
}  // namespace platform::lake
