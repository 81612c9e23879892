// dictionary_page: a column chunk's dictionary read on its own, without its data pages, for
// judging a row group by the values it can hold. When every data page of the chunk is
// dictionary-encoded, the dictionary is the full set of the chunk's non-null values.
//
//   if (fully_dictionary_encoded(meta)) {
//     auto values = read_dictionary(file, meta, column, footer_start);  // an Arrow array
//     if (values && *values) ... test the condition on (**values) ...
//   }
//
// Only the dictionary page's header and body are read (one read when the page lies between
// the chunk's dictionary and data page offsets, else two), within the size and count limits
// below; the values are decoded by the column reader's own dictionary
// decoding (column_reader.hpp), so they are exactly what a full read would produce.
//
// Thread-safety: the functions only read their arguments (and the file, which is thread-safe).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/columnar/array.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/error.hpp"
#include "platform/io/file.hpp"
#include "platform/result.hpp"

namespace platform::parquet {

// A dictionary is read to skip a row group only when it is small next to the group: writers fall
// back from a dictionary at about 1 MiB (the Java and Arrow writers' default page size), and a
// larger one would cost about as much as reading the column.
inline constexpr uint64_t kMaxProbedDictionaryBytes = uint64_t{4} << 20;
// Each value is tested against the condition; this bounds the work a page of tiny values (a
// million empty strings in 4 MiB) could ask for.
inline constexpr int64_t kMaxProbedDictionaryValues = int64_t{1} << 18;
// What is read first for the dictionary page's header: a dictionary page header is about 20
// bytes (no statistics); a longer one is not read.
inline constexpr uint64_t kMaxProbedHeaderBytes = 4096;

// Whether every data page of the chunk is dictionary-encoded. By the encoding statistics when
// the chunk has them; else only when the encodings are the old PLAIN_DICTIONARY with level
// encodings and nothing else (a PLAIN among them may be a data page that fell back).
bool fully_dictionary_encoded(const ColumnMetaData& meta);

// The values of the chunk's dictionary page as an Arrow array of `column`'s type (no nulls), or
// nullopt when the chunk starts with no dictionary page. `data_end`: where the data part of the
// file ends (the footer's start). Errors name the fault and its limit; callers that only judge
// row groups take any error as "nothing known".
Res<std::optional<columnar::ArrayPtr>> read_dictionary(const RandomAccessFile& file,
                                                       const ColumnMetaData& meta,
                                                       const ColumnDescriptor& column,
                                                       uint64_t data_end);

}  // namespace platform::parquet
