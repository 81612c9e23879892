// One bitmap in the portable Roaring format (the serialization the Roaring libraries share), as
// the deletion vectors of both table formats store them: Iceberg's Puffin blobs and Delta's
// deletion vectors. Decoded here rather than by the Roaring library, whose packaged version takes
// a container's count as written and walks damaged run and bitset containers past their ends:
// every count, key, offset and value is checked against the bytes before it is used.
//
// Thread-safety: a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.hpp"

namespace platform::iceberg {

struct PortableBitmap {
  std::vector<uint32_t> values;  // ascending
  size_t bytes = 0;              // the bytes the bitmap took
  uint64_t stated = 0;           // values its header states
  bool over_limit = false;       // stated > the limit given: nothing was expanded
};

// Decodes the bitmap at the start of `bytes`. Its values are expanded only when its header
// states at most `max_values` (else over_limit is set and values is empty). Corruption errors
// say what disagreed.
Res<PortableBitmap> decode_portable_bitmap(std::span<const uint8_t> bytes, uint64_t max_values);

}  // namespace platform::iceberg
