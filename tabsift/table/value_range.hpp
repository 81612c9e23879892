// A range of a column's values under the type the sorter takes for it, as a row filter keeps
// them: the rows whose field parses as the type and lies within the bounds. The column summary
// counts its histogram bins with the same key and comparisons, so a bin's filter keeps exactly
// the rows the exact histogram counted.
//
//   ValueRange r{type, 10.0, true, 20.0, false, "10 – 20"};   // 10 <= v < 20
//   if (r.contains(field)) keep();
//
// Thread-safety: plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/columnar/types.hpp"

namespace tabsift {

// The value a number, date (days) or timestamp (ticks of its unit) field orders by, as a double;
// nullopt for another type, a field that does not parse, or NaN.
std::optional<double> value_key(const platform::columnar::DataType& type, std::string_view field);

struct ValueRange {
  platform::columnar::TypePtr type;
  std::optional<double> low;  // nullopt: no lower bound
  bool low_inclusive = true;
  std::optional<double> high;  // nullopt: no upper bound
  bool high_inclusive = false;
  std::string label;  // how the status line names it
  bool contains(std::string_view field) const;
};

}  // namespace tabsift
