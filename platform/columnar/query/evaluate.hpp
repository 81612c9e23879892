// Evaluation of a bound condition over a record batch, a whole column at a time, in SQL's
// three-valued logic: a row is selected only when the condition is true (NULL is not true).
//
//   auto rows = select_rows(bound, batch);      // ascending row numbers
//   if (!rows) fail(rows.error().message());    // a column of another type in this part...
//
// Comparisons follow DuckDB: NaN equals NaN and is greater than every other number; text
// compares by its bytes; decimals and integers exactly; division by zero gives NULL. LIKE and
// ILIKE know '%' (any run of characters) and '_' (one UTF-8 character), with no escape
// character; ILIKE and lower/upper fold case by Unicode's simple mapping.
//
// Thread-safety: pure functions; many threads may evaluate one Bound at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/columnar/query/bind.hpp"
#include "platform/error.hpp"

namespace platform::query {

// The rows of `batch` for which `bound` is true. Errors: a column whose array in this batch is
// not of the kind it was bound as (a dataset part with another type), an integer result beyond
// 128 bits. REQUIRES: `bound` was bound to a schema whose fields are the batch's columns.
Res<std::vector<int64_t>> select_rows(const Bound& bound, const columnar::RecordBatch& batch);

// The array of the field `path` names below the struct array `top` (names, outermost first):
// the innermost child, NULL also wherever a struct above it is NULL; all NULL where this
// batch's struct lacks the field (a dataset part written before it was added). Shares the
// child's buffers when no struct above is NULL. Errors: an array that is not a struct.
Res<columnar::ArrayPtr> nested_array(const columnar::ArrayPtr& top,
                                     const std::vector<std::string>& path);

}  // namespace platform::query
