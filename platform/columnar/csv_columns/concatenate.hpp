// Joining the batches of one column into a single Array.
//
// Thread-safety: a pure function; the pieces are released as they are copied, so the peak
// memory is about one copy of the column, not two, when the caller hands over the only owners.
#pragma once

#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/error.hpp"

namespace platform::columnar {

// All pieces must have type `type`; supported: Null, fixed-width types, Utf8/Binary (and Large).
// An empty list gives an empty Array of `type`.
Res<ArrayPtr> concatenate(const TypePtr& type, std::vector<ArrayPtr> pieces);

}  // namespace platform::columnar
