// A manifest's metrics and identity partition values as FileStats (see iceberg_file_stats.hpp).
#include "platform/columnar/lake/iceberg/common/iceberg_file_stats.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace platform::iceberg {

namespace {

using columnar::TypeId;
using lake::StatValue;

template <typename T>
std::string little_endian(T v) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}

// An identity partition value in the single-value binary serialisation of its source column.
std::optional<std::string> binary_of(const avro::AvroValue& v, const columnar::DataType& type) {
  switch (v.type) {
    case avro::AvroType::Boolean:
      if (type.id != TypeId::Boolean) return std::nullopt;
      return std::string(1, v.boolean ? '\1' : '\0');
    case avro::AvroType::Int:
    case avro::AvroType::Long:
      switch (type.id) {
        case TypeId::Int32:
        case TypeId::Date32:
          if (v.integer < INT32_MIN || v.integer > INT32_MAX) return std::nullopt;
          return little_endian(static_cast<int32_t>(v.integer));
        case TypeId::Int64:
        case TypeId::Timestamp:
        case TypeId::Time64:
          return little_endian(v.integer);
        default:
          return std::nullopt;
      }
    case avro::AvroType::Float:
      if (type.id != TypeId::Float32) return std::nullopt;
      return little_endian(static_cast<float>(v.real));
    case avro::AvroType::Double:
      if (type.id != TypeId::Float64) return std::nullopt;
      return little_endian(v.real);
    case avro::AvroType::String:
    case avro::AvroType::Bytes:
    case avro::AvroType::Fixed:
      // Text, binary, fixed and uuid as their bytes; decimals as big-endian unscaled bytes.
      switch (type.id) {
        case TypeId::Utf8:
        case TypeId::LargeUtf8:
        case TypeId::Binary:
        case TypeId::LargeBinary:
        case TypeId::FixedSizeBinary:
        case TypeId::Decimal128:
          return v.text;
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

const ColumnMetrics* metrics_for(const PlanFile& file, int32_t id) {
  const auto it =
      std::lower_bound(file.metrics.begin(), file.metrics.end(), id,
                       [](const ColumnMetrics& m, int32_t v) { return m.field_id < v; });
  return it != file.metrics.end() && it->field_id == id ? &*it : nullptr;
}

}  // namespace

lake::FileStats iceberg_file_stats(const IcebergPlan& plan, const PlanFile& file,
                                   const std::vector<lake::LakeColumn>& columns) {
  lake::FileStats out;
  if (file.record_count >= 0) out.rows = static_cast<uint64_t>(file.record_count);
  out.columns.resize(columns.size());
  const Partitioning* partitioning = nullptr;
  for (const Partitioning& p : plan.partitionings)
    if (p.spec_id == file.spec_id) partitioning = &p;
  for (size_t c = 0; c < columns.size(); ++c) {
    const lake::LakeColumn& column = columns[c];
    if (!column.field_id || !column.type) continue;
    lake::ColumnStats& s = out.columns[c];
    if (const ColumnMetrics* m = metrics_for(file, *column.field_id)) {
      if (m->lower) s.min = StatValue{StatValue::Form::Binary, *m->lower};
      if (m->upper) s.max = StatValue{StatValue::Form::Binary, *m->upper};
      s.null_count = m->null_count;
      s.nan_count = m->nan_count;
    }
    if (partitioning == nullptr) continue;
    for (const PartitionField& field : partitioning->fields) {
      if (field.transform != "identity" || field.source_id != *column.field_id) continue;
      for (const PartitionValue& value : file.partition) {
        if (value.field_id != field.field_id) continue;
        if (value.value.is_null()) {
          // Every row of the file is NULL there.
          s.min.reset();
          s.max.reset();
          if (out.rows) s.null_count = static_cast<int64_t>(*out.rows);
        } else if (auto bytes = binary_of(value.value, *column.type)) {
          s.min = StatValue{StatValue::Form::Binary, *bytes};
          s.max = s.min;
        }
      }
    }
  }
  return out;
}

lake::FileStats manifest_stats(const IcebergPlan& plan, const ManifestFile& manifest,
                               const std::vector<lake::LakeColumn>& columns) {
  lake::FileStats out;
  out.columns.resize(columns.size());
  const Partitioning* partitioning = nullptr;
  for (const Partitioning& p : plan.partitionings)
    if (p.spec_id == manifest.spec_id) partitioning = &p;
  // Summaries are by position: without one per field they cannot be matched to the fields.
  if (partitioning == nullptr || manifest.partitions.size() != partitioning->fields.size())
    return out;
  for (size_t k = 0; k < partitioning->fields.size(); ++k) {
    const PartitionField& field = partitioning->fields[k];
    if (field.transform != "identity") continue;
    const FieldSummary& summary = manifest.partitions[k];
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].field_id != field.source_id) continue;
      lake::ColumnStats& s = out.columns[c];
      if (summary.lower) s.min = StatValue{StatValue::Form::Binary, *summary.lower};
      if (summary.upper) s.max = StatValue{StatValue::Form::Binary, *summary.upper};
      if (!summary.contains_null) s.null_count = 0;
      if (summary.contains_nan == false) s.nan_count = 0;
    }
  }
  return out;
}

std::vector<lake::LakeColumn> judged_columns(const IcebergSchema& schema) {
  std::vector<lake::LakeColumn> out;
  for (const IcebergField& f : schema.fields)
    out.push_back(lake::LakeColumn{.name = f.name,
                                   .type = f.type,
                                   .nullable = !f.required,
                                   .physical_name = f.name,
                                   .field_id = f.id});
  return out;
}

}  // namespace platform::iceberg
