// Reading one dictionary page: its header from the front of the chunk, then (if the first read
// did not already hold it) its body, decompressed and decoded by the column reader's decoding.
#include "platform/columnar/parquet/dictionary_page.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/columnar/parquet/column_reader.hpp"
#include "platform/columnar/parquet/encoding/codec.hpp"
#include "platform/columnar/parquet/page_reader.hpp"

namespace platform::parquet {

namespace {

// Decides from a chunk's metadata whether its dictionary covers all data pages, and loads that
// dictionary as an array without reading the data pages. The metadata check does no I/O, so it can
// run first and spare the read. Loading goes from a bounded read at the chunk's start through
// header checks, decompression and decoding to a layout check. Size and count limits are applied
// before the buffers they govern are allocated. An empty optional means there is no dictionary to
// use, while an error means it could not be read or is not supported.
std::string n(int64_t v) { return std::to_string(v); }

bool dictionary_encoding(PageEncoding e) {
  return e == PageEncoding::PlainDictionary || e == PageEncoding::RleDictionary;
}

}  // namespace

bool fully_dictionary_encoded(const ColumnMetaData& meta) {
  if (meta.encoding_stats) {
    bool dictionary_page = false, data_page = false;
    for (const PageEncodingStats& e : *meta.encoding_stats) {
      // An entry that counts no pages says nothing about the chunk, so its encoding must not
      // decide the answer.
      if (e.count <= 0) continue;
      if (e.page_type == PageType::DictionaryPage) {
        dictionary_page = true;
      } else if (e.page_type == PageType::DataPage || e.page_type == PageType::DataPageV2) {
        // One data page in another encoding may hold values absent from the dictionary, which is
        // enough to refuse.
        if (!dictionary_encoding(e.encoding)) return false;
        data_page = true;
      }
    }
    // Both kinds must have been seen: with no data page listed, nothing shows that the dictionary
    // was used.
    return dictionary_page && data_page;
  }
  bool plain_dictionary = false;
  for (PageEncoding e : meta.encodings) {
    if (e == PageEncoding::PlainDictionary)
      plain_dictionary = true;
    else if (e != PageEncoding::Rle && e != PageEncoding::BitPacked)
      return false;
  }
  // RLE and BIT_PACKED alone give false, as does any list with RLE_DICTIONARY, which the loop
  // rejects.
  return plain_dictionary;
}

Res<std::optional<columnar::ArrayPtr>> read_dictionary(const RandomAccessFile& file,
                                                       const ColumnMetaData& meta,
                                                       const ColumnDescriptor& column,
                                                       uint64_t data_end) {
  using Out = std::optional<columnar::ArrayPtr>;
  // Answered before any file access.
  if (column.conversion == Conversion::AllNull) return Out();
  // Booleans decode to one byte each, not Arrow's bits; two values are never worth a probe.
  if (column.physical_type == PhysicalType::Boolean)
    return Error::not_supported("dictionaries of booleans are not probed");
  // Keeps the chunk's range inside the file even if the caller passes an end beyond it.
  data_end = std::min(data_end, file.size());
  auto range = chunk_range(meta, data_end);
  if (!range) return range.error();
  // A dictionary page before the first data page spans exactly the bytes between them: one read
  // then holds header and body, where a guess at the header's size would need a second.
  uint64_t first = kMaxProbedHeaderBytes;
  // The offsets are trusted for sizing only if the dictionary page opens the chunk and the data
  // page lies after it; this also keeps the subtraction below positive.
  if (meta.dictionary_page_offset &&
      static_cast<uint64_t>(*meta.dictionary_page_offset) == range->offset &&
      meta.data_page_offset > *meta.dictionary_page_offset) {
    const uint64_t span =
        static_cast<uint64_t>(meta.data_page_offset - *meta.dictionary_page_offset);
    // With the dictionary at 4 and data at 10004 the span is 10000, so 10000 bytes are read
    // instead of 4096. A span over the combined limits keeps the small first read, enough for the
    // header to be judged.
    if (span <= kMaxProbedHeaderBytes + kMaxProbedDictionaryBytes) first = std::max(first, span);
  }
  // A chunk shorter than the planned read is read just to its end.
  std::vector<uint8_t> head(static_cast<size_t>(std::min(range->length, first)));
  if (auto s = file.read_at(range->offset, head); !s) return s.error();
  auto header = decode_page_header(head.data(), head.data() + head.size());
  if (!header) return header.error();
  // Another page type at the front is an ordinary outcome, not an error.
  if (header->type != PageType::DictionaryPage || !header->dictionary_page) return Out();
  const DictionaryPageHeader& dict = *header->dictionary_page;
  if (dict.encoding != PageEncoding::Plain && dict.encoding != PageEncoding::PlainDictionary)
    return Error::not_supported("dictionary page of encoding " +
                                n(static_cast<int32_t>(dict.encoding)));
  if (dict.num_values < 0 || dict.num_values > kMaxProbedDictionaryValues)
    return Error::not_supported("dictionary of " + n(dict.num_values) +
                                " values: above the limit of " + n(kMaxProbedDictionaryValues));
  // Negative sizes are refused first, because the casts to unsigned would turn them into huge
  // values.
  if (header->compressed_page_size < 0 || header->uncompressed_page_size < 0 ||
      static_cast<uint64_t>(header->compressed_page_size) > kMaxProbedDictionaryBytes ||
      static_cast<uint64_t>(header->uncompressed_page_size) > kMaxProbedDictionaryBytes)
    return Error::not_supported("dictionary page of " + n(header->compressed_page_size) +
                                " bytes (" + n(header->uncompressed_page_size) +
                                " uncompressed): above the limit of " +
                                n(static_cast<int64_t>(kMaxProbedDictionaryBytes)));
  const uint64_t body_at = header->header_size;
  const uint64_t body_size = static_cast<uint64_t>(header->compressed_page_size);
  // The sum cannot overflow: the body is at most 4 MiB by the check above, and the header came out
  // of `head`.
  if (body_at + body_size > range->length)
    return Error::corruption("dictionary page of " + n(header->compressed_page_size) +
                             " bytes runs past its column chunk of " +
                             n(static_cast<int64_t>(range->length)) + " bytes");
  std::vector<uint8_t> stored;
  std::span<const uint8_t> body;
  // With a 20-byte header and a 5000-byte body, a 4096-byte head falls short of 5020, so the whole
  // body is read again from offset 20 of the chunk. `body` only views `head` or `stored`, so both
  // must outlive the decompression.
  if (body_at + body_size <= head.size()) {
    body = std::span<const uint8_t>(head).subspan(body_at, body_size);
  } else {
    stored.resize(body_size);
    if (auto s = file.read_at(range->offset + body_at, stored); !s) return s.error();
    body = stored;
  }
  // `decompress` requires the output to match this size exactly, so a wrong claim in the header
  // ends as an error.
  std::vector<uint8_t> plain(static_cast<size_t>(header->uncompressed_page_size));
  if (auto s = decompress(static_cast<CompressionCodec>(meta.codec), body, plain); !s)
    return s.error();
  DictionaryValues values;
  const size_t count = static_cast<size_t>(dict.num_values);
  if (auto s = decode_dictionary(column, plain, count, values); !s) return s.error();
  auto out = std::make_shared<columnar::Array>();
  out->type = column.type;
  out->length = dict.num_values;
  // Variable-length types carry offsets and bytes, the others one fixed-width buffer; validity is
  // left empty as a dictionary has no nulls.
  if (columnar::is_variable_length(column.type->id)) {
    out->offsets = std::move(values.offsets);
    out->data = std::move(values.data);
  } else {
    out->values = std::move(values.fixed);
  }
  // Catches types whose decoded form does not match their array layout, so callers never receive a
  // malformed array.
  if (!out->layout_ok())
    return Error::not_supported("dictionary values of this column type are not probed");
  return Out(std::move(out));
}

}  // namespace platform::parquet
