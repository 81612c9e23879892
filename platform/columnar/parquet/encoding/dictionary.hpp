// Dictionary indices of RLE_DICTIONARY / PLAIN_DICTIONARY data pages: one byte bit width, then
// the RLE / bit-packing hybrid without a length prefix.
//
// Thread safety: decode_dictionary_indices is stateless; a DictionaryIndexDecoder is used by
// one thread at a time and views bytes that must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/columnar/parquet/encoding/rle.hpp"
#include "platform/error.hpp"

namespace platform::parquet {

// Decodes exactly out.size() indices (fewer is an error) and checks each is < dictionary_size.
Status decode_dictionary_indices(std::span<const uint8_t> in, uint32_t dictionary_size,
                                 std::span<uint32_t> out);

// The same for a page decoded in several pieces (a batch at a time).
class DictionaryIndexDecoder {
 public:
  // Reads the bit width byte (0..32, else Corruption).
  static Res<DictionaryIndexDecoder> open(std::span<const uint8_t> in, uint32_t dictionary_size);
  // Decodes exactly out.size() further indices, each checked against the dictionary size.
  Status decode(std::span<uint32_t> out);

 private:
  DictionaryIndexDecoder(RleBitPackedDecoder d, uint32_t size) : rle_(d), size_(size) {}
  RleBitPackedDecoder rle_;
  uint32_t size_;
};

// Checks that every index is < dictionary_size; the error names the first one that is not.
Status check_dictionary_indices(std::span<const uint32_t> indices, uint32_t dictionary_size);

}  // namespace platform::parquet
