// An Iceberg read plan as the common lake layer's plan; see lake_plan_conversion.hpp.
#include "platform/columnar/lake/iceberg/common/lake_plan_conversion.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/columnar/lake/iceberg/common/single_value.hpp"
#include "platform/remote/locator.hpp"

namespace platform::iceberg {
namespace {

const NameMapping* mapping_for(const std::vector<NameMapping>& mapping, int32_t id) {
  for (const NameMapping& m : mapping)
    if (m.field_id == id) return &m;
  return nullptr;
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

bool has_initial_default(const IcebergField& field) {
  if (field.initial_default) return true;
  for (const IcebergField& child : field.children)
    if (has_initial_default(child)) return true;
  return false;
}

}  // namespace

Res<lake::LakePlan> to_lake_plan(const IcebergPlan& plan) {
  lake::LakePlan out;
  out.table = plan.root;
  out.match = plan.name_mapping.empty() ? lake::ColumnMatch::ById : lake::ColumnMatch::ByName;
  for (const IcebergField& f : plan.schema.fields) {
    for (const IcebergField& child : f.children)
      if (has_initial_default(child))
        return Error::not_supported("Iceberg table '" + plan.root + "': column '" + f.name +
                                    "' has a nested field with an initial default, which is not "
                                    "read yet");
    lake::LakeColumn c{.name = f.name,
                       .type = f.type,
                       .nullable = !f.required,
                       .physical_name = f.name,
                       .field_id = f.id};
    if (f.initial_default) {
      auto cell = parse_single_value(f.type, *f.initial_default);
      if (!cell)
        return cell.error().with_context("Iceberg table '" + plan.root + "': column '" + f.name +
                                         "'");
      c.missing_value = *std::move(cell);
    }
    if (const NameMapping* m = mapping_for(plan.name_mapping, f.id); m && !m->names.empty())
      c.physical_name = m->names.front();
    out.columns.push_back(std::move(c));
  }

  std::set<std::string> live;
  uint64_t deleted = 0;
  for (const PlanFile& f : plan.files) {
    auto equality = equality_deleted_positions(plan, f);
    if (!equality) return equality.error();
    lake::LakeFile file{.path = f.path, .size = static_cast<uint64_t>(f.file_size)};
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
  if (!plan.partitioning.unpartitioned()) {
    std::string fields;
    for (const PartitionField& p : plan.partitioning.fields) {
      const IcebergField* source = plan.schema.find(p.source_id);
      if (!fields.empty()) fields += ", ";
      fields += p.transform + "(" + (source ? source->name : std::to_string(p.source_id)) + ")";
    }
    facts.lines.emplace_back("Partitioned by", fields);
  }
  // The snapshot's delete files are on disk too; they are the table's, not stale data.
  for (const std::string& d : plan.delete_files)
    live.insert(std::filesystem::path(d).lexically_normal().string());
  std::vector<std::string> stale = files_on_disk_not_in(plan, live);
  facts.stale_files = std::move(stale);
  return out;
}

}  // namespace platform::iceberg
