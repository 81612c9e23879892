// bind: a parsed --where expression checked against a table's schema, with DuckDB's coercions
// made explicit, ready to be evaluated on record batches (evaluate.hpp).
//
//   auto e = parse_expression(text);                  // expression.hpp
//   auto bound = bind(*e, *schema);                    // names, types, literals converted
//   if (!bound) fail(bound.error().message());         // "Unknown column 'stauts' ..."
//
// Coercions, as DuckDB applies them: a quoted text literal takes the type of what it is compared
// with ('2024-01-01' against a date is a date, against a decimal is rounded to its scale);
// integers of any width and sign compare by value, with decimals exactly; a FLOAT column against
// an integer or decimal compares as FLOAT; a date against a timestamp as its midnight;
// timestamps with and without a zone as instants (UTC). Anything else is refused, naming both
// types. Column names match exactly, else case-insensitively when only one column matches.
//
// Thread-safety: a Bound is immutable after bind and may be evaluated on many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/columnar/query/column_names.hpp"
#include "platform/columnar/query/expression.hpp"
#include "platform/columnar/types.hpp"
#include "platform/error.hpp"
#include "platform/regex/regex.hpp"

namespace platform::query {

__extension__ typedef __int128 Int128;

// What an evaluated value is, independent of how the column stores it. Exact kinds hold an
// Int128: Int (the value), Decimal (unscaled, with `scale`), Bool (0, 1), Date (days since
// 1970-01-01) and Timestamp (nanoseconds since 1970-01-01 UTC). Float holds a double, Text and
// Bytes a view of bytes, Time nanoseconds since midnight. Other is a column type only IS NULL
// looks at.
enum class Kind : uint8_t {
  Null,
  Bool,
  Int,
  Decimal,
  Float,
  Text,
  Bytes,
  Date,
  Timestamp,
  Time,
  Other,
};

struct ValueType {
  Kind kind = Kind::Null;
  int32_t scale = 0;     // Decimal
  bool float32 = false;  // Float: rounded to single precision, as a FLOAT column is
  bool zoned = false;    // Timestamp: TIMESTAMPTZ
};

// A literal, already converted to its type.
struct Scalar {
  bool is_null = true;
  Int128 exact = 0;
  double real = 0;
  std::string bytes;
};

// A value that is not NULL, of an exact kind, a float, or text and bytes.
inline Scalar exact_scalar(Int128 v) {
  Scalar s;
  s.is_null = false;
  s.exact = v;
  return s;
}
inline Scalar real_scalar(double v) {
  Scalar s;
  s.is_null = false;
  s.real = v;
  return s;
}
inline Scalar bytes_scalar(std::string_view v) {
  Scalar s;
  s.is_null = false;
  s.bytes.assign(v);
  return s;
}

enum class BoundKind : uint8_t {
  Column,
  Constant,
  Cast,
  Compare,
  And,
  Or,
  Not,
  IsNull,
  Like,
  Arith,
  Negate,
  Lower,
  Upper,
  Length,
  StartsWith,
  Contains,
  RegexpMatches,
};

struct Bound {
  BoundKind kind = BoundKind::Constant;
  ValueType type;
  Op op = Op::None;
  bool negated = false;      // IS NOT NULL, NOT LIKE
  bool ignore_case = false;  // ILIKE
  int column = -1;           // Column: index into the schema's fields
  std::vector<std::string> path;  // Column: a nested field, its name at each struct below
  std::string name;          // Column: the field's name, for errors while evaluating
  Scalar constant;           // Constant
  std::shared_ptr<const regex::Regex> regex;  // RegexpMatches with a constant pattern
  std::vector<Bound> args;
};

// Binding and evaluation recurse once per node of the tree: a chain of arithmetic operators
// nests one level per operator, which the parser does not count, so this bound is checked here.
inline constexpr int kMaxBoundDepth = 2 * kMaxExpressionDepth;

// The kind a column of `type` is evaluated as (Other for the types only IS NULL reads).
ValueType value_type_of(const columnar::DataType& type);

// The columns an expression reads, ascending, each once.
std::vector<int> referenced_columns(const Bound& bound);

// Errors are InvalidArgument: an unknown column (with the closest names), a function or type
// not supported, two types that cannot be compared, a literal that does not convert, a
// condition that is not true or false.
Res<Bound> bind(const Expr& expr, const columnar::Schema& schema);

}  // namespace platform::query
