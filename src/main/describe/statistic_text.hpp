// The text of one statistics value of a Parquet column chunk (a minimum or a maximum, stored in
// its PLAIN encoding), made by the cell formatter exactly as the CSV would show that value:
// a date as a date, a decimal as a decimal, a string as text. And the ordering of two such
// values, for the minimum and maximum over several row groups.
//
//   auto text = statistic_text(column, *stats.min_value);   // "2021-03-04", "-12.30", ...
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/columnar/parquet/schema.hpp"

namespace gridpeek {

// The cell text of `plain` read as one value of `column`; std::nullopt when the bytes do not
// make a value of the column's type (a wrong length, a decimal too wide) or the formatter
// refuses it (a timestamp outside the year range).
std::optional<std::string> statistic_text(const platform::parquet::ColumnDescriptor& column,
                                          std::string_view plain);

// Whether `a` orders before `b` in the column's sort order (signed or unsigned integers,
// floats by value, decimals as numbers, bytes unsigned lexicographically, INT96 by instant);
// std::nullopt when either value is malformed or not comparable (NaN).
std::optional<bool> statistic_less(const platform::parquet::ColumnDescriptor& column,
                                   std::string_view a, std::string_view b);

}  // namespace gridpeek
