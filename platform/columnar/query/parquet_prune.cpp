// Row groups and pages judged by a Parquet file's statistics, dictionaries and bloom filters.
//
// A statistic becomes a bound only when its meaning is certain: min_value/max_value are in the
// type's own order; the deprecated min/max were written in the physical type's signed order by
// old writers, which is the type's order only for signed integers, floats and booleans (not for
// unsigned integers, text or decimals in bytes); INT96 has never had a defined order; a float
// statistic that is NaN says nothing; a decimal whose bound was cut short is no number.
#include "platform/columnar/query/parquet_prune.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/columnar/query/member_prune.hpp"
#include "platform/columnar/query/value_order.hpp"

namespace platform::query {

namespace {

using columnar::TimeUnit;
using columnar::TypeId;
using parquet::PhysicalType;

template <typename T>
std::optional<T> little_endian(std::string_view raw) {
  if (raw.size() != sizeof(T)) return std::nullopt;
  T v;
  std::memcpy(&v, raw.data(), sizeof(T));
  return v;
}

// A big-endian two's complement decimal of at most 16 bytes.
std::optional<Int128> big_endian(std::string_view raw) {
  if (raw.empty() || raw.size() > 16) return std::nullopt;
  auto v = static_cast<Int128>(static_cast<int8_t>(raw[0]));  // the sign, extended
  for (size_t i = 1; i < raw.size(); ++i) v = v * 256 + static_cast<uint8_t>(raw[i]);
  return v;
}

bool is_unsigned(TypeId id) {
  return id == TypeId::UInt8 || id == TypeId::UInt16 || id == TypeId::UInt32 ||
         id == TypeId::UInt64;
}

// Whether the deprecated min/max may be read for this column: they were compared as signed
// physical values, which is the column's own order only for these.
bool signed_order_is_type_order(const parquet::ColumnDescriptor& column) {
  switch (column.physical_type) {
    case PhysicalType::Boolean:
    case PhysicalType::Float:
    case PhysicalType::Double:
      return true;
    case PhysicalType::Int32:
    case PhysicalType::Int64:
      return !is_unsigned(column.type->id);
    default:
      return false;
  }
}

// One encoded statistic as a value in the evaluator's representation for the column, or
// nullopt when its bytes do not make one.
std::optional<Scalar> decode(const parquet::ColumnDescriptor& column, std::string_view raw) {
  const columnar::DataType& type = *column.type;
  const ValueType vt = value_type_of(type);
  if (type.int96 || column.physical_type == PhysicalType::Int96) return std::nullopt;
  switch (vt.kind) {
    case Kind::Text:
    case Kind::Bytes: {
      if (column.physical_type != PhysicalType::ByteArray &&
          column.physical_type != PhysicalType::FixedLenByteArray)
        return std::nullopt;
      Scalar s;
      s.is_null = false;
      s.bytes = std::string(raw);
      return s;
    }
    case Kind::Float: {
      Scalar s;
      s.is_null = false;
      if (column.physical_type == PhysicalType::Float) {
        auto v = little_endian<float>(raw);
        if (!v) return std::nullopt;
        s.real = *v;
      } else if (column.physical_type == PhysicalType::Double) {
        auto v = little_endian<double>(raw);
        if (!v) return std::nullopt;
        s.real = *v;
      } else {
        return std::nullopt;  // FLOAT16: not worth a half-float decoder for bounds
      }
      return s;
    }
    case Kind::Decimal:
      if (type.id != TypeId::Decimal128) return std::nullopt;
      if (column.physical_type == PhysicalType::ByteArray ||
          column.physical_type == PhysicalType::FixedLenByteArray) {
        auto v = big_endian(raw);
        return v ? std::optional(exact_scalar(*v)) : std::nullopt;
      }
      break;
    case Kind::Bool:
      if (column.physical_type != PhysicalType::Boolean || raw.size() != 1) return std::nullopt;
      return exact_scalar(raw[0] != 0);
    case Kind::Int:
    case Kind::Date:
    case Kind::Time:
    case Kind::Timestamp:
      break;
    default:
      return std::nullopt;
  }
  // Integers of 32 or 64 bits, read with the sign the logical type gives them.
  Int128 v;
  const bool sign = !is_unsigned(type.id);
  if (column.physical_type == PhysicalType::Int32) {
    auto x = little_endian<int32_t>(raw);
    if (!x) return std::nullopt;
    v = sign ? Int128{*x} : Int128{static_cast<uint32_t>(*x)};
  } else if (column.physical_type == PhysicalType::Int64) {
    auto x = little_endian<int64_t>(raw);
    if (!x) return std::nullopt;
    v = sign ? Int128{*x} : Int128{static_cast<uint64_t>(*x)};
  } else {
    return std::nullopt;
  }
  if (vt.kind == Kind::Date && type.id != TypeId::Date32) return std::nullopt;
  if (vt.kind == Kind::Time || vt.kind == Kind::Timestamp) v *= unit_nanos(type.unit);
  return exact_scalar(v);
}

bool out_of_order(const Scalar& min, const Scalar& max, Kind kind) {
  if (kind == Kind::Float) return min.real > max.real;
  if (kind == Kind::Text || kind == Kind::Bytes) return std::string_view(min.bytes) > max.bytes;
  return min.exact > max.exact;  // one column: one scale
}

// Bounds from an encoded min and max (either may be absent), with the float caveats: a NaN
// bound says nothing, and a zero bound may stand for either zero.
void set_bounds(ColumnBounds& b, const parquet::ColumnDescriptor& column,
                const std::optional<std::string_view>& min,
                const std::optional<std::string_view>& max) {
  std::optional<Scalar> lo, hi;
  if (min) lo = decode(column, *min);
  if (max) hi = decode(column, *max);
  if (value_type_of(*column.type).kind == Kind::Float) {
    if ((lo && std::isnan(lo->real)) || (hi && std::isnan(hi->real))) return;
    if (lo && lo->real == 0) lo->real = -0.0;
    if (hi && hi->real == 0) hi->real = 0.0;
  }
  // A min above the max was written in another order than the one the values are read in (a
  // plain INT64 read as unsigned through a stored Arrow schema): it bounds nothing.
  if (lo && hi && out_of_order(*lo, *hi, value_type_of(*column.type).kind)) return;
  if (lo) {
    b.has_min = true;
    b.min = std::move(*lo);
  }
  if (hi) {
    b.has_max = true;
    b.max = std::move(*hi);
  }
}

// A null count that is possible for the place, else unknown.
std::optional<int64_t> checked_null_count(std::optional<int64_t> n, int64_t rows) {
  if (!n || *n < 0 || *n > rows) return std::nullopt;
  return n;
}

bool flat(const parquet::ColumnDescriptor& column) {
  return column.max_repetition_level == 0 && column.type != nullptr;
}

}  // namespace

ColumnBounds chunk_bounds(const parquet::ColumnDescriptor& column,
                          const parquet::ColumnMetaData& meta, int64_t rows) {
  ColumnBounds b;
  b.rows = rows;
  if (!flat(column) || !meta.statistics || meta.type != column.physical_type) return b;
  const parquet::Statistics& st = *meta.statistics;
  b.null_count = checked_null_count(st.null_count, rows);
  std::optional<std::string_view> min, max;
  const bool exact_kind = value_type_of(*column.type).kind != Kind::Text &&
                          value_type_of(*column.type).kind != Kind::Bytes;
  // A text bound cut short is still on its side (a shorter min, a greater max); a number's bytes
  // cut short are no number.
  if (st.min_value && !(exact_kind && st.is_min_value_exact == false)) min = *st.min_value;
  if (st.max_value && !(exact_kind && st.is_max_value_exact == false)) max = *st.max_value;
  if (!st.min_value && !st.max_value && signed_order_is_type_order(column)) {
    if (st.min) min = *st.min;
    if (st.max) max = *st.max;
  }
  set_bounds(b, column, min, max);
  return b;
}

ColumnBounds page_bounds(const parquet::ColumnDescriptor& column, std::string_view min,
                         std::string_view max, bool null_page, std::optional<int64_t> null_count,
                         int64_t rows) {
  ColumnBounds b;
  b.rows = rows;
  if (!flat(column)) return b;
  if (null_page) {
    b.null_count = rows;
    return b;
  }
  b.null_count = checked_null_count(null_count, rows);
  set_bounds(b, column, min, max);
  return b;
}

namespace {

// The bounds of one row group for the flat top-level fields `fields` (the condition's few),
// each with its field; a field whose leaf is missing, nested or read as another kind of value
// than the schema's has none.
std::vector<std::pair<int, ColumnBounds>> group_bounds(const parquet::RowGroup& group,
                                                       const parquet::DerivedSchema& derived,
                                                       const std::vector<int>& fields) {
  std::vector<std::pair<int, ColumnBounds>> out;
  for (int f : fields) {
    if (f < 0 || static_cast<size_t>(f) >= derived.schema->fields.size() ||
        static_cast<size_t>(f) >= derived.field_column.size())
      continue;
    const int c = derived.field_column[static_cast<size_t>(f)];
    if (c < 0 || static_cast<size_t>(c) >= derived.columns.size() ||
        static_cast<size_t>(c) >= group.columns.size() ||
        !group.columns[static_cast<size_t>(c)].meta_data)
      continue;
    const parquet::ColumnDescriptor& column = derived.columns[static_cast<size_t>(c)];
    const ValueType leaf = value_type_of(*column.type);
    const ValueType field = value_type_of(*derived.schema->fields[static_cast<size_t>(f)].type);
    if (leaf.kind != field.kind || leaf.scale != field.scale) continue;
    out.emplace_back(
        f, chunk_bounds(column, *group.columns[static_cast<size_t>(c)].meta_data, group.num_rows));
  }
  return out;
}

// Compressed bytes of a group's chunks of the fields read (all when `fields` is empty).
uint64_t group_bytes(const parquet::RowGroup& group, const parquet::DerivedSchema& derived,
                     const std::vector<int>& fields) {
  uint64_t bytes = 0;
  for (size_t c = 0; c < group.columns.size() && c < derived.columns.size(); ++c) {
    const int field = derived.columns[c].field_index;
    if (!fields.empty() && !std::binary_search(fields.begin(), fields.end(), field)) continue;
    if (const auto& meta = group.columns[c].meta_data; meta && meta->total_compressed_size > 0)
      bytes += static_cast<uint64_t>(meta->total_compressed_size);
  }
  return bytes;
}

}  // namespace

Res<std::vector<int>> row_groups_to_read(RandomAccessFile& file, const parquet::FileMetaData& md,
                                         const parquet::DerivedSchema& derived,
                                         const Bound& condition, PruneCounts* counts,
                                         const std::vector<int>& read_fields) {
  const std::vector<int> fields = referenced_columns(condition);
  std::vector<int> maybe;  // the groups the statistics keep
  for (size_t g = 0; g < md.row_groups.size(); ++g) {
    const auto bounds = group_bounds(md.row_groups[g], derived, fields);
    const BoundsLookup lookup = [&](int f) -> const ColumnBounds* {
      for (const auto& [field, b] : bounds)
        if (field == f) return &b;
      return nullptr;
    };
    if (can_match(condition, lookup)) maybe.push_back(static_cast<int>(g));
  }
  // Dictionaries and bloom filters cost reads (a round trip each over a network): asked only
  // where the statistics said maybe, for many groups at once.
  std::vector<char> keep(maybe.size(), 1);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < maybe.size();) {
      try {
        keep[k] = may_match_by_members(file, md, derived, condition, maybe[k]);
      } catch (const std::exception&) {
        keep[k] = 1;  // what cannot be judged is read
      }
    }
  };
  const size_t threads = std::min(maybe.size(), kMaxMemberProbeThreads);
  std::vector<std::thread> pool;
  try {
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the calling one does the rest.
  }
  work();
  for (auto& t : pool) t.join();
  std::vector<int> groups;
  for (size_t k = 0; k < maybe.size(); ++k)
    if (keep[k]) groups.push_back(maybe[k]);
  if (counts) {
    counts->row_groups_kept += static_cast<int64_t>(groups.size());
    counts->row_groups_skipped += static_cast<int64_t>(md.row_groups.size() - groups.size());
    for (int g : groups)
      counts->bytes_to_read += group_bytes(md.row_groups[static_cast<size_t>(g)], derived, read_fields);
  }
  return groups;
}

}  // namespace platform::query
