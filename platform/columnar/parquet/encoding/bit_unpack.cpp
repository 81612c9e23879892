// Bulk bit unpacking, one fully unrolled routine per (output type, bit width), chosen once per
// call through a table: the inner loop has constant shifts and masks and no branches.
#include <array>
#include <bit>
#include <utility>

#include "platform/columnar/parquet/encoding/bit_util.hpp"

namespace platform::parquet::detail {
namespace {

// Value I of a group of 8 packed at W bits. The byte loop has constant bounds, so it compiles
// to one or two loads and shifts.
template <typename U, int W, int I>
inline U unpack_one(const uint8_t* in) {
  if constexpr (W == 0) {
    return 0;
  } else {
    constexpr int start = I * W;
    constexpr int first = start / 8;
    constexpr int shift = start % 8;
    constexpr int nbytes = (shift + W + 7) / 8;  // up to 9 when W is 64 and shift > 0
    constexpr int nlow = nbytes < 8 ? nbytes : 8;
    uint64_t v;
    if constexpr (nlow == 8) {
      std::memcpy(&v, in + first, 8);  // little-endian hosts only (checked below)
    } else {
      v = 0;
      for (int k = 0; k < nlow; ++k) v |= uint64_t{in[first + k]} << (8 * k);
    }
    v >>= shift;
    if constexpr (nbytes > 8) v |= uint64_t{in[first + 8]} << (64 - shift);
    if constexpr (W < 64) v &= (uint64_t{1} << W) - 1;
    return static_cast<U>(v);
  }
}

template <typename U, int W, size_t... I>
inline void unpack8(const uint8_t* in, U* out, std::index_sequence<I...>) {
  ((out[I] = unpack_one<U, W, static_cast<int>(I)>(in)), ...);
}

template <typename U, int W>
void unpack_groups(const uint8_t* in, size_t groups, U* out) {
  for (size_t g = 0; g < groups; ++g) {
    unpack8<U, W>(in, out, std::make_index_sequence<8>{});
    in += W;
    out += 8;
  }
}

template <typename U>
using UnpackFn = void (*)(const uint8_t*, size_t, U*);

template <typename U, size_t... W>
constexpr std::array<UnpackFn<U>, sizeof...(W)> make_table(std::index_sequence<W...>) {
  return {&unpack_groups<U, static_cast<int>(W)>...};
}

constexpr auto kUnpack8 = make_table<uint8_t>(std::make_index_sequence<9>{});
constexpr auto kUnpack16 = make_table<uint16_t>(std::make_index_sequence<17>{});
constexpr auto kUnpack32 = make_table<uint32_t>(std::make_index_sequence<33>{});
constexpr auto kUnpack64 = make_table<uint64_t>(std::make_index_sequence<65>{});

static_assert(std::endian::native == std::endian::little, "unpackers assume a little-endian host");

}  // namespace

void unchecked_unpack(const uint8_t* in, int width, size_t groups, uint8_t* out) {
  kUnpack8[static_cast<size_t>(width)](in, groups, out);
}
void unchecked_unpack(const uint8_t* in, int width, size_t groups, uint16_t* out) {
  kUnpack16[static_cast<size_t>(width)](in, groups, out);
}
void unchecked_unpack(const uint8_t* in, int width, size_t groups, uint32_t* out) {
  kUnpack32[static_cast<size_t>(width)](in, groups, out);
}
void unchecked_unpack(const uint8_t* in, int width, size_t groups, uint64_t* out) {
  kUnpack64[static_cast<size_t>(width)](in, groups, out);
}

}  // namespace platform::parquet::detail
