// A lake plan opened as a Dataset: each live file's footer read, its columns matched to the
// table's by physical name or field id (widened to the table's types where the file's are
// narrower), its deletes checked against its row count.
#include "platform/columnar/lake/lake_table.hpp"

#include <tbb/parallel_for.h>

#include <cstring>
#include <exception>
#include <new>
#include <unordered_map>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/widen.hpp"
#include "platform/io/file.hpp"
#include "platform/remote/locator.hpp"

namespace platform::lake {

using dataset::DatasetColumn;
using dataset::DatasetOpenError;
using dataset::DatasetPart;
using dataset::DatasetStage;

namespace {

// The field ids of the file's top-level columns, in schema order (absent where unset), or an
// empty list when the stored schema does not line up with the derived one.
std::vector<std::optional<int32_t>> top_level_ids(const parquet::FileMetaData& metadata,
                                                  size_t fields) {
  std::vector<std::optional<int32_t>> ids;
  const auto& elements = metadata.schema;
  if (elements.empty()) return ids;
  size_t i = 1;
  // Skips an element and its subtree; the remaining count is checked so a hostile count
  // cannot run past the list.
  auto skip = [&](auto&& self, size_t depth) -> bool {
    if (i >= elements.size() || depth > 256) return false;
    const int32_t children = elements[i++].num_children;
    for (int32_t c = 0; c < children; ++c)
      if (!self(self, depth + 1)) return false;
    return true;
  };
  for (int32_t c = 0; c < elements[0].num_children; ++c) {
    if (i >= elements.size()) return {};
    ids.push_back(elements[i].field_id);
    if (!skip(skip, 0)) return {};
  }
  if (ids.size() != fields) return {};
  return ids;
}

constexpr int kMaxNesting = 64;

bool nested(const columnar::TypePtr& type) {
  return type && (type->id == columnar::TypeId::Struct || type->id == columnar::TypeId::List ||
                  type->id == columnar::TypeId::LargeList || type->id == columnar::TypeId::Map);
}

// The array with the table's nested field names and order: struct fields found by their
// physical name (a field the file lacks reads NULL); leaf values widened to the table's type
// where the file's is narrower, else kept. Otherwise only types and child lists change: no
// values are copied.
columnar::ArrayPtr relabel(const columnar::ArrayPtr& array, const columnar::TypePtr& logical,
                           const columnar::TypePtr& physical, int depth) {
  using columnar::TypeId;
  const columnar::DataType& have = *array->type;
  if (depth > kMaxNesting || !logical) return array;
  if (!nested(logical)) {
    if (!columnar::can_widen(have, *logical)) return array;
    columnar::ArrayPtr wide = columnar::widen_array(*array, logical);
    return wide ? wide : array;
  }
  if (!physical || have.id != logical->id ||
      logical->children.size() != physical->children.size())
    return array;
  if (have.id == TypeId::Struct && have.extension == columnar::Extension::None) {
    auto out = std::make_shared<columnar::Array>(*array);
    out->children.clear();
    std::vector<columnar::Field> fields;
    for (size_t i = 0; i < logical->children.size(); ++i) {
      const std::string& name = physical->children[i].name;
      columnar::ArrayPtr child;
      for (size_t j = 0; j < have.children.size() && j < array->children.size(); ++j)
        if (have.children[j].name == name)
          child = relabel(array->children[j], logical->children[i].type,
                          physical->children[i].type, depth + 1);
      if (!child) child = dataset::make_null_array(array->length);
      fields.push_back(columnar::Field{logical->children[i].name, child->type, true});
      out->children.push_back(std::move(child));
    }
    out->type = columnar::make_struct(std::move(fields));
    return out;
  }
  if ((have.id == TypeId::List || have.id == TypeId::LargeList || have.id == TypeId::Map) &&
      array->children.size() == 1 && logical->children.size() == 1) {
    auto out = std::make_shared<columnar::Array>(*array);
    out->children[0] = relabel(array->children[0], logical->children[0].type,
                               physical->children[0].type, depth + 1);
    auto type = std::make_shared<columnar::DataType>(have);
    type->children = {columnar::Field{logical->children[0].name, out->children[0]->type,
                                      have.children.empty() || have.children[0].nullable}};
    out->type = std::move(type);
    return out;
  }
  return array;
}

struct Opened {
  std::optional<DatasetPart> part;
  std::optional<Error> error;
};

Opened open_file(const LakePlan& plan, const LakeFile& file) {
  Opened out;
  auto handle = remote::open_location(file.path);
  if (!handle) {
    out.error = handle.error();
    return out;
  }
  auto magic = dataset::has_parquet_magic(**handle);
  if (!magic) {
    out.error = magic.error();
    return out;
  }
  if (!*magic) {
    out.error = Error::corruption("not a Parquet file (it does not start with \"PAR1\")");
    return out;
  }
  auto reader = parquet::ParquetReader::open(*handle);
  if (!reader) {
    out.error = reader.error();
    return out;
  }
  DatasetPart part;
  part.path = file.path;
  part.schema = (*reader)->schema();
  const uint64_t rows = (*reader)->total_rows();
  part.file_bytes = (*handle)->size();
  for (const auto& group : (*reader)->metadata().row_groups)
    part.stored_bytes += static_cast<double>(std::max<int64_t>(0, group.total_byte_size));
  if (!file.deleted_rows.empty()) {
    if (file.deleted_rows.back() >= rows) {
      out.error = Error::corruption("its deletes name row " +
                                    std::to_string(file.deleted_rows.back()) + " of " +
                                    std::to_string(rows) + " rows");
      return out;
    }
    part.deleted_rows = std::make_shared<const std::vector<uint64_t>>(file.deleted_rows);
  }
  part.rows = rows - file.deleted_rows.size();

  const auto& fields = part.schema->fields;
  std::unordered_map<std::string, int32_t> by_name;
  std::unordered_map<int32_t, int32_t> by_id;
  const auto ids = top_level_ids((*reader)->metadata(), fields.size());
  for (size_t k = 0; k < fields.size(); ++k) {
    by_name.try_emplace(fields[k].name, static_cast<int32_t>(k));
    if (k < ids.size() && ids[k]) by_id.try_emplace(*ids[k], static_cast<int32_t>(k));
  }
  // Columns whose arrays change on the way to the table: nested ones (names and order), and
  // ones the file stores in a narrower type.
  struct AdaptedColumn {
    int32_t field;
    columnar::TypePtr logical, physical;
  };
  std::vector<AdaptedColumn> adapted;
  std::vector<columnar::ArrayPtr> missing_cells;
  bool any_missing_value = false;
  size_t partition = 0;
  for (const LakeColumn& column : plan.columns) {
    if (column.partition) {
      part.partition_of.push_back(static_cast<int32_t>(partition));
      const columnar::ArrayPtr& cell =
          partition < file.partition_cells.size() ? file.partition_cells[partition] : nullptr;
      part.partition_cells.push_back(cell);
      ++partition;
      continue;
    }
    int32_t slot = -1;
    if (plan.match == ColumnMatch::ById && column.field_id) {
      if (auto it = by_id.find(*column.field_id); it != by_id.end()) slot = it->second;
    } else if (auto it = by_name.find(column.physical_name); it != by_name.end()) {
      slot = it->second;
    }
    part.field_of.push_back(slot);
    missing_cells.push_back(slot < 0 ? column.missing_value : nullptr);
    any_missing_value = any_missing_value || (slot < 0 && column.missing_value);
    if (slot >= 0 && column.type && fields[slot].type &&
        (nested(column.type) || columnar::can_widen(*fields[slot].type, *column.type)))
      adapted.push_back({slot, column.type,
                         column.physical_type ? column.physical_type : column.type});
  }
  if (any_missing_value) part.missing_cells = std::move(missing_cells);
  if (!adapted.empty()) {
    part.adapt = [adapted](columnar::RecordBatch& batch) {
      for (const AdaptedColumn& c : adapted)
        if (static_cast<size_t>(c.field) < batch.columns.size())
          batch.columns[c.field] = relabel(batch.columns[c.field], c.logical, c.physical, 0);
    };
  }
  out.part = std::move(part);
  return out;
}

columnar::ArrayPtr new_cell(const columnar::TypePtr& type) {
  auto array = std::make_shared<columnar::Array>();
  array->type = type;
  array->length = 1;
  return array;
}

}  // namespace

columnar::ArrayPtr make_fixed_cell(const columnar::TypePtr& type, const void* bytes,
                                   size_t size) {
  auto array = new_cell(type);
  array->values.resize(size);
  std::memcpy(array->values.data(), bytes, size);
  return array;
}

columnar::ArrayPtr make_bytes_cell(const columnar::TypePtr& type, std::string_view bytes) {
  auto array = new_cell(type);
  array->offsets = {0, static_cast<int64_t>(bytes.size())};
  array->data.assign(bytes.begin(), bytes.end());
  return array;
}

Result<std::unique_ptr<dataset::Dataset>, DatasetOpenError> open_plan(const LakePlan& plan) {
  std::vector<Opened> opened(plan.files.size());
  tbb::parallel_for(size_t{0}, plan.files.size(), [&](size_t i) {
    try {
      opened[i] = open_file(plan, plan.files[i]);
    } catch (const std::bad_alloc&) {
      opened[i].part.reset();
      opened[i].error = Error::io("out of memory");
    } catch (const std::exception& e) {
      opened[i].part.reset();
      opened[i].error = Error::io(e.what());
    }
  });
  std::vector<DatasetPart> parts;
  parts.reserve(opened.size());
  for (size_t i = 0; i < opened.size(); ++i) {
    if (opened[i].error)
      return DatasetOpenError{DatasetStage::Open, plan.files[i].path, *std::move(opened[i].error)};
    parts.push_back(*std::move(opened[i].part));
  }
  std::vector<DatasetColumn> columns;
  for (const LakeColumn& column : plan.columns)
    columns.push_back(DatasetColumn{column.name, {column.type}, {}, column.partition});
  return dataset::Dataset::assemble(std::move(columns), std::move(parts));
}

}  // namespace platform::lake
