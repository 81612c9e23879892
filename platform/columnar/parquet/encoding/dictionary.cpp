// Dictionary index decoding: the hybrid into the caller's buffer, then one range check pass.
#include "platform/columnar/parquet/encoding/dictionary.hpp"

#include <algorithm>
#include <string>

namespace platform::parquet {

// Turns the body of a dictionary-encoded page into indices that can be used to look up dictionary
// entries. Opening a decoder takes the leading bit width byte and hands the rest to the hybrid
// decoder, which keeps its place between calls so a page can be read in batches. Each batch must
// be filled completely, and only then does one pass compare its indices with the dictionary size.
Status check_dictionary_indices(std::span<const uint32_t> indices, uint32_t dictionary_size) {
  // A branch-free pass first (it vectorises, even without an unsigned max instruction); the
  // search for the culprit only runs on the error path.
  uint32_t any_bad = 0;
  for (uint32_t v : indices) any_bad |= static_cast<uint32_t>(v >= dictionary_size);
  if (any_bad == 0) return {};
  // any_bad is nonzero only if some index failed the same test, so this search finds one and bad
  // can be dereferenced.
  const auto bad = std::find_if(indices.begin(), indices.end(),
                                [&](uint32_t v) { return v >= dictionary_size; });
  return Error::corruption("dictionary index " + std::to_string(*bad) + " at position " +
                           std::to_string(bad - indices.begin()) + " is out of range for a " +
                           "dictionary of " + std::to_string(dictionary_size) + " values");
}

Res<DictionaryIndexDecoder> DictionaryIndexDecoder::open(std::span<const uint8_t> in,
                                                         uint32_t dictionary_size) {
  if (in.empty()) return Error::corruption("dictionary indices: page has no bit width byte");
  const int width = in[0];
  // A byte is never negative, so only the upper bound needs a test: 32 passes, 33 is refused.
  if (width > kMaxHybridBitWidth) {
    return Error::corruption("dictionary indices: bit width " + std::to_string(width) +
                             " exceeds " + std::to_string(kMaxHybridBitWidth));
  }
  return DictionaryIndexDecoder(RleBitPackedDecoder(in.subspan(1), width), dictionary_size);
}

Status DictionaryIndexDecoder::decode(std::span<uint32_t> out) {
  auto n = rle_.decode(out);
  if (!n) return n.error().with_context("dictionary indices");
  // The hybrid decoder reports running out of data as a short count, not an error, so the
  // shortfall has to be caught here.
  if (*n != out.size()) {
    return Error::corruption("dictionary indices: page holds " + std::to_string(*n) +
                             " of the " + std::to_string(out.size()) + " indices asked for");
  }
  // By now out is already overwritten, so when this check fails the caller's buffer holds
  // out-of-range indices.
  return check_dictionary_indices(out, size_);
}

Status decode_dictionary_indices(std::span<const uint8_t> in, uint32_t dictionary_size,
                                 std::span<uint32_t> out) {
  // Returning before open lets a request for zero indices succeed even on input without a bit
  // width byte.
  if (out.empty()) return {};
  auto d = DictionaryIndexDecoder::open(in, dictionary_size);
  if (!d) return d.error();
  return d->decode(out);
}

}  // namespace platform::parquet
