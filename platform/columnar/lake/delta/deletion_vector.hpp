// Delta deletion vectors: the descriptor in an `add` action, the Z85 text it uses, and the
// RoaringBitmapArray it points to (inline, or in a `deletion_vector_<uuid>.bin` file).
//
//   DeletionVectorDescriptor dv{.storage_type = 'u', .path_or_inline = "vBn[lx{q8@P<9BNH/isA",
//                               .offset = 1, .size_in_bytes = 36, .cardinality = 2};
//   auto rows = read_deletion_vector(dv, "/tables/t");        // {0, 9}
//
// Bitmaps are decoded with CRoaring's bounds-checked portable deserialisation; every size and
// offset from the descriptor and the file is checked before use, and the file's CRC-32 verified.
//
// Thread-safety: pure functions of their arguments and the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/result.hpp"

namespace platform::lake::delta {

// Most deleted positions the vectors of one table may hold, 1 GiB as positions: each costs 8
// bytes once expanded (12 while it is), and a few bytes of a run container can claim billions.
inline constexpr uint64_t kMaxDeletedRows = uint64_t{1} << 27;

struct DeletionVectorDescriptor {
  char storage_type = 'u';     // 'u' relative UUID, 'p' absolute path, 'i' inline
  std::string path_or_inline;  // Z85 text for 'u' (with a prefix folder) and 'i'
  std::optional<int64_t> offset;
  int64_t size_in_bytes = 0;
  int64_t cardinality = 0;

  // The identity used to match an add with its remove: type, text and offset.
  std::string unique_id() const;
};

// Z85 text to bytes; the text's length must be a multiple of 5.
Res<std::string> z85_decode(std::string_view text);

// The serialised RoaringBitmapArray (magic, bitmap count, then each 32-bit bitmap with its
// high key) as ascending row positions. Each bitmap's count and largest position are checked
// before it is expanded: no more than `max_positions` in all, each below `file_rows`.
Res<std::vector<uint64_t>> decode_bitmap_array(std::string_view bytes,
                                               uint64_t max_positions = kMaxDeletedRows,
                                               uint64_t file_rows = UINT64_MAX);

// The file a 'u' or 'p' descriptor names, under the table's root folder; a path that lies
// outside the table (remote::check_table_path) is refused, naming it.
Res<std::string> deletion_vector_path(const DeletionVectorDescriptor& dv,
                                      const std::string& table_root);

// The deleted positions, checked against the descriptor's cardinality, and against the data
// file's row count when it is known, before they are expanded.
Res<std::vector<uint64_t>> read_deletion_vector(const DeletionVectorDescriptor& dv,
                                                const std::string& table_root,
                                                std::optional<uint64_t> file_rows = {});

}  // namespace platform::lake::delta
