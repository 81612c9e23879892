// column_schema: the handed-over types, or the inference.
#include "tabsift/table/column_types.hpp"

#include <memory>

#include "platform/columnar/csv_columns/record_scanner.hpp"
#include "platform/columnar/csv_columns/schema_inference.hpp"

namespace tabsift {

namespace columnar = platform::columnar;

namespace {

// Whether the file's header names the schema's fields, in order: types handed over for other
// columns than the file has would type every column by another's.
bool header_names(const ReaderSettings& settings, const columnar::Schema& schema,
                  std::optional<uint64_t> limit) {
  if (settings.no_headers) return true;
  auto scanner = columnar::RecordScanner::open(settings.path, settings.delimiter, limit);
  if (!scanner) return false;
  auto header = (*scanner)->next();
  if (!header || !*header || (*scanner)->field_count() != schema.fields.size()) return false;
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if ((*scanner)->field(i) != schema.fields[i].name) return false;
  }
  return true;
}

}  // namespace

platform::Res<ColumnSchema> column_schema(const ReaderSettings& settings,
                                          std::optional<uint64_t> limit) {
  if (settings.column_types && header_names(settings, *settings.column_types, limit))
    return ColumnSchema{settings.column_types, true};
  auto inferred = columnar::infer_csv_schema(settings.path, settings.delimiter,
                                             columnar::kInferenceRecords, limit);
  if (!inferred) return inferred.error();
  return ColumnSchema{std::make_shared<const columnar::Schema>(std::move(*inferred)), false};
}

}  // namespace tabsift
