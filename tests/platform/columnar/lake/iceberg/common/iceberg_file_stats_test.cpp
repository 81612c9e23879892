// A data file's manifest metrics and identity partition values as the plan's statistics: bounds
// found by field id, partition values of the file's own partitioning (not the table's default)
// as min = max, a NULL partition as every row NULL, and other transforms saying nothing.
#include "platform/columnar/lake/iceberg/common/iceberg_file_stats.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::iceberg {
namespace {

template <typename T>
std::string le(T v) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}

avro::AvroValue avro_long(int64_t v) {
  avro::AvroValue out;
  out.type = avro::AvroType::Long;
  out.integer = v;
  return out;
}

avro::AvroValue avro_string(std::string v) {
  avro::AvroValue out;
  out.type = avro::AvroType::String;
  out.text = std::move(v);
  return out;
}

std::vector<lake::LakeColumn> table_columns() {
  std::vector<lake::LakeColumn> out(4);
  const auto set = [&](size_t k, const char* name, int32_t id, columnar::TypeId type) {
    out[k].name = name;
    out[k].field_id = id;
    out[k].type = columnar::make_type(type);
  };
  set(0, "day", 1, columnar::TypeId::Date32);
  set(1, "region", 2, columnar::TypeId::Utf8);
  set(2, "amount", 3, columnar::TypeId::Int64);
  set(3, "bucketed", 4, columnar::TypeId::Int32);
  return out;
}

std::string shown(const std::optional<lake::StatValue>& v) {
  if (!v) return "(unknown)";
  EXPECT_EQ(v->form, lake::StatValue::Form::Binary);
  return v->text;
}

TEST(IcebergFileStats, MetricsByFieldIdAndIdentityPartitionsOfTheFilesOwnSpec) {
  IcebergPlan plan;
  // The table's default partitioning is by day; the file was written under partitioning 1
  // (region).
  plan.partitionings = {
      Partitioning{0, {PartitionField{1, 1000, "day", "identity"}}},
      Partitioning{1,
                   {PartitionField{2, 1001, "region", "identity"},
                    PartitionField{4, 1002, "bucketed_bucket", "bucket[4]"}}},
  };
  plan.partitioning = plan.partitionings[0];
  PlanFile file;
  file.record_count = 40;
  file.spec_id = 1;
  file.partition = {{1001, "region", avro_string("eu")}, {1002, "bucketed_bucket", avro_long(3)}};
  file.metrics = {
      ColumnMetrics{
          .field_id = 1, .lower = le<int32_t>(19000), .upper = le<int32_t>(19010), .null_count = 0},
      ColumnMetrics{.field_id = 3, .lower = le<int64_t>(-5), .null_count = 4, .nan_count = 0},
      ColumnMetrics{.field_id = 9, .lower = le<int64_t>(1)},  // a column no longer in the table
  };
  const auto columns = table_columns();
  const lake::FileStats s = iceberg_file_stats(plan, file, columns);
  ASSERT_EQ(s.rows, 40u);
  ASSERT_EQ(s.columns.size(), columns.size());
  EXPECT_EQ(shown(s.columns[0].min), le<int32_t>(19000));
  EXPECT_EQ(shown(s.columns[0].max), le<int32_t>(19010));
  EXPECT_EQ(shown(s.columns[1].min), "eu");  // the identity partition of partitioning 1
  EXPECT_EQ(shown(s.columns[1].max), "eu");
  EXPECT_EQ(shown(s.columns[2].min), le<int64_t>(-5));
  EXPECT_EQ(shown(s.columns[2].max), "(unknown)");
  EXPECT_EQ(s.columns[2].null_count, 4);
  EXPECT_EQ(s.columns[2].nan_count, 0);
  // A bucket says nothing of the values.
  EXPECT_EQ(shown(s.columns[3].min), "(unknown)");
  EXPECT_EQ(shown(s.columns[3].max), "(unknown)");

  // A NULL identity value: every row of the file is NULL there.
  file.partition[0].value = avro::AvroValue{};
  const lake::FileStats n = iceberg_file_stats(plan, file, columns);
  EXPECT_EQ(shown(n.columns[1].min), "(unknown)");
  EXPECT_EQ(n.columns[1].null_count, 40);
  // A value of another type than its source column's is ignored.
  file.partition[0].value = avro_long(7);
  file.spec_id = 1;
  plan.partitionings[1].fields[0].source_id = 1;  // now day's, a date from a long
  const lake::FileStats w = iceberg_file_stats(plan, file, columns);
  EXPECT_EQ(shown(w.columns[0].min), le<int32_t>(7));
  file.partition[0].value = avro_string("2024-01-01");
  const lake::FileStats t = iceberg_file_stats(plan, file, columns);
  EXPECT_EQ(shown(t.columns[0].min), le<int32_t>(19000));  // the metrics, untouched
}

// Each transform's value as the range of source values it stands for, checked at its edges.
TEST(IcebergFileStats, TransformedPartitionValuesBoundTheirSourceColumns) {
  constexpr int64_t kDayMicros = int64_t{86400} * 1000000;
  const auto ts_us = columnar::make_timestamp(columnar::TimeUnit::Micro, "UTC");
  const auto ts_ns = columnar::make_timestamp(columnar::TimeUnit::Nano, std::nullopt);
  const auto date = columnar::make_type(columnar::TypeId::Date32);
  const auto int32 = columnar::make_type(columnar::TypeId::Int32);
  const auto text = columnar::make_type(columnar::TypeId::Utf8);
  const std::string none = "(unknown)";
  const struct {
    std::string transform;
    avro::AvroValue value;
    columnar::TypePtr source;
    std::string min, max;
  } cases[] = {
      {"day", avro_long(19723), ts_us, le<int64_t>(19723 * kDayMicros),
       le<int64_t>(19724 * kDayMicros - 1)},
      {"day", avro_long(19723), date, le<int32_t>(19723), le<int32_t>(19723)},
      {"day", avro_long(19723), ts_ns, le<int64_t>(19723 * kDayMicros * 1000),
       le<int64_t>(19724 * kDayMicros * 1000 - 1)},
      // At or before 1970 a day may hold the times of the day before it.
      {"day", avro_long(-1), ts_us, le<int64_t>(-2 * kDayMicros), le<int64_t>(-1)},
      {"day", avro_long(0), date, le<int32_t>(-1), le<int32_t>(0)},
      {"hour", avro_long(10), ts_us, le<int64_t>(36000000000), le<int64_t>(39600000000 - 1)},
      {"hour", avro_long(10), date, none, none},
      // 2024-02: 19754 to 19782 (a leap year's February).
      {"month", avro_long(649), date, le<int32_t>(19754), le<int32_t>(19782)},
      {"month", avro_long(-1), date, le<int32_t>(-61), le<int32_t>(-1)},  // from 1969-11-01
      {"year", avro_long(54), date, le<int32_t>(19723), le<int32_t>(20088)},
      {"year", avro_long(INT64_MAX), date, none, none},
      {"truncate[10]", avro_long(20), int32, le<int32_t>(20), le<int32_t>(29)},
      {"truncate[10]", avro_long(INT32_MAX - 3), int32, le<int32_t>(INT32_MAX - 3),
       le<int32_t>(INT32_MAX)},
      {"truncate[3]", avro_string("abc"), text, "abc", none},
      {"truncate[x]", avro_long(20), int32, none, none},
      {"bucket[16]", avro_long(3), int32, none, none},
      {"day", avro_string("2024-01-01"), date, none, none},
  };
  for (const auto& c : cases) {
    IcebergPlan plan;
    plan.partitionings = {Partitioning{0, {PartitionField{1, 1000, "p", c.transform}}}};
    PlanFile file;
    file.record_count = 5;
    file.partition = {{1000, "p", c.value}};
    std::vector<lake::LakeColumn> columns(1);
    columns[0].name = "c";
    columns[0].field_id = 1;
    columns[0].type = c.source;
    const lake::FileStats s = iceberg_file_stats(plan, file, columns);
    EXPECT_EQ(shown(s.columns[0].min), c.min) << c.transform << " " << c.value.integer;
    EXPECT_EQ(shown(s.columns[0].max), c.max) << c.transform << " " << c.value.integer;
    // The file's own bounds come first.
    file.metrics = {ColumnMetrics{.field_id = 1, .lower = "L", .upper = "U"}};
    const lake::FileStats own = iceberg_file_stats(plan, file, columns);
    EXPECT_EQ(shown(own.columns[0].min), "L") << c.transform;
    // A NULL value: every row NULL, but void makes every value NULL.
    file.metrics.clear();
    file.partition[0].value = avro::AvroValue{};
    const bool nulls = c.transform.rfind("bucket", 0) != 0;
    EXPECT_EQ(iceberg_file_stats(plan, file, columns).columns[0].null_count,
              nulls ? std::optional<int64_t>(5) : std::nullopt)
        << c.transform;
  }
  IcebergPlan plan;
  plan.partitionings = {Partitioning{0, {PartitionField{1, 1000, "p", "void"}}}};
  PlanFile file;
  file.record_count = 5;
  file.partition = {{1000, "p", avro::AvroValue{}}};
  std::vector<lake::LakeColumn> columns(1);
  columns[0].field_id = 1;
  columns[0].type = int32;
  EXPECT_FALSE(iceberg_file_stats(plan, file, columns).columns[0].null_count.has_value());
}

TEST(IcebergFileStats, ManifestSummariesBoundTheSourceColumnsOfIdentityFields) {
  IcebergPlan plan;
  plan.partitionings = {Partitioning{
      2,
      {PartitionField{4, 1000, "b", "bucket[8]"}, PartitionField{2, 1001, "region", "identity"}}}};
  ManifestFile manifest;
  manifest.spec_id = 2;
  manifest.partitions = {FieldSummary{.contains_null = false, .lower = le<int32_t>(0)},
                         FieldSummary{.contains_null = false, .lower = "de", .upper = "fr"}};
  const auto columns = table_columns();
  const lake::FileStats s = manifest_stats(plan, manifest, columns);
  EXPECT_FALSE(s.rows.has_value());
  EXPECT_EQ(shown(s.columns[1].min), "de");
  EXPECT_EQ(shown(s.columns[1].max), "fr");
  EXPECT_EQ(s.columns[1].null_count, 0);
  EXPECT_EQ(shown(s.columns[3].min), "(unknown)");  // the bucket's source
  // A field that holds NULLs: no null count; summaries that do not match the fields one for one:
  // nothing at all.
  manifest.partitions[1].contains_null = true;
  EXPECT_FALSE(manifest_stats(plan, manifest, columns).columns[1].null_count.has_value());
  manifest.partitions.pop_back();
  EXPECT_EQ(shown(manifest_stats(plan, manifest, columns).columns[1].min), "(unknown)");
  manifest.spec_id = 3;  // a partitioning the metadata does not hold
  manifest.partitions.push_back(FieldSummary{.contains_null = false, .lower = "de"});
  EXPECT_EQ(shown(manifest_stats(plan, manifest, columns).columns[1].min), "(unknown)");
}

}  // namespace
}  // namespace platform::iceberg
