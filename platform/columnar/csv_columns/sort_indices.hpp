// Sorting a column to an index permutation: the positions of its values in ascending order,
// nulls first. Numbers compare by value (floats by a total order: -inf < ... < +inf < NaN, -0
// before +0), booleans false first, dates and timestamps in time order, text by its bytes
// (for UTF-8, code-point order). Equal values keep their file order, so the same column always
// sorts the same way.
//
// Fixed-width keys are packed with the row number into one 64-bit word when their range allows,
// else sorted as (key, row) pairs; text is sorted eight bytes at a time as (prefix, row) pairs,
// only runs of equal prefixes going on to the next eight bytes. The sorts use oneTBB's
// parallel_sort, so the call runs on the TBB worker threads too.
//
// Thread-safety: a pure function of an immutable Array.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/error.hpp"

namespace platform::columnar {

// Supported types: Null (file order), Boolean, Int64, Float64, Date32, Timestamp, Utf8, Binary
// (and their Large forms). Columns of more than 2^32 - 1 values are refused.
Res<std::vector<uint32_t>> sort_to_indices(const Array& column);

// Whether the sort holds rows x and y equal (both null, or the same key), so that a caller can
// find the runs of equal values in the order above. REQUIRES: a column sort_to_indices accepts,
// x and y below its length.
bool sort_keys_equal(const Array& column, uint32_t x, uint32_t y);

}  // namespace platform::columnar
