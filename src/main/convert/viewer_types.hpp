// The column types the converter hands the viewer with its CSV file: for each column of the
// table, the viewer's type whose parser (platform/columnar/csv_columns/value_parse.hpp) reads
// the cell text src/main/format writes for every value of the column's type. The viewer then
// sorts and summarises each column by its values, where a guess from the first records can be
// wrong (a text column of digits, a number column whose first records are all null).
//
//   Boolean                                   Boolean
//   Int8..Int64, UInt8..UInt32                Int64
//   UInt64, Float16..Float64, decimals        Float64: by the nearest double, so values closer
//                                             than its precision (beyond 2^53, or decimals of
//                                             more than 15 digits) tie and keep their file order
//   Date32, Date64                            Date32
//   Timestamp(unit, zone)                     Timestamp(unit, the zone text the cells end with:
//                                             the zone, or "UTC" for one that is not known);
//                                             INT96 values in milliseconds, the unit whose
//                                             range holds every year they reach (values less
//                                             than a millisecond apart tie)
//   anything else (text, binary, geometry,    Utf8
//   nested JSON, time, duration, interval...)
//
// Thread-safety: pure functions.
#pragma once

#include "platform/columnar/types.hpp"

namespace gridpeek {

platform::columnar::TypePtr viewer_type(const platform::columnar::DataType& type);

// One field per field of `table`, same names, each with its viewer_type.
platform::columnar::SchemaPtr viewer_column_types(const platform::columnar::Schema& table);

}  // namespace gridpeek
