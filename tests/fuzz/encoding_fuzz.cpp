// Fuzz target for the page decoders and codecs: every input goes through every decoder, with
// bit widths, counts, sizes and the codec taken from its first four bytes. Besides crashes and
// sanitizer reports it traps on broken contracts: more values or bytes reported than exist,
// offsets that do not match the data, and piecewise hybrid decoding that disagrees with one
// call.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/columnar/parquet/encoding/byte_stream_split.hpp"
#include "platform/columnar/parquet/encoding/checksum.hpp"
#include "platform/columnar/parquet/encoding/codec.hpp"
#include "platform/columnar/parquet/encoding/delta.hpp"
#include "platform/columnar/parquet/encoding/dictionary.hpp"
#include "platform/columnar/parquet/encoding/plain.hpp"
#include "platform/columnar/parquet/encoding/rle.hpp"

namespace {

using namespace platform::parquet;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Offsets start with 0; each decoder must leave them monotonic and ending at data.size().
void check_offsets(const std::vector<int64_t>& offsets, const std::vector<uint8_t>& data) {
  for (size_t i = 1; i < offsets.size(); ++i) require(offsets[i - 1] <= offsets[i]);
  require(offsets.back() == static_cast<int64_t>(data.size()));
}

void fuzz_hybrid(std::span<const uint8_t> in, int width, size_t count) {
  std::vector<uint32_t> whole(count);
  RleBitPackedDecoder d(in, width);
  auto n = d.decode(whole);
  if (n) require(*n <= count);

  // The same stream in pieces of 1..7 values must give the same values and outcome.
  RleBitPackedDecoder p(in, width);
  std::vector<uint32_t> pieces;
  bool failed = false;
  for (size_t step = 1; pieces.size() < count; step = step % 7 + 1) {
    std::vector<uint32_t> part(std::min(step, count - pieces.size()));
    auto k = p.decode(part);
    if (!k) {
      failed = true;
      break;
    }
    pieces.insert(pieces.end(), part.begin(), part.begin() + static_cast<ptrdiff_t>(*k));
    if (*k < part.size()) break;
  }
  if (n && !failed) {
    require(pieces.size() == *n);
    for (size_t i = 0; i < *n; ++i) require(pieces[i] == whole[i]);
  }

  std::vector<int16_t> levels(count);
  RleBitPackedDecoder l(in, width);
  (void)l.decode(std::span<int16_t>(levels));
  std::vector<uint8_t> bytes(count);
  RleBitPackedDecoder b(in, width);
  (void)b.decode(std::span<uint8_t>(bytes));
  (void)decode_bit_packed_levels(in, width % 18, levels);
}

void fuzz_plain(std::span<const uint8_t> in, size_t width, size_t count) {
  std::vector<uint8_t> out(count * width + 1);
  if (auto n = decode_plain_fixed(in, count, width, out.data()); n) require(*n <= in.size());
  std::vector<uint8_t> bools(count);
  if (auto n = decode_plain_boolean(in, count, bools.data()); n) {
    require(*n <= in.size());
    for (uint8_t v : bools) require(v <= 1);
  }
  if (auto n = decode_plain_boolean_bits(in, width, count, bools.data()); n) {
    require(*n == width + count);
  }
  std::vector<int64_t> offsets = {0};
  std::vector<uint8_t> data;
  if (auto n = decode_plain_byte_array(in, count, offsets, data); n) {
    require(*n <= in.size() && offsets.size() == count + 1);
  } else {
    require(offsets.size() == 1 && data.empty());
  }
  check_offsets(offsets, data);
  if (width != 0) {
    std::vector<uint8_t> split(in.size() / width * width + 1);
    (void)decode_byte_stream_split(in.first(in.size() / width * width), in.size() / width, width,
                                   split.data());
  }
}

void fuzz_delta(std::span<const uint8_t> in, size_t count) {
  std::vector<int32_t> v32(count);
  if (auto n = decode_delta_binary_packed<int32_t>(in, count, v32.data()); n) {
    require(*n <= in.size());
  }
  std::vector<int64_t> v64(count);
  if (auto n = decode_delta_binary_packed<int64_t>(in, count, v64.data()); n) {
    require(*n <= in.size());
  }
  using Fn = platform::Res<size_t> (*)(std::span<const uint8_t>, size_t, std::vector<int64_t>&,
                             std::vector<uint8_t>&);
  for (Fn fn : {Fn{&decode_delta_length_byte_array}, Fn{&decode_delta_byte_array}}) {
    std::vector<int64_t> offsets = {0};
    std::vector<uint8_t> data;
    if (auto n = fn(in, count, offsets, data); n) {
      require(*n <= in.size() && offsets.size() == count + 1);
    } else {
      require(offsets.size() == 1 && data.empty());
    }
    check_offsets(offsets, data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t a = data[0];
  const uint8_t b = data[1];
  const auto c = static_cast<uint16_t>(data[2] | data[3] << 8);
  const std::span<const uint8_t> in(data + 4, size - 4);

  const size_t count = c % 2048;
  fuzz_hybrid(in, a % 34, count);  // 33 is one past the widest allowed
  std::vector<uint32_t> indices(count);
  (void)decode_dictionary_indices(in, b, indices);
  fuzz_plain(in, a % 17, count);
  fuzz_delta(in, count);

  // Codecs: the codec from a (including LZO and unknown values), the page size from b and c.
  std::vector<uint8_t> page(size_t{b} << 8 | (c & 0xFF));
  (void)decompress(static_cast<CompressionCodec>(a % 9), in, page);
  (void)page_crc32(in);
  return 0;
}
