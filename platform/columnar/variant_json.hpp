// Variant to JSON: the text of a Parquet VARIANT value, in the JSON form of nested values (no
// spaces; strings, dates, timestamps, times, UUIDs and bytes as JSON strings in their cell text;
// NaN and the infinities as strings). Two entry points:
//   - the encoded form: a metadata buffer (version 1: the string dictionary of field names) and
//     a value buffer (primitives, short strings, objects, arrays);
//   - a row of a Variant struct array (children `metadata`, `value` and optionally
//     `typed_value`), where shredded typed_value columns are merged back with `value`: a typed
//     scalar stands for the value, a typed struct of {value, typed_value} field groups is an
//     object (with the fields left in `value`, when it holds an object, added), a typed list of
//     such groups is an array, at any depth. Values the rules forbid are read as other readers
//     read them: `typed_value` wins over a `value` beside it, the first of two equal keys is
//     kept, a missing array element is null.
//
//   if (!append_variant_json(metadata, value, sink)) { /* malformed: caller keeps raw text */ }
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/columnar/array.hpp"
#include "platform/columnar/text_sink.hpp"

namespace platform::columnar {

// Objects and arrays nested deeper than this are taken as malformed (JSON in the wild: < 20).
inline constexpr int kMaxVariantDepth = 64;

// Appends the JSON of one encoded variant. False when either buffer is malformed (`out` may
// hold a partial text, which the caller drops).
bool append_variant_json(std::string_view metadata, std::string_view value, TextSink& out);

// Appends the JSON of row `row` of a Variant struct array. REQUIRES: the row is not null and
// the arrays are laid out as their types say. False when the group or its contents are
// malformed.
bool append_variant_json(const Array& variant, int64_t row, TextSink& out);

// Whether `type` has the shape of a Variant group: a binary `metadata` child and a binary
// `value` or a `typed_value` child, nothing else.
bool is_variant_shape(const DataType& type);

}  // namespace platform::columnar
