// Checkpoint rows to JSON actions.
#include "platform/columnar/lake/delta/checkpoint_rows.hpp"

#include <array>
#include <string_view>

#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/value_text.hpp"
#include "platform/io/file.hpp"
#include "platform/remote/table_path.hpp"

namespace platform::lake::delta {

using columnar::Array;
using columnar::TypeId;
using nlohmann::json;

namespace {

// The top-level columns that become actions. A column not named here is never requested from the
// reader, so a new action kind needs an entry here as well as handling in the replay. The views
// kept in `names` below point at these literals.
constexpr std::array<std::string_view, 5> kActions = {"add", "remove", "metaData", "protocol",
                                                      "sidecar"};
// Deepest nesting value_json follows: depths 0 to 64 are converted and anything at depth 65
// becomes null, which bounds the recursion whatever the file's schema says.
constexpr int kMaxDepth = 64;

}  // namespace

// Recurses along the column's type, with `row` an index into `array` itself: a struct's children
// share their parent's row, while list and map children are indexed through the parent's offsets.
json value_json(const Array& array, int64_t row, int depth) {
  if (array.is_null(row) || depth > kMaxDepth) return nullptr;
  const columnar::DataType& type = *array.type;
  switch (type.id) {
    case TypeId::Null: return nullptr;
    case TypeId::Boolean: return array.values[static_cast<size_t>(row)] != 0;
    case TypeId::Int8: return array.value<int8_t>(row);
    case TypeId::Int16: return array.value<int16_t>(row);
    case TypeId::Int32: return array.value<int32_t>(row);
    case TypeId::Int64: return array.value<int64_t>(row);
    case TypeId::UInt8: return array.value<uint8_t>(row);
    case TypeId::UInt16: return array.value<uint16_t>(row);
    case TypeId::UInt32: return array.value<uint32_t>(row);
    case TypeId::UInt64: return array.value<uint64_t>(row);
    case TypeId::Float32: return array.value<float>(row);
    case TypeId::Float64: return array.value<double>(row);
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary: return std::string(array.bytes(row));
    case TypeId::Struct: {
      json out = json::object();
      // Stops at the shorter of the two child lists, so that neither is indexed past its end if
      // their counts differ.
      for (size_t c = 0; c < array.children.size() && c < type.children.size(); ++c)
        out[type.children[c].name] = value_json(*array.children[c], row, depth + 1);
      return out;
    }
    case TypeId::List:
    case TypeId::LargeList: {
      json out = json::array();
      if (array.children.empty()) return out;
      // Row r owns the child elements from offsets[r] up to offsets[r + 1]: with offsets {0, 2,
      // 5}, row 1 takes elements 2, 3 and 4. Equal offsets give an empty array, whereas a null
      // list became null above.
      for (int64_t i = array.offsets[static_cast<size_t>(row)];
           i < array.offsets[static_cast<size_t>(row) + 1]; ++i)
        out.push_back(value_json(*array.children[0], i, depth + 1));
      return out;
    }
    case TypeId::Map: {
      json out = json::object();
      if (array.children.empty() || array.children[0]->children.size() < 2) return out;
      const Array& keys = *array.children[0]->children[0];
      const Array& values = *array.children[0]->children[1];
      for (int64_t i = array.offsets[static_cast<size_t>(row)];
           i < array.offsets[static_cast<size_t>(row) + 1]; ++i) {
        const json key = value_json(keys, i, depth + 1);
        // JSON object keys must be text, so an integer key 7 is stored as "7". Of duplicate keys,
        // the last one wins.
        out[key.is_string() ? key.get<std::string>() : key.dump()] =
            value_json(values, i, depth + 1);
      }
      return out;
    }
    default: return columnar::value_text(array, row);
  }
}

Res<std::vector<json>> read_checkpoint_actions(const std::string& path) {
  auto file = remote::open_table_file(path);
  if (!file) return file.error();
  auto reader = parquet::ParquetReader::open(*file);
  if (!reader) return reader.error();
  const auto& fields = (*reader)->schema()->fields;
  parquet::BatchReaderOptions options;
  options.batch_size = 4096;
  std::vector<std::string_view> names;
  for (size_t k = 0; k < fields.size(); ++k) {
    for (const std::string_view action : kActions) {
      if (fields[k].name == action) {
        // Both lists grow together, so names[c] is the action stored in column c of a batch.
        options.columns.push_back(static_cast<int>(k));
        names.push_back(action);
      }
    }
  }
  std::vector<json> actions;
  // With no action column at all the result is an empty list, not an error.
  if (options.columns.empty()) return actions;
  auto batches = (*reader)->batch_reader(options);
  if (!batches) return batches.error();
  while (true) {
    auto batch = (*batches)->next();
    if (!batch) return batch.error();
    if (!*batch) break;
    const columnar::RecordBatch& b = **batch;
    // The loops below index b.columns by position in `names`, which needs equal counts.
    if (b.columns.size() != names.size())
      return Error::corruption("a checkpoint batch of the wrong shape");
    for (int64_t row = 0; row < b.num_rows; ++row) {
      for (size_t c = 0; c < names.size(); ++c) {
        // A row has a cell for each action column; a null one means the row holds no such action.
        // A row with only `add` set gives the single action {"add": {...}}.
        if (b.columns[c]->is_null(row)) continue;
        json action = json::object();
        action[std::string(names[c])] = value_json(*b.columns[c], row);
        actions.push_back(std::move(action));
      }
    }
  }
  return actions;
}

}  // namespace platform::lake::delta
