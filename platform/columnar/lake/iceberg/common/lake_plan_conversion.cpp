// An Iceberg read plan as the common lake layer's plan; see lake_plan_conversion.hpp.
#include "platform/columnar/lake/iceberg/common/lake_plan_conversion.hpp"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/columnar/lake/iceberg/common/iceberg_file_stats.hpp"
#include "platform/columnar/lake/iceberg/common/single_value.hpp"
#include "platform/json_limits.hpp"
#include "platform/remote/locator.hpp"

namespace platform::iceberg {
namespace {

std::vector<lake::NamedId> named_ids(const std::vector<NameMapping>& mapping) {
  std::vector<lake::NamedId> out;
  for (const NameMapping& m : mapping)
    out.push_back(lake::NamedId{m.field_id, m.names, named_ids(m.fields)});
  return out;
}

// Parquet files under the table folder that the snapshot does not read (older snapshots' data
// and delete files, or files never committed), for --info.
std::vector<std::string> files_on_disk_not_in(const IcebergPlan& plan,
                                              const std::set<std::string>& live) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  // On object storage that would take a listing of every file the table ever had.
  if (remote::is_url(plan.root)) return out;
  std::error_code ec;
  fs::path data = fs::path(plan.root) / "data";
  if (!fs::is_directory(data, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(data, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".parquet") continue;
    std::string name = it->path().filename().string();
    if (name.front() == '.') continue;
    std::string p = it->path().lexically_normal().string();
    if (!live.count(p)) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What the rows of files without `field` read there: its initial default as a single-row cell
// of its type, nullptr (NULL) when it has none. `nested` are its nested fields with their own
// defaults. A struct's default only says whether the struct is there: `{}` gives a struct whose
// fields read their own defaults (or NULL); anything else but null is invalid, as is a non-null
// default of a list or a map.
Res<columnar::ArrayPtr> initial_value(const IcebergField& field,
                                      const std::vector<lake::LakeField>& nested) {
  if (!field.initial_default) return columnar::ArrayPtr();
  const std::string& text = *field.initial_default;
  const columnar::TypeId id = field.type ? field.type->id : columnar::TypeId::Null;
  const auto invalid = [&](const char* rule) {
    return Error::corruption("the default " + text.substr(0, 64) + " for " +
                             field.type->to_string() + " is invalid: " + rule);
  };
  if (id == columnar::TypeId::Struct) {
    auto guard = guard_json(text);
    if (!guard) return guard.error().with_context("the default of '" + field.name + "'");
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object() || !value.empty())
      return invalid("a struct's default can only be {} or null (its fields have their own)");
    std::vector<columnar::ArrayPtr> fields;
    for (const lake::LakeField& f : nested) fields.push_back(f.missing_value);
    return lake::make_struct_cell(field.type, fields);
  }
  if (id == columnar::TypeId::List || id == columnar::TypeId::LargeList)
    return invalid("a list's default can only be null");
  if (id == columnar::TypeId::Map) return invalid("a map's default can only be null");
  return parse_single_value(field.type, text);
}

// The nested fields of `field` in the shape of its columnar type, with their ids and the
// initial defaults of struct fields. Errors name the fields down to the one whose default is
// not read.
Res<std::vector<lake::LakeField>> nested_fields(const IcebergField& field, int depth) {
  std::vector<lake::LakeField> out;
  if (!field.type || depth > 64) return out;
  auto one = [&](const IcebergField& child) -> Res<lake::LakeField> {
    const auto context = [&] { return "field '" + child.name + "'"; };
    lake::LakeField f{.field_id = child.id};
    auto children = nested_fields(child, depth + 1);
    if (!children) return children.error().with_context(context());
    f.children = std::move(*children);
    if (field.type->id == columnar::TypeId::Struct) {
      auto cell = initial_value(child, f.children);
      if (!cell) return cell.error().with_context(context());
      f.missing_value = *std::move(cell);
    }
    return f;
  };
  switch (field.type->id) {
    case columnar::TypeId::Struct:
    case columnar::TypeId::List:
    case columnar::TypeId::LargeList:
      for (const IcebergField& child : field.children) {
        auto f = one(child);
        if (!f) return f.error();
        out.push_back(std::move(*f));
      }
      break;
    case columnar::TypeId::Map: {
      lake::LakeField entries;
      for (const IcebergField& child : field.children) {
        auto f = one(child);
        if (!f) return f.error();
        entries.children.push_back(std::move(*f));
      }
      out.push_back(std::move(entries));
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace

Res<lake::LakePlan> to_lake_plan(const IcebergPlan& plan, const lake::FileFilter& keep) {
  lake::LakePlan out;
  out.table = plan.root;
  // Files with field ids are matched by them; files without take theirs from the name mapping.
  out.match = lake::ColumnMatch::ById;
  out.ids_by_name = named_ids(plan.name_mapping);
  for (const IcebergField& f : plan.schema.fields) {
    const auto context = [&] {
      return "Iceberg table '" + plan.root + "': column '" + f.name + "'";
    };
    lake::LakeColumn c{.name = f.name,
                       .type = f.type,
                       .nullable = !f.required,
                       .physical_name = f.name,
                       .field_id = f.id};
    auto fields = nested_fields(f, 0);
    if (!fields) return fields.error().with_context(context());
    auto cell = initial_value(f, *fields);
    if (!cell) return cell.error().with_context(context());
    c.missing_value = *std::move(cell);
    c.fields = std::move(*fields);
    out.columns.push_back(std::move(c));
  }

  std::set<std::string> live;
  uint64_t deleted = 0;
  for (const PlanFile& f : plan.files) {
    if (keep && !keep(out.columns, iceberg_file_stats(plan, f, out.columns))) {
      // Left out before its equality deletes are matched: the file is never opened.
      live.insert(std::filesystem::path(f.path).lexically_normal().string());
      ++out.pruned.files_skipped;
      out.pruned.bytes_skipped += static_cast<uint64_t>(std::max<int64_t>(0, f.file_size));
      continue;
    }
    auto equality = equality_deleted_positions(plan, f);
    if (!equality) return equality.error();
    lake::LakeFile file{.path = f.path, .size = static_cast<uint64_t>(f.file_size)};
    // Deletes were bounded by the manifest's count; the footer must agree with it.
    if (f.record_count >= 0) file.record_count = static_cast<uint64_t>(f.record_count);
    std::vector<int64_t> rows;
    std::merge(f.deleted_positions.begin(), f.deleted_positions.end(), equality->begin(),
               equality->end(), std::back_inserter(rows));
    file.deleted_rows.assign(rows.begin(), rows.end());
    deleted += file.deleted_rows.size();
    live.insert(std::filesystem::path(f.path).lexically_normal().string());
    out.files.push_back(std::move(file));
  }

  lake::LakeFacts& facts = out.facts;
  facts.format = "Iceberg";
  facts.version =
      plan.snapshot_id ? "snapshot " + std::to_string(*plan.snapshot_id) : "no snapshot";
  facts.deleted_rows = deleted;
  facts.lines = {
      {"Format version", std::to_string(plan.format_version)},
      {"Snapshot", plan.snapshot_id ? std::to_string(*plan.snapshot_id) : "none"},
      {"Sequence number", std::to_string(plan.sequence_number)},
      {"Metadata file", plan.metadata_file},
      {"Manifests", std::to_string(plan.manifests)},
      {"Position delete files", std::to_string(plan.position_delete_files)},
      {"Equality delete files", std::to_string(plan.equality_delete_files)},
      {"Deletion vectors", std::to_string(plan.deletion_vectors)},
  };
  std::vector<std::string> partitioned_by;
  if (!plan.partitioning.unpartitioned()) {
    std::string fields;
    for (const PartitionField& p : plan.partitioning.fields) {
      const IcebergField* source = plan.schema.find(p.source_id);
      if (!fields.empty()) fields += ", ";
      fields += p.transform + "(" + (source ? source->name : std::to_string(p.source_id)) + ")";
      partitioned_by.push_back(p.transform + "(" +
                               (source ? source->name : std::to_string(p.source_id)) + ")");
    }
    facts.lines.emplace_back("Partitioned by", fields);
  }
  using Value = decltype(lake::LakeFact::value);
  const auto count = [](auto n) { return Value(static_cast<int64_t>(n)); };
  facts.json = {
      {"format_version", count(plan.format_version)},
      {"snapshot_id", plan.snapshot_id ? Value(*plan.snapshot_id) : Value()},
      {"sequence_number", count(plan.sequence_number)},
      {"metadata_file", plan.metadata_file},
      {"manifests", count(plan.manifests)},
      {"position_delete_files", count(plan.position_delete_files)},
      {"equality_delete_files", count(plan.equality_delete_files)},
      {"deletion_vectors", count(plan.deletion_vectors)},
      {"partitioned_by", std::move(partitioned_by)},
  };
  // The snapshot's delete files are on disk too; they are the table's, not stale data.
  for (const std::string& d : plan.delete_files)
    live.insert(std::filesystem::path(d).lexically_normal().string());
  std::vector<std::string> stale = files_on_disk_not_in(plan, live);
  facts.stale_files = std::move(stale);
  return out;
}

}  // namespace platform::iceberg
