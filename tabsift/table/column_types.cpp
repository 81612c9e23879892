// column_schema: the handed-over types, or the inference.
#include "tabsift/table/column_types.hpp"

#include <memory>

#include "platform/columnar/csv_columns/schema_inference.hpp"

namespace tabsift {

platform::Res<platform::columnar::SchemaPtr> column_schema(const ReaderSettings& settings,
                                                           std::optional<uint64_t> limit) {
  if (settings.column_types) return settings.column_types;
  auto inferred = platform::columnar::infer_csv_schema(
      settings.path, settings.delimiter, platform::columnar::kInferenceRecords, limit);
  if (!inferred) return inferred.error();
  return platform::columnar::SchemaPtr(
      std::make_shared<const platform::columnar::Schema>(std::move(*inferred)));
}

}  // namespace tabsift
