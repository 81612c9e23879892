// The cell text of columns whose values need a decoder beyond their Arrow type: geometries
// stored as WKB (written as WKT) and Parquet variants (written as JSON). The decoders live in
// platform/columnar; this file gives them the converter's text rules for the scalars inside
// (floats, decimals, dates, timestamps, bytes), so that a value reads the same wherever it is.
//
//   if (!append_wkt_text(array.bytes(row), out)) append_blob(out, array.bytes(row));
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/columnar/array.hpp"
#include "src/main/format/text_buffer.hpp"

namespace gridpeek {

// Appends the WKT of a WKB geometry. False, with `out` as it was, when the bytes are not WKB.
bool append_wkt_text(std::string_view wkb, TextBuffer& out);

// Appends the JSON of row `row` of a Variant struct array (not null there). False, with `out`
// as it was, when the variant is malformed.
bool append_variant_text(const platform::columnar::Array& variant, int64_t row, TextBuffer& out);

}  // namespace gridpeek
