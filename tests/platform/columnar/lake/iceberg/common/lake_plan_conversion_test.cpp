// Iceberg tables read end to end through the common lake layer: the plan converted, opened as a
// dataset and read, compared with the corpus's expected rows (as a multiset where the case lists
// them as CSV, by count otherwise); and tables whose files were written with and without field
// ids under a name mapping, with fields renamed and added (with initial defaults) in structs.
#include "platform/columnar/lake/iceberg/common/lake_plan_conversion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/io/file.hpp"
#include "platform/columnar/value_text.hpp"
#include "tests/platform/columnar/parquet/parquet_builder.hpp"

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
// their own values in the file written after.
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

// A table written first by a tool without field ids (imported under a name mapping), then by
// one with them, its columns renamed and struct fields added since:
//   1 id int; 2 full_name string (was "name"); 3 address struct<4 town string (was "city"),
//   5 zip int (added, initial default 12345), 7 country string (added, no default)>;
//   8 items list<9 struct<10 qty int (was "amount"), 11 unit string (added, default "pcs")>>;
//   12 attrs map<13 string, 14 int> (added).
// The old file names its list element "item"; the new file still has a dropped column "name"
// (id 99), the struct field under its old name "city" (id 4) and the map's value named "val".
constexpr const char* kSchema = R"([
  {"id": 1, "name": "id", "type": "int", "required": false},
  {"id": 2, "name": "full_name", "type": "string", "required": false},
  {"id": 3, "name": "address", "required": false, "type": {"type": "struct", "fields": [
    {"id": 4, "name": "town", "type": "string", "required": false},
    {"id": 5, "name": "zip", "type": "int", "required": false, "initial-default": 12345},
    {"id": 7, "name": "country", "type": "string", "required": false}]}},
  {"id": 8, "name": "items", "required": false, "type": {"type": "list", "element-id": 9,
    "element-required": false, "element": {"type": "struct", "fields": [
      {"id": 10, "name": "qty", "type": "int", "required": false},
      {"id": 11, "name": "unit", "type": "string", "required": false,
       "initial-default": "pcs"}]}}},
  {"id": 12, "name": "attrs", "required": false, "type": {"type": "map", "key-id": 13,
    "key": "string", "value-id": 14, "value": "int", "value-required": false}}])";

constexpr const char* kMapping = R"([
  {"field-id": 1, "names": ["id"]},
  {"field-id": 2, "names": ["name", "full_name"]},
  {"field-id": 3, "names": ["address"], "fields": [
    {"field-id": 4, "names": ["city", "town"]}, {"field-id": 5, "names": ["zip"]}]},
  {"field-id": 8, "names": ["items"], "fields": [
    {"field-id": 9, "names": ["element"], "fields": [{"field-id": 10, "names": ["amount"]}]}]}])";

using nlohmann::json;

// Metadata with `fields` as its one schema and `mapping` (when not null) as its name mapping.
Res<TableMetadata> metadata_of(const json& fields, const json& mapping) {
  json m = {{"format-version", 3},
            {"location", "t"},
            {"current-schema-id", 0},
            {"schemas", json::array({{{"schema-id", 0}, {"fields", fields}}})},
            {"partition-specs", json::array({{{"spec-id", 0}, {"fields", json::array()}}})},
            {"default-spec-id", 0}};
  if (!mapping.is_null())
    m["properties"] = {{"schema.name-mapping.default",
                        mapping.is_string() ? mapping.get<std::string>() : mapping.dump()}};
  return parse_table_metadata(m.dump());
}

std::vector<uint8_t> old_file() {
  using namespace parquet_test;
  const auto utf8 = [](const std::string& name) {
    return ColumnLayout{name, PhysicalType::ByteArray, Repetition::Optional, 0, 0 /* UTF8 */};
  };
  FileLayout layout;
  layout.columns = {
      ColumnLayout{"id", PhysicalType::Int32, Repetition::Optional},
      utf8("name"),
      utf8("city"),
      ColumnLayout{"amount", PhysicalType::Int32, Repetition::Optional},
  };
  layout.columns[2].path = {"address", "city"};
  layout.columns[3].path = {"items", "list", "item", "amount"};
  layout.groups = {
      GroupLayout{2, "address", Repetition::Optional, 1},
      GroupLayout{3, "items", Repetition::Optional, 1, 3 /* LIST */},
      GroupLayout{3, "list", Repetition::Repeated, 1},
      GroupLayout{3, "item", Repetition::Optional, 1},
  };
  const auto page = [](int32_t levels, std::vector<uint8_t> level_bytes,
                       std::vector<uint8_t> values) {
    PageLayout p;
    p.num_values = levels;
    p.levels = std::move(level_bytes);
    p.values = std::move(values);
    return ChunkLayout{{p}};
  };
  // Rows: (1, "ann", {city: "oslo"}, [{amount: 5}, {amount: 6}]) and (2, "bob", NULL, []).
  layout.row_groups = {RowGroupLayout{
      2,
      {page(2, rle_levels({1, 1}, 1, true), plain_int32({1, 2})),
       page(2, rle_levels({1, 1}, 1, true), plain_strings({"ann", "bob"})),
       page(2, rle_levels({2, 0}, 2, true), plain_strings({"oslo"})),
       page(3, concat(rle_levels({0, 1, 0}, 1, true), rle_levels({4, 4, 1}, 3, true)),
            plain_int32({5, 6}))}}};
  return build_parquet(layout);
}

std::vector<uint8_t> new_file() {
  using namespace parquet_test;
  const auto utf8 = [](const std::string& name, int32_t id) {
    ColumnLayout c{name, PhysicalType::ByteArray, Repetition::Optional, 0, 0 /* UTF8 */};
    c.field_id = id;
    return c;
  };
  FileLayout layout;
  layout.columns = {
      ColumnLayout{"id", PhysicalType::Int32, Repetition::Optional},
      utf8("name", 99),
      utf8("full_name", 2),
      utf8("city", 4),
      ColumnLayout{"zip", PhysicalType::Int32, Repetition::Optional},
      utf8("country", 7),
  };
  layout.columns[0].field_id = 1;
  layout.columns[4].field_id = 5;
  layout.columns.push_back(
      ColumnLayout{"key", PhysicalType::ByteArray, Repetition::Required, 0, 0 /* UTF8 */});
  layout.columns.push_back(ColumnLayout{"val", PhysicalType::Int32, Repetition::Optional});
  layout.columns[6].field_id = 13;
  layout.columns[7].field_id = 14;
  for (size_t c = 3; c < 6; ++c) layout.columns[c].path = {"address", layout.columns[c].name};
  for (size_t c = 6; c < 8; ++c)
    layout.columns[c].path = {"attrs", "key_value", layout.columns[c].name};
  layout.groups = {GroupLayout{3, "address", Repetition::Optional, 3, std::nullopt, 3},
                   GroupLayout{6, "attrs", Repetition::Optional, 1, 1 /* MAP */, 12},
                   GroupLayout{6, "key_value", Repetition::Repeated, 2}};
  const auto page = [](int bit_width, std::vector<uint8_t> values) {
    PageLayout p;
    p.num_values = 1;
    p.levels = rle_levels({bit_width == 1 ? 1 : 2}, bit_width, true);
    p.values = std::move(values);
    return ChunkLayout{{p}};
  };
  // Two map entries: repetition levels, then definition levels up to the key's or the value's.
  const auto entries = [](int max_def, std::vector<uint8_t> values) {
    PageLayout p;
    p.num_values = 2;
    p.levels = concat(rle_levels({0, 1}, 1, true), rle_levels({max_def, max_def}, 2, true));
    p.values = std::move(values);
    return ChunkLayout{{p}};
  };
  // One row: (3, "stale", "cid", {city: "rome", zip: 100, country: "it"}, {a: 1, b: 2}).
  layout.row_groups = {
      RowGroupLayout{1,
                     {page(1, plain_int32({3})), page(1, plain_strings({"stale"})),
                      page(1, plain_strings({"cid"})), page(2, plain_strings({"rome"})),
                      page(2, plain_int32({100})), page(2, plain_strings({"it"})),
                      entries(2, plain_strings({"a", "b"})), entries(3, plain_int32({1, 2}))}}};
  return build_parquet(layout);
}

// The rows of the table's files, each as its cells' text joined by " | ", sorted.
std::vector<std::string> read_table(const TableMetadata& metadata,
                                    const std::vector<std::string>& files) {
  IcebergPlan plan;
  plan.root = GRIDPEEK_BINARY_DIR;  // where the files were written: they lie inside the table
  plan.format_version = 3;
  plan.schema = *metadata.schema(metadata.current_schema_id);
  plan.name_mapping = metadata.name_mapping;
  for (const std::string& f : files) {
    // The manifest's row count, which opening the file checks against its footer.
    auto file = RandomAccessFile::open(f);
    auto reader = file ? parquet::ParquetReader::open(*file)
                       : Res<std::unique_ptr<parquet::ParquetReader>>(file.error());
    EXPECT_TRUE(reader) << f;
    if (!reader) return {};
    plan.files.push_back(PlanFile{.path = f,
                                  .file_size = static_cast<int64_t>(fs::file_size(f)),
                                  .record_count = static_cast<int64_t>((*reader)->total_rows())});
  }
  auto lake_plan = to_lake_plan(plan);
  EXPECT_TRUE(lake_plan) << lake_plan.error().message();
  if (!lake_plan) return {};
  auto dataset = lake::open_plan(*lake_plan);
  EXPECT_TRUE(dataset) << dataset.error().error.message();
  if (!dataset) return {};
  dataset::DatasetBatchReader batches(**dataset, {});
  std::vector<std::string> rows;
  while (true) {
    auto batch = batches.next();
    EXPECT_TRUE(batch) << batch.error().message();
    if (!batch || !*batch) break;
    const auto& b = **batch;
    for (int64_t r = 0; r < b.num_rows; ++r) {
      std::string row;
      for (const auto& column : b.columns)
        row += (row.empty() ? "" : " | ") + columnar::value_text(*column, r);
      rows.push_back(row);
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The rows Iceberg's projection gives: the old file by the mapped names (nested ones included,
// the list element found under its writer's name), the new file by its ids alone (its dropped
// "name" column not taken for full_name, its "city" field read as town); struct fields added
// later read their initial default, or NULL, in the file without them.
TEST(IcebergLakePlan, NameMappingAppliesOnlyToFilesWithoutFieldIds) {
  const std::string old_path = parquet_test::write_temp("mapped_old.parquet", old_file());
  const std::string new_path = parquet_test::write_temp("mapped_new.parquet", new_file());
  auto metadata = metadata_of(json::parse(kSchema), json::parse(kMapping));
  ASSERT_TRUE(metadata) << metadata.error().message();
  const std::string old_first =
      "1 | ann | {town:oslo,zip:12345,country:NULL} | [{qty:5,unit:pcs},{qty:6,unit:pcs}] | NULL";
  const std::string old_second = "2 | bob | NULL | [] | NULL";
  const std::string newer = "3 | cid | {town:rome,zip:100,country:it} | NULL | {a:1,b:2}";
  EXPECT_EQ(read_table(*metadata, {old_path, new_path}),
            (std::vector<std::string>{old_first, old_second, newer}));

  // Without their initial defaults the added fields read NULL in the old file.
  json plain = json::parse(kSchema);
  plain[2]["type"]["fields"][1].erase("initial-default");
  plain[3]["type"]["element"]["fields"][1].erase("initial-default");
  auto undefaulted = metadata_of(plain, json::parse(kMapping));
  ASSERT_TRUE(undefaulted) << undefaulted.error().message();
  EXPECT_EQ(
      read_table(*undefaulted, {old_path, new_path}),
      (std::vector<std::string>{
          "1 | ann | {town:oslo,zip:NULL,country:NULL} | [{qty:5,unit:NULL},{qty:6,unit:NULL}] | "
          "NULL",
          old_second, newer}));

  // Without a mapping the file without ids has none of the table's columns; nested fields of
  // the file with ids are still found by id.
  auto unmapped = metadata_of(json::parse(kSchema), nullptr);
  ASSERT_TRUE(unmapped) << unmapped.error().message();
  EXPECT_EQ(read_table(*unmapped, {old_path, new_path}),
            (std::vector<std::string>{newer, "NULL | NULL | NULL | NULL | NULL",
                                      "NULL | NULL | NULL | NULL | NULL"}));
}

// A table whose files all carry field ids, with structs added after its first file:
//   1 id int; 2 s struct<3 a int, 4 added struct<5 b long (default 5), 6 c string> (default {})>;
//   10 loc struct<11 x int (default 0), 12 label string, 13 inner struct<14 depth int
//   (default 7), 15 note string> (default {}), 16 gone struct<17 v int (default 3)>> (default {});
//   20 tags list<21 struct<22 t string, 23 meta struct<24 w int (default 1)> (default {})>>.
// The old file has id, s<a> and tags<element<t>>; the new one everything but tags.
constexpr const char* kStructSchema = R"([
  {"id": 1, "name": "id", "type": "int", "required": false},
  {"id": 2, "name": "s", "required": false, "type": {"type": "struct", "fields": [
    {"id": 3, "name": "a", "type": "int", "required": false},
    {"id": 4, "name": "added", "required": false, "initial-default": {},
     "type": {"type": "struct", "fields": [
       {"id": 5, "name": "b", "type": "long", "required": false, "initial-default": 5},
       {"id": 6, "name": "c", "type": "string", "required": false}]}}]}},
  {"id": 10, "name": "loc", "required": false, "initial-default": {},
   "type": {"type": "struct", "fields": [
    {"id": 11, "name": "x", "type": "int", "required": false, "initial-default": 0},
    {"id": 12, "name": "label", "type": "string", "required": false},
    {"id": 13, "name": "inner", "required": false, "initial-default": {},
     "type": {"type": "struct", "fields": [
       {"id": 14, "name": "depth", "type": "int", "required": false, "initial-default": 7},
       {"id": 15, "name": "note", "type": "string", "required": false}]}},
    {"id": 16, "name": "gone", "required": false, "type": {"type": "struct", "fields": [
       {"id": 17, "name": "v", "type": "int", "required": false, "initial-default": 3}]}}]}},
  {"id": 20, "name": "tags", "required": false, "type": {"type": "list", "element-id": 21,
    "element-required": false, "element": {"type": "struct", "fields": [
      {"id": 22, "name": "t", "type": "string", "required": false},
      {"id": 23, "name": "meta", "required": false, "initial-default": {},
       "type": {"type": "struct", "fields": [
         {"id": 24, "name": "w", "type": "int", "required": false,
          "initial-default": 1}]}}]}}}])";

parquet_test::ColumnLayout leaf(const std::string& name, parquet_test::PhysicalType type,
                                int32_t id, std::vector<std::string> path = {}) {
  parquet_test::ColumnLayout c{name, type, parquet_test::Repetition::Optional};
  if (type == parquet_test::PhysicalType::ByteArray) c.converted = 0;  // UTF8
  c.field_id = id;
  c.path = std::move(path);
  return c;
}

// A column chunk of one page of a non-repeated column: its definition levels and its values.
parquet_test::ChunkLayout flat_chunk(const std::vector<int>& definitions,
                                     std::vector<uint8_t> values) {
  parquet_test::PageLayout p;
  p.num_values = static_cast<int32_t>(definitions.size());
  const int max = *std::max_element(definitions.begin(), definitions.end());
  p.levels = parquet_test::rle_levels(definitions, max > 1 ? 2 : 1, true);
  p.values = std::move(values);
  return parquet_test::ChunkLayout{{p}};
}

// Rows (1, {a: 10}, [{t: "p"}, {t: "q"}]) and (2, NULL, NULL).
std::vector<uint8_t> struct_old_file() {
  using namespace parquet_test;
  FileLayout layout;
  layout.columns = {leaf("id", PhysicalType::Int32, 1),
                    leaf("a", PhysicalType::Int32, 3, {"s", "a"}),
                    leaf("t", PhysicalType::ByteArray, 22, {"tags", "list", "element", "t"})};
  layout.groups = {GroupLayout{1, "s", Repetition::Optional, 1, std::nullopt, 2},
                   GroupLayout{2, "tags", Repetition::Optional, 1, 3 /* LIST */, 20},
                   GroupLayout{2, "list", Repetition::Repeated, 1},
                   GroupLayout{2, "element", Repetition::Optional, 1, std::nullopt, 21}};
  PageLayout tags;
  tags.num_values = 3;
  tags.levels = concat(rle_levels({0, 1, 0}, 1, true), rle_levels({4, 4, 0}, 3, true));
  tags.values = plain_strings({"p", "q"});
  layout.row_groups = {
      RowGroupLayout{2,
                     {flat_chunk({1, 1}, plain_int32({1, 2})),
                      flat_chunk({2, 0}, plain_int32({10})), ChunkLayout{{tags}}}}};
  return build_parquet(layout);
}

// Rows (3, {a: 30, added: {b: 50, c: "z"}}, {x: 1, label: "home", inner: {depth: 2, note: "n"},
// gone: {v: 4}}) and (4, {a: 40, added: NULL}, NULL).
std::vector<uint8_t> struct_new_file() {
  using namespace parquet_test;
  FileLayout layout;
  layout.columns = {leaf("id", PhysicalType::Int32, 1),
                    leaf("a", PhysicalType::Int32, 3, {"s", "a"}),
                    leaf("b", PhysicalType::Int64, 5, {"s", "added", "b"}),
                    leaf("c", PhysicalType::ByteArray, 6, {"s", "added", "c"}),
                    leaf("x", PhysicalType::Int32, 11, {"loc", "x"}),
                    leaf("label", PhysicalType::ByteArray, 12, {"loc", "label"}),
                    leaf("depth", PhysicalType::Int32, 14, {"loc", "inner", "depth"}),
                    leaf("note", PhysicalType::ByteArray, 15, {"loc", "inner", "note"}),
                    leaf("v", PhysicalType::Int32, 17, {"loc", "gone", "v"})};
  layout.groups = {GroupLayout{1, "s", Repetition::Optional, 2, std::nullopt, 2},
                   GroupLayout{2, "added", Repetition::Optional, 2, std::nullopt, 4},
                   GroupLayout{4, "loc", Repetition::Optional, 4, std::nullopt, 10},
                   GroupLayout{6, "inner", Repetition::Optional, 2, std::nullopt, 13},
                   GroupLayout{8, "gone", Repetition::Optional, 1, std::nullopt, 16}};
  layout.row_groups = {RowGroupLayout{
      2,
      {flat_chunk({1, 1}, plain_int32({3, 4})), flat_chunk({2, 2}, plain_int32({30, 40})),
       flat_chunk({3, 1}, plain_int64({50})), flat_chunk({3, 1}, plain_strings({"z"})),
       flat_chunk({2, 0}, plain_int32({1})), flat_chunk({2, 0}, plain_strings({"home"})),
       flat_chunk({3, 0}, plain_int32({2})), flat_chunk({3, 0}, plain_strings({"n"})),
       flat_chunk({3, 0}, plain_int32({4}))}}};
  return build_parquet(layout);
}

// A struct added with the default {} is there (not NULL) in every row of a file without it,
// its fields reading their own initial defaults, or NULL without one; at the top level, in a
// struct, in a list's struct, and a struct with {} in one with {}. A struct the file has keeps
// its values, NULL included; one added without a default reads NULL.
TEST(IcebergLakePlan, StructsAddedWithAnEmptyDefaultAreThereInOlderFiles) {
  const std::string old_path = parquet_test::write_temp("struct_old.parquet", struct_old_file());
  const std::string new_path = parquet_test::write_temp("struct_new.parquet", struct_new_file());
  const std::string newer_first =
      "3 | {a:30,added:{b:50,c:z}} | {x:1,label:home,inner:{depth:2,note:n},gone:{v:4}} | NULL";
  const std::string newer_second = "4 | {a:40,added:NULL} | NULL | NULL";
  auto metadata = metadata_of(json::parse(kStructSchema), nullptr);
  ASSERT_TRUE(metadata) << metadata.error().message();
  EXPECT_EQ(read_table(*metadata, {old_path, new_path}),
            (std::vector<std::string>{
                "1 | {a:10,added:{b:5,c:NULL}} | "
                "{x:0,label:NULL,inner:{depth:7,note:NULL},gone:NULL} | "
                "[{t:p,meta:{w:1}},{t:q,meta:{w:1}}]",
                "2 | NULL | {x:0,label:NULL,inner:{depth:7,note:NULL},gone:NULL} | NULL",
                newer_first, newer_second}));

  // A null default, written or not, reads NULL; an inner struct with {} in an outer one without
  // a default is not reached.
  json nulls = json::parse(kStructSchema);
  nulls[1]["type"]["fields"][1]["initial-default"] = nullptr;
  nulls[2].erase("initial-default");
  nulls[3]["type"]["element"]["fields"][1].erase("initial-default");
  auto undefaulted = metadata_of(nulls, nullptr);
  ASSERT_TRUE(undefaulted) << undefaulted.error().message();
  EXPECT_EQ(
      read_table(*undefaulted, {old_path, new_path}),
      (std::vector<std::string>{"1 | {a:10,added:NULL} | NULL | [{t:p,meta:NULL},{t:q,meta:NULL}]",
                                "2 | NULL | NULL | NULL", newer_first, newer_second}));
}

// Defaults that are not values of their field's type, struct defaults other than {} or null,
// non-null list and map defaults, and malformed mappings are refused, naming what is wrong.
TEST(IcebergLakePlan, BadNestedDefaultsAndMappingsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(json&, json&)> change;
    Error::Kind kind;
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {"a nested default of another type",
       [](json& fields, json&) { fields[2]["type"]["fields"][1]["initial-default"] = "abc"; },
       Error::Kind::Corruption,
       {"'address'", "'zip'", "abc"}},
      {"a default in a list's struct out of range",
       [](json& fields, json&) {
         fields[3]["type"]["element"]["fields"][0]["initial-default"] = 1LL << 40;
       },
       Error::Kind::Corruption,
       {"'items'", "'qty'"}},
      {"a nested struct's default with a field value",
       [](json& fields, json&) {
         fields[2]["type"]["fields"].push_back(json::parse(
             R"({"id": 12, "name": "geo", "required": false, "initial-default": {"13": 1.5},
                 "type": {"type": "struct", "fields": [
                   {"id": 13, "name": "lat", "type": "double", "required": false}]}})"));
       },
       Error::Kind::Corruption,
       {"'address'", "'geo'", "invalid"}},
      {"a struct's default in a struct in a struct, not an object",
       [](json& fields, json&) {
         fields[2]["type"]["fields"].push_back(json::parse(
             R"({"id": 12, "name": "geo", "required": false, "initial-default": {},
                 "type": {"type": "struct", "fields": [
                   {"id": 13, "name": "pos", "required": false, "initial-default": [],
                    "type": {"type": "struct", "fields": [
                      {"id": 15, "name": "lat", "type": "double", "required": false}]}}]}})"));
       },
       Error::Kind::Corruption,
       {"'address'", "'geo'", "'pos'", "invalid"}},
      {"a column's struct default with a field value",
       [](json& fields, json&) {
         fields[2]["initial-default"] = {{"4", "oslo"}};
       },
       Error::Kind::Corruption,
       {"'address'", "invalid"}},
      {"a list's non-null default",
       [](json& fields, json&) { fields[3]["initial-default"] = json::array(); },
       Error::Kind::Corruption,
       {"'items'", "invalid"}},
      {"a map's non-null default",
       [](json& fields, json&) {
         fields[4]["initial-default"] = {{"keys", json::array()}, {"values", json::array()}};
       },
       Error::Kind::Corruption,
       {"'attrs'", "invalid"}},
      {"a list's default in a struct",
       [](json& fields, json&) {
         fields[2]["type"]["fields"].push_back(json::parse(
             R"({"id": 12, "name": "lines", "required": false, "initial-default": ["x"],
                 "type": {"type": "list", "element-id": 13, "element": "string",
                          "element-required": false}})"));
       },
       Error::Kind::Corruption,
       {"'address'", "'lines'", "invalid"}},
      {"a mapping entry that is not an object",
       [](json&, json& mapping) { mapping[2]["fields"][0] = 4; },
       Error::Kind::Corruption,
       {"name mapping"}},
      {"a mapping that is not JSON",
       [](json&, json& mapping) { mapping = "[{\"field-id\": 1"; },
       Error::Kind::Corruption,
       {"name mapping"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json fields = json::parse(kSchema);
    json mapping = json::parse(kMapping);
    c.change(fields, mapping);
    auto metadata = metadata_of(fields, mapping);
    std::optional<Error> error;
    if (!metadata) {
      error = metadata.error();
    } else {
      IcebergPlan plan;
      plan.root = "t";
      plan.schema = *metadata->schema(0);
      plan.name_mapping = metadata->name_mapping;
      auto lake_plan = to_lake_plan(plan);
      ASSERT_FALSE(lake_plan);
      error = lake_plan.error();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind) << error->message();
    for (const std::string& name : c.named)
      EXPECT_NE(error->message().find(name), std::string::npos) << error->message();
  }
}

}  // namespace
}  // namespace platform::iceberg
