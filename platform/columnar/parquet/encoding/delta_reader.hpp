// Internal: a streaming DELTA_BINARY_PACKED reader shared by the three delta decoders.
//
// U is uint32_t (INT32 values, lengths) or uint64_t (INT64 values): deltas are added in U, so
// overflow wraps as the format intends. Every block header and miniblock body is checked
// against the input before any of it is read; work is bounded by the input size (a miniblock
// costs at least its bit width byte), so a huge claimed count with little data fails fast.
//
// Thread safety: one thread at a time; views bytes that must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.hpp"

namespace platform::parquet::detail {

template <typename U>
class DeltaReader {
 public:
  // Parses the header. `what` names the encoding in messages ("DELTA_BINARY_PACKED", ...).
  static Res<DeltaReader> open(std::span<const uint8_t> in, const char* what);

  uint64_t total() const { return total_; }
  uint64_t left() const { return total_ - emitted_; }

  // The next n values (REQUIRES: n <= left()).
  Status read(U* out, size_t n);
  // Walks the rest of the structure without decoding; returns the bytes consumed from the
  // start of the input to the end of the last miniblock that holds values.
  Res<size_t> skip_rest();
  // Decodes the rest as int32 lengths, each must lie in [0, INT32_MAX]; returns their sum,
  // failing once it exceeds `limit`. Width-0 miniblocks are summed in closed form.
  Res<uint64_t> sum_rest_as_lengths(uint64_t limit);
  // Bytes consumed so far (valid after skip_rest or sum_rest_as_lengths).
  size_t consumed() const { return static_cast<size_t>(pos_ - begin_); }

 private:
  DeltaReader() = default;
  Status next_miniblock();
  Error error(std::string message) const;

  const char* what_ = "";
  const uint8_t* begin_ = nullptr;
  const uint8_t* pos_ = nullptr;  // start of the current miniblock body, or the next header
  const uint8_t* end_ = nullptr;
  uint64_t miniblocks_ = 0;       // per block
  uint64_t per_miniblock_ = 0;    // values per miniblock, a multiple of 32
  uint64_t total_ = 0;
  uint64_t emitted_ = 0;          // values handed out (the first value included)
  uint64_t unassigned_ = 0;       // values not yet placed in a miniblock
  U first_ = 0;
  U last_ = 0;
  U min_delta_ = 0;
  const uint8_t* widths_ = nullptr;  // bit width bytes of the current block
  uint64_t mb_index_ = 0;            // index of the current miniblock in its block
  bool in_block_ = false;
  int width_ = 0;                    // current miniblock's bit width
  const uint8_t* mb_data_ = nullptr; // next group of the current miniblock
  const uint8_t* mb_end_ = nullptr;  // end of the current miniblock's body
  uint64_t mb_left_ = 0;             // real values of the current miniblock not yet unpacked
  U buf_[8] = {};                    // one unpacked group of deltas
  int buf_pos_ = 0;
  int buf_end_ = 0;
};

}  // namespace platform::parquet::detail
