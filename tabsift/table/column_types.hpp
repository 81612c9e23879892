// The column types the viewer reads a file's columns with: the ones its writer handed over
// (ReaderSettings::column_types) or, for a CSV file of the user's own, the ones inferred from
// its first records. The sorter, the column summary and the information page all ask here, so a
// column is typed one way wherever it is shown.
//
// Thread-safety: pure functions of the settings and the file's contents.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/columnar/types.hpp"
#include "platform/error.hpp"
#include "tabsift/table/csv.hpp"

namespace tabsift {

struct ColumnSchema {
  platform::columnar::SchemaPtr schema;
  // The types came from the file's writer: a field that does not parse under its type is then
  // a value the type cannot hold, not a wrong guess, and is read as a null.
  bool handed_over = false;
};

// The settings' column types when present and the file's header names their fields in order
// (of a file without headers: always), else infer_csv_schema over the records before `limit` (a
// byte offset; of a growing file, its whole records). Errors: those of the inference.
platform::Res<ColumnSchema> column_schema(const ReaderSettings& settings,
                                          std::optional<uint64_t> limit = std::nullopt);

}  // namespace tabsift
