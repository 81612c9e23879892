// Row groups judged by their dictionaries and bloom filters, one conjunct at a time.
#include "platform/columnar/query/member_prune.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/columnar/parquet/bloom_filter.hpp"
#include "platform/columnar/parquet/dictionary_page.hpp"
#include "platform/columnar/query/evaluate.hpp"
#include "platform/columnar/query/value_order.hpp"

namespace platform::query {

namespace {

using columnar::TypeId;
using parquet::Conversion;
using parquet::PhysicalType;

template <typename T>
std::string little_endian(T v) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "plain encoding is little-endian");
  std::string s(sizeof v, '\0');
  std::memcpy(s.data(), &v, sizeof v);
  return s;
}

// The unscaled value of `value` at `scale`, when it is exactly that (an integer literal, or a
// decimal of the same scale).
std::optional<Int128> unscaled(const ValueType& type, const Scalar& value, int32_t scale) {
  if (type.kind == Kind::Decimal && type.scale == scale) return value.exact;
  if (type.kind != Kind::Int || scale > 18) return std::nullopt;
  const Int128 limit = static_cast<Int128>(pow10(19));
  if (value.exact >= limit || value.exact <= -limit) return std::nullopt;
  return value.exact * pow10(scale);
}

bool in_range(Int128 v, Int128 lo, Int128 hi) { return v >= lo && v <= hi; }

// The integer an INT32 or INT64 column stores for `value`, or nullopt.
std::optional<Int128> stored_integer(const parquet::ColumnDescriptor& column, const ValueType& type,
                                     const Scalar& value) {
  const columnar::DataType& t = *column.type;
  const ValueType ct = value_type_of(t);
  if (ct.kind == Kind::Int && type.kind == Kind::Int) return value.exact;
  if (ct.kind == Kind::Date && type.kind == Kind::Date) return value.exact;
  if (ct.kind == Kind::Decimal) return unscaled(type, value, ct.scale);
  if (ct.kind == Kind::Timestamp && type.kind == Kind::Timestamp && type.zoned == ct.zoned) {
    const Int128 per = t.unit == columnar::TimeUnit::Second  ? 1000000000
                       : t.unit == columnar::TimeUnit::Milli ? 1000000
                       : t.unit == columnar::TimeUnit::Micro ? 1000
                                                             : 1;
    // A time between two stored ticks equals no stored value; the statistics judge that.
    if (value.exact % per != 0) return std::nullopt;
    return value.exact / per;
  }
  return std::nullopt;
}

// Big-endian two's complement of `v` in `width` bytes, or nullopt when it does not fit.
std::optional<std::string> big_endian(Int128 v, int32_t width) {
  if (width <= 0 || width > 16) return std::nullopt;
  if (width < 16) {
    const Int128 half = static_cast<Int128>(1) << (8 * width - 1);
    if (!in_range(v, -half, half - 1)) return std::nullopt;
  }
  std::string s(static_cast<size_t>(width), '\0');
  for (int32_t i = width - 1; i >= 0; --i, v >>= 8)  // g++ shifts negatives arithmetically
    s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint8_t>(v & 0xff));
  return s;
}

// The constants c of `e` when it is `column = c`, or an OR of such on the same column.
bool equality_constants(const Bound& e, int column, std::vector<const Bound*>& out) {
  if (e.kind == BoundKind::Or) {
    for (const Bound& a : e.args)
      if (!equality_constants(a, column, out)) return false;
    return !e.args.empty();
  }
  if (e.kind != BoundKind::Compare || e.op != Op::Eq || e.args.size() != 2) return false;
  for (int side = 0; side < 2; ++side) {
    const Bound& c = e.args[static_cast<size_t>(side)];
    const Bound& k = e.args[static_cast<size_t>(1 - side)];
    if (c.kind == BoundKind::Column && c.column == column && k.kind == BoundKind::Constant) {
      out.push_back(&k);
      return true;
    }
  }
  return false;
}

// Whether a dictionary can decide the conjunct: a comparison, LIKE or text test, or an AND, OR
// or NOT of such. IS NULL is true of the NULL any chunk may hold, so reading for it is wasted.
bool value_test(const Bound& b) {
  switch (b.kind) {
    case BoundKind::Compare:
    case BoundKind::Like:
    case BoundKind::StartsWith:
    case BoundKind::Contains:
    case BoundKind::RegexpMatches:
      return true;
    case BoundKind::And:
    case BoundKind::Or:
    case BoundKind::Not:
      for (const Bound& a : b.args)
        if (!value_test(a)) return false;
      return !b.args.empty();
    default:
      return false;
  }
}

void flatten_and(const Bound& b, std::vector<const Bound*>& out) {
  if (b.kind == BoundKind::And) {
    for (const Bound& a : b.args) flatten_and(a, out);
    return;
  }
  out.push_back(&b);
}

// The dictionary's values followed by one NULL, so that a conjunct true for NULL (IS NULL, a
// NOT of something NULL would not satisfy) is never ruled out.
bool append_null(columnar::Array& a) {
  const int64_t n = a.length;
  if (columnar::is_variable_length(a.type->id)) {
    if (a.offsets.empty()) return false;
    a.offsets.push_back(a.offsets.back());
  } else {
    a.values.resize(a.values.size() + static_cast<size_t>(columnar::fixed_width(*a.type)));
  }
  a.validity.assign(static_cast<size_t>((n + 1 + 7) / 8), 0xff);
  columnar::set_bit(a.validity, n, false);
  a.length = n + 1;
  a.null_count = 1;
  return a.layout_ok();
}

struct Judge {
  const RandomAccessFile& file;
  const parquet::FileMetaData& md;
  const parquet::DerivedSchema& derived;
  int group;
  MemberCounts* counts;
  uint64_t data_end;
  std::map<int, std::optional<columnar::ArrayPtr>> dictionaries;  // by leaf; null: none
  std::map<int, std::optional<parquet::BloomFilter>> filters;     // by leaf; nullopt: none

  const parquet::ColumnMetaData* chunk(int leaf) const {
    const parquet::ColumnChunk& cc =
        md.row_groups[static_cast<size_t>(group)].columns[static_cast<size_t>(leaf)];
    // A chunk in another file or encrypted has no bytes here to read.
    if (cc.file_path || cc.has_crypto_metadata || !cc.meta_data) return nullptr;
    return &*cc.meta_data;
  }

  columnar::ArrayPtr dictionary(int leaf, const parquet::ColumnMetaData& meta) {
    auto [it, fresh] = dictionaries.try_emplace(leaf);
    if (fresh) {
      if (counts) ++counts->dictionaries_read;
      auto d = parquet::read_dictionary(file, meta, derived.columns[static_cast<size_t>(leaf)],
                                        data_end);
      if (d && *d && append_null(***d)) it->second = std::move(*d);
    }
    return it->second ? *it->second : nullptr;
  }

  const parquet::BloomFilter* filter(int leaf, const parquet::ColumnMetaData& meta) {
    auto [it, fresh] = filters.try_emplace(leaf);
    if (fresh) {
      if (counts) ++counts->bloom_filters_read;
      auto f = parquet::read_bloom_filter(file, meta, data_end);
      if (f && *f) it->second = std::move(**f);
    }
    return it->second ? &*it->second : nullptr;
  }

  // False when the conjuncts, all reading only top-level field `field`, are together provably
  // false (or NULL) for every row of the group.
  bool may_match(int field, const std::vector<const Bound*>& conjuncts) {
    if (field < 0 || static_cast<size_t>(field) >= derived.field_column.size()) return true;
    const int leaf = derived.field_column[static_cast<size_t>(field)];
    if (leaf < 0) return true;
    const parquet::ColumnMetaData* meta = chunk(leaf);
    if (!meta) return true;
    const parquet::ColumnDescriptor& column = derived.columns[static_cast<size_t>(leaf)];
    if (column.physical_type != PhysicalType::Boolean && parquet::fully_dictionary_encoded(*meta)) {
      if (columnar::ArrayPtr values = dictionary(leaf, *meta)) {
        // Together: `x > 'a' AND x < 'b'` can be false for every value though each side is not.
        Bound all;
        all.kind = BoundKind::And;
        all.type = {Kind::Bool};
        for (const Bound* c : conjuncts) all.args.push_back(*c);
        columnar::RecordBatch batch;
        batch.schema = derived.schema;
        batch.num_rows = values->length;
        batch.columns.resize(derived.schema->fields.size());
        batch.columns[static_cast<size_t>(field)] = std::move(values);
        auto rows = select_rows(all, batch);
        return !rows || !rows->empty();
      }
    }
    if (!meta->bloom_filter_offset) return true;
    for (const Bound* c : conjuncts)
      if (!filter_may_match(*c, field, leaf, column, *meta)) return false;
    return true;
  }

  // False when `conjunct` is an equality with constants none of which the chunk's bloom filter
  // may contain.
  bool filter_may_match(const Bound& conjunct, int field, int leaf,
                        const parquet::ColumnDescriptor& column,
                        const parquet::ColumnMetaData& meta) {
    std::vector<const Bound*> constants;
    if (!equality_constants(conjunct, field, constants)) return true;
    std::vector<std::string> probes;
    for (const Bound* k : constants) {
      if (k->constant.is_null) continue;  // `= NULL` is never true
      auto bytes = bloom_probe_bytes(column, k->type, k->constant);
      if (!bytes) return true;
      probes.push_back(std::move(*bytes));
    }
    const parquet::BloomFilter* f = filter(leaf, meta);
    if (!f) return true;
    for (const std::string& p : probes)
      if (f->may_contain_value({reinterpret_cast<const uint8_t*>(p.data()), p.size()})) return true;
    return false;
  }
};

}  // namespace

std::optional<std::string> bloom_probe_bytes(const parquet::ColumnDescriptor& column,
                                             const ValueType& type, const Scalar& value) {
  if (value.is_null || !column.type) return std::nullopt;
  const columnar::DataType& t = *column.type;
  const ValueType ct = value_type_of(t);
  switch (column.physical_type) {
    case PhysicalType::Int32: {
      if (column.conversion != Conversion::Copy && column.conversion != Conversion::Int32ToInt8 &&
          column.conversion != Conversion::Int32ToInt16 &&
          column.conversion != Conversion::Int32ToDecimal)
        return std::nullopt;
      auto v = stored_integer(column, type, value);
      if (!v) return std::nullopt;
      // Unsigned 32-bit values are stored as the int32 of the same bits.
      if (t.id == TypeId::UInt32) {
        if (!in_range(*v, 0, 0xffffffffLL)) return std::nullopt;
        return little_endian(static_cast<uint32_t>(*v));
      }
      if (!in_range(*v, INT32_MIN, INT32_MAX)) return std::nullopt;
      return little_endian(static_cast<int32_t>(*v));
    }
    case PhysicalType::Int64: {
      if (column.conversion != Conversion::Copy && column.conversion != Conversion::Int64ToDecimal)
        return std::nullopt;
      auto v = stored_integer(column, type, value);
      if (!v) return std::nullopt;
      if (t.id == TypeId::UInt64) {
        if (!in_range(*v, 0, static_cast<Int128>(UINT64_MAX))) return std::nullopt;
        return little_endian(static_cast<uint64_t>(*v));
      }
      if (!in_range(*v, INT64_MIN, INT64_MAX)) return std::nullopt;
      return little_endian(static_cast<int64_t>(*v));
    }
    case PhysicalType::Float:
    case PhysicalType::Double: {
      if (ct.kind != Kind::Float || type.kind != Kind::Float) return std::nullopt;
      const double r = value.real;
      // 0.0 equals -0.0 and NaN equals every NaN, each with other bytes.
      if (r == 0 || std::isnan(r)) return std::nullopt;
      if (column.physical_type == PhysicalType::Double) return little_endian(r);
      const auto f = static_cast<float>(r);
      if (static_cast<double>(f) != r) return std::nullopt;
      return little_endian(f);
    }
    case PhysicalType::ByteArray:
      if (column.conversion != Conversion::Copy) return std::nullopt;
      if ((ct.kind != Kind::Text && ct.kind != Kind::Bytes) ||
          (type.kind != Kind::Text && type.kind != Kind::Bytes))
        return std::nullopt;
      return value.bytes;
    case PhysicalType::FixedLenByteArray:
      if (ct.kind == Kind::Decimal && column.conversion == Conversion::BigEndianDecimal) {
        auto v = unscaled(type, value, ct.scale);
        if (!v) return std::nullopt;
        return big_endian(*v, column.type_length);
      }
      if (ct.kind != Kind::Bytes || column.conversion != Conversion::Copy ||
          (type.kind != Kind::Text && type.kind != Kind::Bytes) ||
          value.bytes.size() != static_cast<size_t>(column.type_length))
        return std::nullopt;
      return value.bytes;
    default:
      return std::nullopt;
  }
}

bool may_match_by_members(const RandomAccessFile& file, const parquet::FileMetaData& md,
                          const parquet::DerivedSchema& derived, const Bound& condition, int group,
                          MemberCounts* counts) {
  if (group < 0 || static_cast<size_t>(group) >= md.row_groups.size() || !derived.schema)
    return true;
  if (md.row_groups[static_cast<size_t>(group)].columns.size() != derived.columns.size())
    return true;
  Judge judge{file, md, derived, group, counts, file.size() >= 8 ? file.size() - 8 : 0, {}, {}};
  std::vector<const Bound*> conjuncts;
  flatten_and(condition, conjuncts);
  // Per column, the conjuncts that read only that column and that its values can decide.
  std::map<int, std::vector<const Bound*>> by_column;
  for (const Bound* c : conjuncts) {
    const std::vector<int> columns = referenced_columns(*c);
    if (columns.size() == 1 && value_test(*c)) by_column[columns[0]].push_back(c);
  }
  for (const auto& [field, mine] : by_column) {
    if (!judge.may_match(field, mine)) {
      if (counts) ++counts->groups_ruled_out;
      return false;
    }
  }
  return true;
}

}  // namespace platform::query
