// Fuzz target: deletion vector decoding on arbitrary bytes, both as a whole blob (length, magic,
// Roaring64 map, CRC) and as a bare Roaring64 map, whose 32-bit buckets go through CRoaring's
// bounds-checked reader. Positions found must be ascending and non-negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/columnar/lake/iceberg/deletion_vector.hpp"

namespace {

void check(const platform::Res<std::vector<int64_t>>& r) {
  if (!r) return;
  for (size_t i = 0; i < r->size(); ++i)
    if ((*r)[i] < 0 || (i > 0 && (*r)[i] <= (*r)[i - 1])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  check(platform::iceberg::decode_roaring64(bytes));
  check(platform::iceberg::decode_deletion_vector_blob(bytes));
  return 0;
}
