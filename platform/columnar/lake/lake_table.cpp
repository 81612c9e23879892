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
#include "platform/columnar/parquet/schema.hpp"
#include "platform/columnar/take.hpp"
#include "platform/columnar/widen.hpp"
#include "platform/io/file.hpp"
#include "platform/remote/table_path.hpp"

namespace platform::lake {

using dataset::DatasetColumn;
using dataset::DatasetOpenError;
using dataset::DatasetPart;
using dataset::DatasetStage;

namespace {

constexpr int kMaxNesting = 64;

// The field ids of a file's fields, in the shape of their columnar types (a map's entries
// struct included, without an id).
struct FileField {
  std::optional<int32_t> id;
  std::vector<FileField> children;
};

// Ids the file stores: each node's schema element's own field id.
FileField stored_ids(const parquet::FieldNode& node, const parquet::FileMetaData& metadata,
                     int depth) {
  FileField out;
  if (node.element > 0 && node.element < metadata.schema.size())
    out.id = metadata.schema[node.element].field_id;
  if (depth > kMaxNesting) return out;
  for (const parquet::FieldNode& child : node.children)
    out.children.push_back(stored_ids(child, metadata, depth + 1));
  return out;
}

const lake::NamedId* named(const std::vector<lake::NamedId>& scope, std::string_view name) {
  for (const lake::NamedId& entry : scope)
    for (const std::string& n : entry.names)
      if (n == name) return &entry;
  return nullptr;
}

// Ids given by names, for a file that stores none. A list's element and a map's key and value
// are found by their own names, else by the names the mapping gives them ("element", "key",
// "value"), since writers name them differently ("array", "item", "bag", ...).
FileField ids_by_name(const parquet::FieldNode& node, const std::vector<lake::NamedId>& scope,
                      std::string_view alias, int depth) {
  FileField out;
  const lake::NamedId* entry = named(scope, node.name);
  if (!entry && !alias.empty()) entry = named(scope, alias);
  if (entry) out.id = entry->field_id;
  if (depth > kMaxNesting) return out;
  static const std::vector<lake::NamedId> kNone;
  const std::vector<lake::NamedId>& inner = entry ? entry->fields : kNone;
  using Kind = parquet::FieldNode::Kind;
  if (node.kind == Kind::Struct) {
    for (const parquet::FieldNode& child : node.children)
      out.children.push_back(ids_by_name(child, inner, "", depth + 1));
  } else if (node.kind == Kind::List) {
    for (const parquet::FieldNode& child : node.children)
      out.children.push_back(ids_by_name(child, inner, "element", depth + 1));
  } else if (node.kind == Kind::Map && node.children.size() == 1) {
    FileField entries;
    const auto& kv = node.children[0].children;
    for (size_t k = 0; k < kv.size(); ++k)
      entries.children.push_back(ids_by_name(kv[k], inner, k == 0 ? "key" : "value", depth + 2));
    out.children.push_back(std::move(entries));
  }
  return out;
}

// The ids of the file's top-level fields and their nested fields: those the file stores when
// it stores any (a field without one then has none), else those the plan's names give. Empty
// when the schema cannot be derived.
std::vector<FileField> file_ids(const parquet::FileMetaData& metadata,
                                const std::vector<lake::NamedId>& names) {
  std::vector<FileField> out;
  auto derived = parquet::derive_schema(metadata);
  if (!derived) return out;
  bool stored = false;
  for (size_t i = 1; i < metadata.schema.size() && !stored; ++i)
    stored = metadata.schema[i].field_id.has_value();
  for (const parquet::FieldNode& node : derived->fields)
    out.push_back(stored ? stored_ids(node, metadata, 0) : ids_by_name(node, names, "", 0));
  return out;
}

bool nested(const columnar::TypePtr& type) {
  return type && (type->id == columnar::TypeId::Struct || type->id == columnar::TypeId::List ||
                  type->id == columnar::TypeId::LargeList || type->id == columnar::TypeId::Map);
}

// `cell` (a single-row array) repeated `length` times.
columnar::ArrayPtr repeat_cell(const columnar::ArrayPtr& cell, int64_t length) {
  return columnar::take(*cell, std::vector<int64_t>(static_cast<size_t>(length), 0));
}

// How the nested fields of one column are matched: by name (in `physical`), or by id when
// `table` and `file` are set (the table's fields and the file's, in the shape of their types).
struct Match {
  const columnar::TypePtr& physical;
  const std::vector<LakeField>* table = nullptr;
  const FileField* file = nullptr;
};

// The array with the table's nested field names and order: struct fields found by their
// physical name or their id (a field the file lacks reads its default, or NULL); leaf values
// widened to the table's type where the file's is narrower, else kept. Otherwise only types
// and child lists change: no values are copied.
columnar::ArrayPtr relabel(const columnar::ArrayPtr& array, const columnar::TypePtr& logical,
                           const Match& match, int depth) {
  using columnar::TypeId;
  const columnar::DataType& have = *array->type;
  if (depth > kMaxNesting || !logical) return array;
  if (!nested(logical)) {
    if (!columnar::can_widen(have, *logical)) return array;
    columnar::ArrayPtr wide = columnar::widen_array(*array, logical);
    return wide ? wide : array;
  }
  const bool by_id = match.table && match.file;
  const columnar::TypePtr& physical = by_id ? logical : match.physical;
  if (!physical || have.id != logical->id ||
      logical->children.size() != physical->children.size() ||
      (by_id && match.table->size() != logical->children.size()))
    return array;
  // The match of child `i` of the table's type with child `j` of the file's.
  const auto child_match = [&](size_t i, size_t j) {
    if (!by_id) return Match{physical->children[i].type};
    const bool known = j < match.file->children.size();
    return Match{logical->children[i].type, known ? &(*match.table)[i].children : nullptr,
                 known ? &match.file->children[j] : nullptr};
  };
  if (have.id == TypeId::Struct && have.extension == columnar::Extension::None) {
    auto out = std::make_shared<columnar::Array>(*array);
    out->children.clear();
    std::vector<columnar::Field> fields;
    for (size_t i = 0; i < logical->children.size(); ++i) {
      columnar::ArrayPtr child;
      const LakeField* field = by_id ? &(*match.table)[i] : nullptr;
      for (size_t j = 0; j < have.children.size() && j < array->children.size(); ++j) {
        const bool same = by_id ? field->field_id && j < match.file->children.size() &&
                                      match.file->children[j].id == field->field_id
                                : have.children[j].name == physical->children[i].name;
        if (same)
          child =
              relabel(array->children[j], logical->children[i].type, child_match(i, j), depth + 1);
      }
      if (!child)
        child = field && field->missing_value ? repeat_cell(field->missing_value, array->length)
                                              : dataset::make_null_array(array->length);
      fields.push_back(columnar::Field{logical->children[i].name, child->type, true});
      out->children.push_back(std::move(child));
    }
    out->type = columnar::make_struct(std::move(fields));
    return out;
  }
  if ((have.id == TypeId::List || have.id == TypeId::LargeList || have.id == TypeId::Map) &&
      array->children.size() == 1 && logical->children.size() == 1) {
    auto out = std::make_shared<columnar::Array>(*array);
    out->children[0] =
        relabel(array->children[0], logical->children[0].type, child_match(0, 0), depth + 1);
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
  // The plan's reader checked the path already; asked again here, where every plan's files are
  // opened, so that no reader can forget it.
  auto path = remote::check_table_path(plan.table, file.path);
  if (!path) {
    out.error = path.error();
    return out;
  }
  auto handle = remote::open_table_file(*path);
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
  part.path = *path;
  part.schema = (*reader)->schema();
  const uint64_t rows = (*reader)->total_rows();
  part.file_bytes = (*handle)->size();
  for (const auto& group : (*reader)->metadata().row_groups)
    part.stored_bytes += static_cast<double>(std::max<int64_t>(0, group.total_byte_size));
  if (file.record_count && *file.record_count != rows) {
    out.error = Error::corruption("the table's metadata says it holds " +
                                  std::to_string(*file.record_count) + " rows, its footer " +
                                  std::to_string(rows));
    return out;
  }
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
  // Shared by the batches' adapter, which matches nested fields by these ids.
  auto ids = std::make_shared<std::vector<FileField>>();
  if (plan.match == ColumnMatch::ById) {
    *ids = file_ids((*reader)->metadata(), plan.ids_by_name);
    if (ids->size() != fields.size()) ids->clear();
  }
  for (size_t k = 0; k < fields.size(); ++k) {
    by_name.try_emplace(fields[k].name, static_cast<int32_t>(k));
    if (k < ids->size() && (*ids)[k].id) by_id.try_emplace(*(*ids)[k].id, static_cast<int32_t>(k));
  }
  // Columns whose arrays change on the way to the table: nested ones (names and order), and
  // ones the file stores in a narrower type.
  struct AdaptedColumn {
    int32_t field;
    columnar::TypePtr logical, physical;
    // Set: nested fields are matched by id.
    std::shared_ptr<const std::vector<LakeField>> table;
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
                         column.physical_type ? column.physical_type : column.type,
                         plan.match == ColumnMatch::ById && !column.fields.empty() &&
                                 static_cast<size_t>(slot) < ids->size()
                             ? std::make_shared<const std::vector<LakeField>>(column.fields)
                             : nullptr});
  }
  if (any_missing_value) part.missing_cells = std::move(missing_cells);
  if (!adapted.empty()) {
    part.adapt = [adapted, ids](columnar::RecordBatch& batch) {
      for (const AdaptedColumn& c : adapted)
        if (static_cast<size_t>(c.field) < batch.columns.size())
          batch.columns[c.field] =
              relabel(batch.columns[c.field], c.logical,
                      Match{c.physical, c.table.get(), c.table ? &(*ids)[c.field] : nullptr}, 0);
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

columnar::ArrayPtr make_struct_cell(const columnar::TypePtr& type,
                                    const std::vector<columnar::ArrayPtr>& fields) {
  auto array = new_cell(type);
  std::vector<columnar::Field> typed;
  for (size_t k = 0; k < type->children.size(); ++k) {
    columnar::ArrayPtr field = k < fields.size() && fields[k] && fields[k]->length == 1
                                   ? fields[k]
                                   : dataset::make_null_array(1);
    // Typed by the values held, as a struct read from a file without some fields is.
    typed.push_back(columnar::Field{type->children[k].name, field->type, true});
    array->children.push_back(std::move(field));
  }
  array->type = columnar::make_struct(std::move(typed));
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
