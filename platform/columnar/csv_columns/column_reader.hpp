// CsvColumnReader: reads one column of a CSV file as typed Arrays of at most `batch_rows` values,
// parsing every field as the column's type from a schema (usually infer_csv_schema's). Nulls are
// the fields the options' NullRule names (NULL written without quotes; empty ones unless the
// rule says otherwise), and an empty field of any type but text. Supported types: Null,
// Boolean, Int64, Float64, Date32, Timestamp, Utf8.
//
// A Timestamp type with a zone reads fields ending in " " and that zone's text (value_parse.hpp).
//
// Errors name the place: "Parser error: Error while parsing value V for column C at line L" for
// a value that is not of the column's type, "Csv error: incorrect number of fields for line L,
// expected E got G" for a record whose field count differs from the schema's. Lines are record
// numbers, 1-based, the header included; C is the 0-based column number.
//
//   auto reader = CsvColumnReader::open(path, schema, {.delimiter = ',', .column = 2});
//   while (true) { auto batch = (*reader)->next_batch(); ...; if (!*batch) break; }
//
// Thread-safety: one thread at a time. The Arrays it returns are immutable and shareable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/columnar/csv_columns/null_rule.hpp"
#include "platform/columnar/types.hpp"
#include "platform/error.hpp"

namespace platform::columnar {

class RecordScanner;

struct ColumnReadOptions {
  uint8_t delimiter = ',';
  bool skip_header = true;  // the first record is the header, not data
  size_t column = 0;        // 0-based column number in the file
  size_t batch_rows = 1024;
  NullRule nulls;
  // A field that does not parse as the column's type is read as a null instead of failing the
  // read: for a schema the file's writer vouched for, where such a field is a value no type of
  // the reader holds (a date beyond its range) rather than a sign of a wrong guess.
  bool unparsed_is_null = false;
};

class CsvColumnReader {
 public:
  static Res<std::unique_ptr<CsvColumnReader>> open(const std::string& path, const Schema& schema,
                                                    ColumnReadOptions options);
  ~CsvColumnReader();
  CsvColumnReader(const CsvColumnReader&) = delete;
  CsvColumnReader& operator=(const CsvColumnReader&) = delete;

  // The next batch, or nullptr after the last record.
  Res<ArrayPtr> next_batch();

 private:
  CsvColumnReader(std::unique_ptr<RecordScanner> scanner, TypePtr type, size_t columns,
                  ColumnReadOptions options);
  Error parse_error(std::string_view value) const;

  std::unique_ptr<RecordScanner> scanner_;
  TypePtr type_;
  size_t columns_;
  ColumnReadOptions options_;
  bool header_pending_;
};

// Reads the whole column batch by batch, asking `should_stop` after each batch; nullopt when it
// answered true (the batches read so far are dropped).
using StopCheck = std::function<bool()>;
Res<std::optional<std::vector<ArrayPtr>>> read_column(const std::string& path,
                                                      const Schema& schema,
                                                      const ColumnReadOptions& options,
                                                      const StopCheck& should_stop);

}  // namespace platform::columnar
