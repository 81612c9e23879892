// Statistics of lake tables and partition values as bounds (see file_bounds.hpp).
#include "platform/columnar/query/file_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/columnar/query/literal_text.hpp"
#include "platform/columnar/query/value_order.hpp"

namespace platform::query {

namespace {

using columnar::DataType;
using columnar::TimeUnit;
using columnar::TypeId;

constexpr Int128 kNanosPerMilli = 1000000;

// Whether an integer fits the column's own type: a statistic beyond it was not written for it.
bool fits(Int128 v, TypeId id) {
  switch (id) {
    case TypeId::Int8:
      return v >= INT8_MIN && v <= INT8_MAX;
    case TypeId::Int16:
      return v >= INT16_MIN && v <= INT16_MAX;
    case TypeId::Int32:
      return v >= INT32_MIN && v <= INT32_MAX;
    case TypeId::Int64:
      return v >= INT64_MIN && v <= INT64_MAX;
    case TypeId::UInt8:
      return v >= 0 && v <= UINT8_MAX;
    case TypeId::UInt16:
      return v >= 0 && v <= UINT16_MAX;
    case TypeId::UInt32:
      return v >= 0 && v <= UINT32_MAX;
    case TypeId::UInt64:
      return v >= 0 && v <= Int128{UINT64_MAX};
    default:
      return false;
  }
}

// One step away from the values, of single precision where the value fits it: a printed
// float may have been rounded either way, and a double column may hold files written when it
// was a float column (Delta's type widening), whose statistics were printed as floats.
std::optional<Scalar> widened_real(double v, bool float32, Side side) {
  if (!std::isfinite(v)) return std::nullopt;
  const double toward = side == Side::Min ? -HUGE_VAL : HUGE_VAL;
  double out = std::nextafter(v, toward);
  if (std::fabs(v) <= std::numeric_limits<float>::max()) {
    const auto f = static_cast<float>(v);
    const auto wider = static_cast<double>(std::nextafter(f, static_cast<float>(toward)));
    out = side == Side::Min ? std::min(out, wider) : std::max(out, wider);
  } else if (float32) {
    return std::nullopt;  // beyond any float: not a float column's value
  }
  return real_scalar(out);
}

std::optional<Scalar> json_value(StatForm form, std::string_view text, const DataType& type,
                                 Side side) {
  const ValueType vt = value_type_of(type);
  switch (vt.kind) {
    case Kind::Bool: {
      if (form != StatForm::JsonBool) return std::nullopt;
      const auto b = parse_bool_text(text);
      if (!b) return std::nullopt;
      return exact_scalar(*b ? 1 : 0);
    }
    case Kind::Int: {
      if (form != StatForm::JsonInteger) return std::nullopt;
      const auto v = parse_integer_text(text);
      if (!v || !fits(*v, type.id)) return std::nullopt;
      return exact_scalar(*v);
    }
    case Kind::Decimal: {
      // A number read as a double keeps its digits only up to kExactJsonDecimalDigits; a
      // string is exact. Either way, digits beyond the scale mean it is not this column's.
      const bool exact_text =
          form == StatForm::JsonText || form == StatForm::JsonInteger ||
          (form == StatForm::JsonReal && type.precision <= kExactJsonDecimalDigits);
      if (!exact_text || decimal_text_scale(text) > vt.scale) return std::nullopt;
      const auto v = parse_decimal_text(text, vt.scale);
      if (!v) return std::nullopt;
      return exact_scalar(*v);
    }
    case Kind::Float: {
      if (form != StatForm::JsonInteger && form != StatForm::JsonReal) return std::nullopt;
      const auto v = parse_double_text(text);
      if (!v) return std::nullopt;
      return widened_real(*v, vt.float32, side);
    }
    case Kind::Date: {
      if (form != StatForm::JsonText) return std::nullopt;
      const auto v = parse_date_text(text);
      if (!v) return std::nullopt;
      return exact_scalar(*v);
    }
    case Kind::Timestamp: {
      if (form != StatForm::JsonText) return std::nullopt;
      const auto v = parse_timestamp_text(text, vt.zoned);
      if (!v) return std::nullopt;
      // Delta keeps milliseconds, cut (or, by some writers, rounded) from the values: a
      // millisecond of margin on either side of the stated one covers both.
      const Int128 in_milli = ((*v % kNanosPerMilli) + kNanosPerMilli) % kNanosPerMilli;
      const Int128 start = *v - in_milli;
      return exact_scalar(side == Side::Min ? start - kNanosPerMilli : start + 2 * kNanosPerMilli - 1);
    }
    case Kind::Text:
      if (form != StatForm::JsonText) return std::nullopt;
      return bytes_scalar(text);
    default:
      return std::nullopt;
  }
}

template <typename T>
T little_endian(std::string_view b) {
  T v;
  std::memcpy(&v, b.data(), sizeof(T));
  return v;
}

std::optional<Scalar> binary_value(std::string_view b, const DataType& type) {
  switch (type.id) {
    case TypeId::Boolean:
      if (b.size() != 1 || static_cast<uint8_t>(b[0]) > 1) return std::nullopt;
      return exact_scalar(b[0]);
    case TypeId::Int32:
    case TypeId::Date32:
      if (b.size() != 4) return std::nullopt;
      return exact_scalar(little_endian<int32_t>(b));
    case TypeId::Int64:
      // A column promoted from int keeps the 4-byte bounds of its older files.
      if (b.size() == 4) return exact_scalar(little_endian<int32_t>(b));
      if (b.size() != 8) return std::nullopt;
      return exact_scalar(little_endian<int64_t>(b));
    case TypeId::Float32:
    case TypeId::Float64: {
      double v;
      if (b.size() == 4)
        v = little_endian<float>(b);  // a float column promoted to double
      else if (b.size() == 8 && type.id == TypeId::Float64)
        v = little_endian<double>(b);
      else
        return std::nullopt;
      if (std::isnan(v)) return std::nullopt;
      // -0 and +0 may be ordered either way by a writer: widen a zero to take both.
      return real_scalar(v);
    }
    case TypeId::Time64:
      if (b.size() != 8 || type.unit != TimeUnit::Micro) return std::nullopt;
      return exact_scalar(Int128{little_endian<int64_t>(b)} * 1000);
    case TypeId::Timestamp:
      if (b.size() != 8 || type.int96 ||
          (type.unit != TimeUnit::Micro && type.unit != TimeUnit::Nano))
        return std::nullopt;
      return exact_scalar(Int128{little_endian<int64_t>(b)} * unit_nanos(type.unit));
    case TypeId::Decimal128: {
      if (b.empty() || b.size() > 16) return std::nullopt;
      // Big-endian two's complement, sign-extended from its first byte.
      Int128 v = static_cast<int8_t>(b[0]) < 0 ? -1 : 0;
      for (const char c : b) v = v * 256 + static_cast<uint8_t>(c);
      return exact_scalar(v);
    }
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
      if (value_type_of(type).kind == Kind::Other) return std::nullopt;
      return bytes_scalar(b);
    case TypeId::FixedSizeBinary:
      if (type.uuid || b.size() != static_cast<size_t>(type.byte_width)) return std::nullopt;
      return bytes_scalar(b);
    default:
      return std::nullopt;
  }
}

int compare(const Scalar& a, const Scalar& b, const ValueType& type) {
  switch (type.kind) {
    case Kind::Float:
      return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
    case Kind::Text:
    case Kind::Bytes:
      return a.bytes.compare(b.bytes);
    default:
      return a.exact < b.exact ? -1 : a.exact > b.exact ? 1 : 0;
  }
}

}  // namespace

std::optional<Scalar> stat_value(StatForm form, std::string_view text,
                                 const columnar::DataType& type, Side side) {
  if (form == StatForm::Binary) {
    auto v = binary_value(text, type);
    // Iceberg orders -0 below +0; an evaluator that takes them as equal needs a zero bound to
    // cover both.
    if (v && value_type_of(type).kind == Kind::Float && v->real == 0)
      v->real = side == Side::Min ? -0.0 : 0.0;
    return v;
  }
  return json_value(form, text, type, side);
}

std::optional<Scalar> cell_value(const columnar::Array& cell, int64_t row) {
  if (row < 0 || row >= cell.length || cell.is_null(row)) return std::nullopt;
  const DataType& type = *cell.type;
  switch (type.id) {
    case TypeId::Boolean:
      return exact_scalar(cell.value<uint8_t>(row) != 0 ? 1 : 0);
    case TypeId::Int8:
      return exact_scalar(cell.value<int8_t>(row));
    case TypeId::Int16:
      return exact_scalar(cell.value<int16_t>(row));
    case TypeId::Int32:
    case TypeId::Date32:
      return exact_scalar(cell.value<int32_t>(row));
    case TypeId::Int64:
      return exact_scalar(cell.value<int64_t>(row));
    case TypeId::UInt8:
      return exact_scalar(cell.value<uint8_t>(row));
    case TypeId::UInt16:
      return exact_scalar(cell.value<uint16_t>(row));
    case TypeId::UInt32:
      return exact_scalar(cell.value<uint32_t>(row));
    case TypeId::UInt64:
      return exact_scalar(cell.value<uint64_t>(row));
    case TypeId::Decimal128:
      return exact_scalar(cell.value<Int128>(row));
    case TypeId::Float32: {
      const double v = cell.value<float>(row);
      if (std::isnan(v)) return std::nullopt;
      return real_scalar(v);
    }
    case TypeId::Float64: {
      const double v = cell.value<double>(row);
      if (std::isnan(v)) return std::nullopt;
      return real_scalar(v);
    }
    case TypeId::Timestamp:
      if (type.int96) return std::nullopt;
      return exact_scalar(Int128{cell.value<int64_t>(row)} * unit_nanos(type.unit));
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
      if (value_type_of(type).kind == Kind::Other) return std::nullopt;
      return bytes_scalar(cell.bytes(row));
    case TypeId::FixedSizeBinary:
      if (type.uuid) return std::nullopt;
      return bytes_scalar(cell.fixed_bytes(row, type.byte_width));
    default:
      return std::nullopt;
  }
}

void drop_inverted(ColumnBounds& bounds, const ValueType& type) {
  if (bounds.has_min && bounds.has_max && compare(bounds.min, bounds.max, type) > 0) {
    bounds.has_min = bounds.has_max = false;
    bounds.min = bounds.max = Scalar{};
  }
}

}  // namespace platform::query
