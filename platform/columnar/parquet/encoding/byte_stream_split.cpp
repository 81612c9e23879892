// BYTE_STREAM_SPLIT decoding: a transpose of a width x count byte matrix.
#include "platform/columnar/parquet/encoding/byte_stream_split.hpp"

#include <string>

namespace platform::parquet {
namespace {

// Fixed widths get their own loop so the inner body unrolls into register shuffles.
template <size_t W>
void unchecked_interleave(const uint8_t* in, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    for (size_t b = 0; b < W; ++b) out[i * W + b] = in[b * count + i];
  }
}

void unchecked_interleave_any(const uint8_t* in, size_t count, size_t width, uint8_t* out) {
  for (size_t b = 0; b < width; ++b) {
    const uint8_t* stream = in + b * count;
    for (size_t i = 0; i < count; ++i) out[i * width + b] = stream[i];
  }
}

}  // namespace

Status decode_byte_stream_split(std::span<const uint8_t> in, size_t count, size_t width,
                                uint8_t* out) {
  if (width == 0 || count > in.size() / width || count * width != in.size()) {
    return Error::corruption("BYTE_STREAM_SPLIT: " + std::to_string(in.size()) +
                             " bytes are not " + std::to_string(count) + " values of " +
                             std::to_string(width) + " bytes");
  }
  switch (width) {
    case 2: unchecked_interleave<2>(in.data(), count, out); break;
    case 4: unchecked_interleave<4>(in.data(), count, out); break;
    case 8: unchecked_interleave<8>(in.data(), count, out); break;
    default: unchecked_interleave_any(in.data(), count, width, out); break;
  }
  return {};
}

}  // namespace platform::parquet
