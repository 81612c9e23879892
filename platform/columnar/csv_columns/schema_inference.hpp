// Inferring the schema of a CSV file from its first records: the first record gives the column
// names, the records after it (at most kInferenceRecords) the column types, by the kinds of
// their values (value_kinds.hpp); an empty field and the null marker NULL written without quotes
// say nothing of the type (null_rule.hpp). Every column is nullable.
//
// Thread-safety: a pure function of the file's contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/columnar/types.hpp"
#include "platform/error.hpp"

namespace platform::columnar {

// How many records after the header decide the column types.
inline constexpr size_t kInferenceRecords = 1000;

// Errors: the file cannot be read; a record whose field count differs from the header's
// ("Csv error: incorrect number of fields for line L, expected E got G"). An empty file gives a
// schema without fields. `limit`: read no further than this byte offset (of a file still being
// written, the bytes of its whole records).
Res<Schema> infer_csv_schema(const std::string& path, uint8_t delimiter,
                             size_t max_records = kInferenceRecords,
                             std::optional<uint64_t> limit = std::nullopt);

// The ragged-record error text, shared with the column reader.
Error field_count_error(uint64_t line, size_t expected, size_t got);

}  // namespace platform::columnar
