// Statistics values as cell text: each value becomes a one-row array of the column's Arrow type
// through the reader's own value conversions, and that array goes through the cell formatter.
#include "src/main/describe/statistic_text.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/columnar/array.hpp"
#include "platform/columnar/parquet/value_convert.hpp"
#include "src/main/format/cell_formatter.hpp"

namespace gridpeek {

namespace {

namespace columnar = platform::columnar;
namespace parquet = platform::parquet;
using columnar::TypeId;
using parquet::PhysicalType;


bool is_decimal(TypeId id) { return id == TypeId::Decimal128 || id == TypeId::Decimal256; }

// The one-row array holding `plain` as a value of the column's type, or nullopt.
std::optional<columnar::Array> one_value(const parquet::ColumnDescriptor& c,
                                         std::string_view plain) {
  // Without a type, or when the column reads as all null, no array could represent the value.
  if (!c.type || c.conversion == parquet::Conversion::AllNull) return std::nullopt;
  columnar::Array a;
  a.type = c.type;
  a.length = 1;
  const auto* in = reinterpret_cast<const uint8_t*>(plain.data());
  if (columnar::is_variable_length(c.type->id)) {
    // For variable-length types the bytes are the value, and the two offsets mark its start and
    // end. An empty input is valid and gives an empty value.
    a.offsets = {0, static_cast<int64_t>(plain.size())};
    a.data.assign(in, in + plain.size());
    return a;
  }
  const int32_t out_width = columnar::fixed_width(*c.type);
  if (out_width <= 0) return std::nullopt;  // nested or Null: no single value
  a.values.resize(static_cast<size_t>(out_width));
  if (c.physical_type == PhysicalType::ByteArray) {
    // Among fixed-width results, only decimals are accepted from byte arrays. Their length varies
    // per value, so the conversion takes offsets, here a pair enclosing the single input.
    if (!is_decimal(c.type->id)) return std::nullopt;
    const int64_t offsets[2] = {0, static_cast<int64_t>(plain.size())};
    if (!parquet::convert_decimal_strings(offsets, in, 1, a.values.data(), out_width))
      return std::nullopt;
    return a;
  }
  const int32_t in_width = parquet::stored_width(c);
  // The statistic comes from the file and can have any length. Requiring the exact stored width
  // keeps convert_fixed() from reading past the end of `plain`.
  if (in_width <= 0 || plain.size() != static_cast<size_t>(in_width)) return std::nullopt;
  // A plain copy cannot change the width, so both sides must agree; the other conversions may
  // store a value in a different width.
  if (c.conversion == parquet::Conversion::Copy && in_width != out_width) return std::nullopt;
  if (!parquet::convert_fixed(c.conversion, in, 1, in_width, a.values.data(), out_width))
    return std::nullopt;
  return a;
}

template <typename T>
T load(std::string_view bytes) {
  T v;
  // memcpy avoids an unaligned read, as the bytes may start at any address. `bytes` must hold at
  // least sizeof(T) bytes, which the callers check first.
  std::memcpy(&v, bytes.data(), sizeof(T));
  return v;
}

template <typename T>
std::optional<bool> less_number(std::string_view a, std::string_view b) {
  // nullopt means "no answer", which is not the same as false. It is returned for a wrong size and
  // for NaN, which has no place in the order.
  if (a.size() != sizeof(T) || b.size() != sizeof(T)) return std::nullopt;
  const T x = load<T>(a), y = load<T>(b);
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
  }
  return x < y;
}

double half_value(uint16_t h) {
  // Splits the 16 bits into sign, five exponent bits and ten mantissa bits. Exponent 0 has no
  // implicit leading bit; otherwise 1024 is added for it. 0x3C00 has exponent 15 and mantissa 0,
  // giving 1024 * 2^-10 = 1, and 0xC000 gives -2.
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  double v = exponent == 0    ? std::ldexp(mantissa, -24)
             : exponent == 31 ? (mantissa ? NAN : INFINITY)
                              : std::ldexp(mantissa + 1024, exponent - 25);
  return (h & 0x8000) ? -v : v;
}

// Two's complement big-endian integers of any lengths, compared as numbers.
std::optional<bool> less_big_endian(std::string_view a, std::string_view b) {
  // Both numbers are brought to 32 bytes, so inputs of different lengths can be compared byte by
  // byte. The one-byte FF is -1 and the two-byte 01 00 is 256: the top bytes become FF and 00, and
  // -1 < 0 gives true. A value that does not convert gives no answer.
  uint8_t x[32], y[32];
  if (!parquet::big_endian_to_decimal(reinterpret_cast<const uint8_t*>(a.data()), a.size(), x,
                                      32) ||
      !parquet::big_endian_to_decimal(reinterpret_cast<const uint8_t*>(b.data()), b.size(), y, 32))
    return std::nullopt;
  // Little-endian now: the top byte carries the sign, the rest compare unsigned.
  if (x[31] != y[31]) return static_cast<int8_t>(x[31]) < static_cast<int8_t>(y[31]);
  // With equal top bytes, the first difference from the high end decides. This also holds for two
  // negative numbers, because in two's complement a larger bit pattern of the same sign is the
  // larger number.
  for (int i = 30; i >= 0; --i)
    if (x[i] != y[i]) return x[i] < y[i];
  return false;
}

bool is_unsigned(TypeId id) {
  return id == TypeId::UInt8 || id == TypeId::UInt16 || id == TypeId::UInt32 ||
         id == TypeId::UInt64;
}

}  // namespace

std::optional<std::string> statistic_text(const parquet::ColumnDescriptor& column,
                                          std::string_view plain) {
  // The value takes the same path as a table cell, so a minimum looks the same in the report as it
  // does in the converted output. A failed conversion or a formatting error yields nullopt rather
  // than partial text.
  const std::optional<columnar::Array> value = one_value(column, plain);
  if (!value) return std::nullopt;
  const ColumnPlan plan = make_plan(*value, 1);
  TextBuffer out;
  if (append_cell(plan, 0, out) != CellError::None) return std::nullopt;
  return std::string(out.view());
}

std::optional<bool> statistic_less(const parquet::ColumnDescriptor& column, std::string_view a,
                                   std::string_view b) {
  // A column without a type can still be compared by its physical type; TypeId::Null then matches
  // none of the special cases below.
  const TypeId id = column.type ? column.type->id : TypeId::Null;
  switch (column.physical_type) {
    case PhysicalType::Boolean:
      return less_number<uint8_t>(a, b);
    case PhysicalType::Int32:
      // The same stored bits order differently by type: FFFFFFFF is the largest value as uint32_t
      // but -1 as int32_t.
      return is_unsigned(id) ? less_number<uint32_t>(a, b) : less_number<int32_t>(a, b);
    case PhysicalType::Int64:
      return is_unsigned(id) ? less_number<uint64_t>(a, b) : less_number<int64_t>(a, b);
    case PhysicalType::Float:
      return less_number<float>(a, b);
    case PhysicalType::Double:
      return less_number<double>(a, b);
    case PhysicalType::Int96: {
      // The day number is in the last four of the twelve bytes, so it is compared first, and the
      // eight bytes before it, the time within the day, only break a tie. The size check covers
      // the loads that follow.
      if (a.size() != 12 || b.size() != 12) return std::nullopt;
      const int32_t day_a = load<int32_t>(a.substr(8)), day_b = load<int32_t>(b.substr(8));
      if (day_a != day_b) return day_a < day_b;
      return load<uint64_t>(a) < load<uint64_t>(b);
    }
    case PhysicalType::ByteArray:
    case PhysicalType::FixedLenByteArray:
      // Decimals need a numeric comparison: as raw bytes, the negative FF would sort after the
      // positive 01.
      if (is_decimal(id)) return less_big_endian(a, b);
      if (id == TypeId::Float16) {
        if (a.size() != 2 || b.size() != 2) return std::nullopt;
        const double x = half_value(load<uint16_t>(a)), y = half_value(load<uint16_t>(b));
        if (std::isnan(x) || std::isnan(y)) return std::nullopt;
        return x < y;
      }
      if (id == TypeId::Interval) return std::nullopt;  // no defined order
      return a < b;  // char_traits<char> compares as unsigned char
  }
  return std::nullopt;
}

}  // namespace gridpeek
