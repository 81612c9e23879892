// The cell formatter: the text of every value of a record batch, chosen once per column and
// batch (a ColumnPlan), and convert_row, which makes one row's cell texts from those plans.
//
//   ColumnPlan plan = make_plan(*batch.columns[c]);   // type checks, zone lookup: once a batch
//   CellError e = append_cell(plan, row, out);        // "NULL", or the value's text
//
// Nested values (lists, structs, maps) are JSON text. A column whose array is not laid out as
// its type says fails on its first non-null cell with "Failed to cast <type> array".
// Thread-safety: plans are read-only once made; many threads may format from one plan.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/columnar/array.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/format/text_buffer.hpp"
#include "src/main/format/time_zone.hpp"

namespace gridpeek {

enum class CellError : uint8_t { None, InvalidTimestamp, Cast };

struct ColumnPlan {
  using Format = CellError (*)(const ColumnPlan&, int64_t row, TextBuffer& out);

  const platform::columnar::Array* array = nullptr;
  const platform::columnar::DataType* type = nullptr;
  Format format = nullptr;              // text of a non-null value at the top level
  bool broken = false;                  // not laid out as its type says: every cell fails
  bool may_need_quoting = false;        // whether that text can hold ',', '"', CR or LF
  bool nested = false;                  // a List, Struct or Map written as JSON text
  bool json_bare = false;               // inside JSON, the text of `format` as it stands
  std::string json_key[2];              // a struct field's "name": ([1] with '"' doubled)
  std::shared_ptr<const TimeZone> zone;  // zoned timestamps: the zone, or null for UTC
  std::string_view zone_text;           // appended after zoned timestamps
  std::vector<ColumnPlan> children;
};

// A plan for the first `rows` values of `array`. REQUIRES: `array` outlives the plan.
ColumnPlan make_plan(const platform::columnar::Array& array, int64_t rows);

// Appends the cell text of value `row`: "NULL" for a null, else the value's text.
inline CellError append_cell(const ColumnPlan& plan, int64_t row, TextBuffer& out) {
  if (plan.broken) return CellError::Cast;
  if (plan.array->is_null(row)) {
    out.append("NULL");
    return CellError::None;
  }
  return plan.format(plan, row, out);
}

// For a nested column (plan.nested) whose value `row` is not null and is certain to need CSV
// quoting (a struct with fields, a map with entries, a list of two or more): appends the CSV
// field, its JSON text in quotes with every '"' doubled, in one pass, and returns true with
// the cell's outcome in `error`. Otherwise appends nothing and returns false.
bool append_quoted_nested(const ColumnPlan& plan, int64_t row, TextBuffer& out, CellError& error);

// "Failed to cast Int32 array", "Failed to cast TimestampMillisecond array", ...
// `type` may be null for an array without one.
std::string cast_message(const platform::columnar::DataType* type);

// "Failed to process row R column C" with the cell's failure as its cause; an invalid timestamp
// names the column `name` (when not empty) and the value stored.
ErrorChain cell_failure(int64_t row, size_t column, CellError error, const ColumnPlan& plan,
                        std::string_view name);

// Appends the text of a timestamp: the local clock time in `zone` (UTC when absent or not
// resolvable) as "%Y-%m-%d %H:%M:%S%.9f", then " " and the zone text ("UTC" when unresolvable).
// Fails with "Invalid timestamp" when the UTC date is outside years -262143 to 262142.
ConvStatus format_timestamp(int64_t seconds, uint32_t nanos, const std::optional<std::string>& zone,
                            std::string& out);

// The cell texts of one row, in column order; the row by row counterpart of the batch converter.
ConvResult<std::vector<std::string>> convert_row(const platform::columnar::RecordBatch& batch,
                                                 int64_t row);

}  // namespace gridpeek
