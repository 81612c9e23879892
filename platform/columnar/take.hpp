// take: a new array holding chosen rows of another, of any type (nested included). Used to drop
// the deleted rows of a lake table's file from a decoded batch.
//
//   ArrayPtr kept = take(*array, rows);   // rows ascending or not, each in [0, array.length)
//
// Thread-safety: a pure function.
#pragma once

#include <cstdint>
#include <span>

#include "platform/columnar/array.hpp"

namespace platform::columnar {

// REQUIRES: every row is in [0, array.length) and the array's layout is sound (layout_ok()).
ArrayPtr take(const Array& array, std::span<const int64_t> rows);

}  // namespace platform::columnar
