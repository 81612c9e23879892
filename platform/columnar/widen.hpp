// Widening a column's values to a wider type of the same kind: the conversions a table format
// allows after files were written (a table's column grown from int to long, float to double,
// date to timestamp, a decimal given more digits; a legacy INT96 file under a timestamp column),
// so that the cells of old files show the table's type, exactly as new files would.
//
//   if (columnar::can_widen(*file_type, *table_type))           // once per file
//     if (auto wide = columnar::widen_array(*array, table_type)) array = wide;   // per batch
//
// A conversion is done only when every value is represented exactly in the wider type (a
// timestamp's finer digits that the table's unit cannot hold, or a date beyond its range, keep
// the array as the file stores it): nothing is ever rounded or lost.
//
// Thread-safety: pure functions.
#pragma once

#include "platform/columnar/array.hpp"
#include "platform/columnar/types.hpp"

namespace platform::columnar {

// How many of `unit` make a second.
constexpr int64_t per_second(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return 1;
    case TimeUnit::Milli: return 1'000;
    case TimeUnit::Micro: return 1'000'000;
    case TimeUnit::Nano: return 1'000'000'000;
  }
  return 1;
}

// Whether `from` -> `to` is a widening done here:
//   - signed or unsigned integers to a wider signed integer; integers up to 32 bits to Float64;
//     integers to a decimal with enough integer digits;
//   - Float32 to Float64;
//   - Date32 to Timestamp (midnight, in the timestamp's unit and zone label);
//   - a decimal to a decimal of no smaller scale (the values rescaled);
//   - Timestamp (INT96 included) to Timestamp of any unit and zone label; Time to Time;
//   - FixedSizeBinary(16) to the same bytes read as a UUID (a file written without the UUID
//     annotation under a table's uuid column).
// Equal types are not a widening.
bool can_widen(const DataType& from, const DataType& to);

// The array's values as `to` (same length and nulls), or nullptr when can_widen is false or some
// value has no exact representation in `to`. Leaf arrays only: nested arrays return nullptr.
ArrayPtr widen_array(const Array& array, const TypePtr& to);

}  // namespace platform::columnar
