// A manifest's metrics and identity partition values as FileStats (see iceberg_file_stats.hpp).
#include "platform/columnar/lake/iceberg/common/iceberg_file_stats.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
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

__extension__ typedef __int128 Wide;

constexpr Wide kMicrosPerDay = Wide{86400} * 1000000;

// The days since 1970-01-01 of the first day of month `months` since 1970-01; none outside the
// years a calendar holds.
std::optional<Wide> month_start(int64_t months) {
  if (months < -12 * 30000 || months > 12 * 30000) return std::nullopt;
  using namespace std::chrono;
  const int64_t y = 1970 + (months >= 0 ? months / 12 : -((-months + 11) / 12));
  const auto m = static_cast<unsigned>(months - (y - 1970) * 12 + 1);
  return sys_days(year(static_cast<int>(y)) / month(m) / day(1)).time_since_epoch().count();
}

// The first and last source value (in the source column's own unit) that a time transform's
// partition value stands for. Writers before Iceberg 1.x rounded times before 1970 toward zero,
// so a value at or before 1970 may hold times of the unit before it too: its range starts one
// unit earlier.
std::optional<std::pair<Wide, Wide>> time_range(const std::string& transform, int64_t v,
                                                const columnar::DataType& source) {
  const int64_t first = v <= 0 ? v - 1 : v;
  Wide per_micro = 0;  // source units per microsecond; 0 for a date
  if (source.id == TypeId::Timestamp && !source.int96)
    per_micro = source.unit == columnar::TimeUnit::Micro  ? 1
                : source.unit == columnar::TimeUnit::Nano ? 1000
                                                          : 0;
  if (source.id != TypeId::Date32 && per_micro == 0) return std::nullopt;
  std::optional<Wide> lo_day, next_day;  // [lo_day, next_day)
  if (transform == "day") {
    lo_day = first;
    next_day = Wide{v} + 1;
  } else if (transform == "month" || transform == "year") {
    const int64_t scale = transform == "year" ? 12 : 1;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    lo_day = month_start(first * scale);
    next_day = month_start((v + 1) * scale);
  } else if (transform == "hour") {
    if (per_micro == 0) return std::nullopt;  // not a transform of a date
    const Wide hour = Wide{3600} * 1000000 * per_micro;
    return std::pair<Wide, Wide>{Wide{first} * hour, (Wide{v} + 1) * hour - 1};
  } else {
    return std::nullopt;
  }
  if (!lo_day || !next_day) return std::nullopt;
  if (per_micro == 0) return std::pair<Wide, Wide>{*lo_day, *next_day - 1};
  const Wide day = kMicrosPerDay * per_micro;
  return std::pair<Wide, Wide>{*lo_day * day, *next_day * day - 1};
}

// The bounds a transformed partition value gives its source column, in the source's binary
// serialisation: the time transforms, and truncate[W] of integers (the values from v to
// v + W - 1) and of text or binary (values at or above the prefix; no upper bound).
std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> transformed(
    const std::string& transform, const avro::AvroValue& v, const columnar::DataType& source) {
  using Range = std::pair<std::optional<std::string>, std::optional<std::string>>;
  const auto encode = [&](Wide x) -> std::optional<std::string> {
    if (source.id == TypeId::Int32 || source.id == TypeId::Date32) {
      if (x < INT32_MIN || x > INT32_MAX) return std::nullopt;
      return little_endian(static_cast<int32_t>(x));
    }
    if (x < INT64_MIN || x > INT64_MAX) return std::nullopt;
    return little_endian(static_cast<int64_t>(x));
  };
  if (transform.rfind("truncate[", 0) == 0) {
    int64_t width = 0;
    const char* digits = transform.c_str() + 9;
    const auto [end, ec] = std::from_chars(digits, transform.c_str() + transform.size(), width);
    if (ec != std::errc() || *end != ']' || width <= 0) return std::nullopt;
    if (source.id == TypeId::Int32 || source.id == TypeId::Int64) {
      const auto value = v.as_int();
      if (!value) return std::nullopt;
      // Past the type's end the upper bound is the type's largest value.
      const Wide top = source.id == TypeId::Int32 ? Wide{INT32_MAX} : Wide{INT64_MAX};
      return Range{encode(*value), encode(std::min(Wide{*value} + width - 1, top))};
    }
    if ((source.id == TypeId::Utf8 || source.id == TypeId::Binary) &&
        (v.type == avro::AvroType::String || v.type == avro::AvroType::Bytes))
      return Range{v.text, std::nullopt};
    return std::nullopt;
  }
  const auto value = v.as_int();
  if (!value) return std::nullopt;
  const auto range = time_range(transform, *value, source);
  if (!range) return std::nullopt;
  return Range{encode(range->first), encode(range->second)};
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
      if (field.source_id != *column.field_id) continue;
      const bool identity = field.transform == "identity";
      // These transforms keep NULL as NULL and any other value as a value (void does not).
      const bool keeps_null = identity || field.transform.rfind("truncate[", 0) == 0 ||
                              field.transform == "year" || field.transform == "month" ||
                              field.transform == "day" || field.transform == "hour";
      if (!keeps_null) continue;
      for (const PartitionValue& value : file.partition) {
        if (value.field_id != field.field_id) continue;
        if (value.value.is_null()) {
          // Every row of the file is NULL there.
          s.min.reset();
          s.max.reset();
          if (out.rows) s.null_count = static_cast<int64_t>(*out.rows);
        } else if (identity) {
          if (auto bytes = binary_of(value.value, *column.type)) {
            s.min = StatValue{StatValue::Form::Binary, *bytes};
            s.max = s.min;
          }
        } else if (auto range = transformed(field.transform, value.value, *column.type)) {
          // Only where the file's own bounds say nothing: either is a bound, and they are
          // compared only once read as values.
          if (!s.min && range->first) s.min = StatValue{StatValue::Form::Binary, *range->first};
          if (!s.max && range->second) s.max = StatValue{StatValue::Form::Binary, *range->second};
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
