// file_bounds: the values a table's metadata states for a column of one data file (a lake
// table's file statistics, a partition value) turned into bounds (prune.hpp), so that a file
// that cannot hold a matching row is left unopened.
//
//   auto min = stat_value(StatForm::JsonText, "2024-01-31", *date_type, Side::Min);
//   ColumnBounds b;
//   if (min) { b.min = *min; b.has_min = true; }
//   auto cell = cell_value(*partition_cell, 0);           // a partition value: min = max
//
// Each function answers nullopt whenever the stated value cannot be taken as a bound on the
// safe side: a type other than the column's, a value outside the column's range, a number that
// is not exact, a NaN. Writers' rounding is widened outward: Delta writes timestamps in
// milliseconds (widened by a millisecond on either side of the stated one), floats are
// printed in few digits (widened by one step of single precision, which a double column whose
// older files were written as floats needs too).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/columnar/array.hpp"
#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/query/prune.hpp"
#include "platform/columnar/types.hpp"

namespace platform::query {

// How a statistic is written: a JSON value of a Delta log (a string's content, a number's text,
// true or false), or Iceberg's single-value binary serialisation (little-endian numbers, days,
// microseconds or nanoseconds, UTF-8, big-endian unscaled decimals).
enum class StatForm : uint8_t { JsonText, JsonInteger, JsonReal, JsonBool, Binary };

// Which end of the values the statistic bounds: rounding is widened away from the values.
enum class Side : uint8_t { Min, Max };

// Decimals of more digits than this may not survive a JSON writer's double: 15 significant
// digits always do (10^15 < 2^53), so such a number read back is the decimal that was written.
inline constexpr int32_t kExactJsonDecimalDigits = 15;

// The stated value as a bound of a column of `type` (the table's type), in the evaluator's
// representation (value_type_of(type)).
std::optional<Scalar> stat_value(StatForm form, std::string_view text,
                                 const columnar::DataType& type, Side side);

// Row `row` of a partition cell as the evaluator sees it; nullopt for NULL or a type the
// evaluator does not compare.
std::optional<Scalar> cell_value(const columnar::Array& cell, int64_t row);

// Keeps a pair of bounds only when it is consistent: a minimum above the maximum means the
// statistics are not to be trusted, and both are dropped. `type` orders the two.
void drop_inverted(ColumnBounds& bounds, const ValueType& type);

}  // namespace platform::query
