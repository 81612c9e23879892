/*
 * Lists the versions of a lake table by first detecting its format from the path, then handing
 * over to that format's reader. Delta history comes ready-made from the log reader. Iceberg
 * history is built here from the snapshots in one metadata file: locate it, read it under a size
 * limit, parse it, then convert, sort and trim. A failure at any step returns at once as an error.
 */
#include "platform/columnar/lake/history.hpp"

#include <algorithm>

#include "platform/columnar/lake/delta/delta_log.hpp"
#include "platform/columnar/lake/detect.hpp"
#include "platform/columnar/lake/iceberg/table_metadata.hpp"
#include "platform/remote/locator.hpp"

namespace platform::lake {

namespace {

// The metadata file itself is bounded like any file of the table's metadata.
constexpr uint64_t kMaxMetadataBytes = uint64_t{256} << 20;

Res<std::vector<TableVersion>> iceberg_history(const std::string& path) {
  auto where = iceberg::locate_metadata(path);
  if (!where) return where.error();
  auto text = remote::read_location(where->metadata_file, kMaxMetadataBytes);
  if (!text) return text.error().with_context(where->metadata_file);
  auto metadata = iceberg::parse_table_metadata(*text);
  if (!metadata) return metadata.error().with_context(where->metadata_file);
  std::vector<TableVersion> out;
  for (const iceberg::Snapshot& s : metadata->snapshots) {
    TableVersion v;
    v.version = s.snapshot_id;
    v.parent = s.parent_id;
    v.timestamp_ms = s.timestamp_ms;
    v.operation = s.operation;
    v.current = metadata->current_snapshot_id == s.snapshot_id;
    out.push_back(std::move(v));
  }
  // Snapshots with equal timestamps keep their order from the metadata file.
  std::stable_sort(out.begin(), out.end(), [](const TableVersion& a, const TableVersion& b) {
    return a.timestamp_ms < b.timestamp_ms;
  });
  // Trimming relies on the sort above: the oldest entries are now at the front, so erasing there
  // keeps the latest ones.
  if (out.size() > kMaxHistoryVersions)
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kMaxHistoryVersions));
  return out;
}

}  // namespace

Res<TableHistory> read_table_history(const std::string& path) {
  switch (detect_lake_format(path)) {
    case LakeFormat::Delta: {
      auto versions = delta::read_delta_history(path);
      if (!versions) return versions.error();
      return TableHistory{"Delta Lake", *std::move(versions)};
    }
    case LakeFormat::Iceberg: {
      auto versions = iceberg_history(path);
      // The inner error may name only the metadata file, so the table's path is added.
      if (!versions) return versions.error().with_context("Iceberg table '" + path + "'");
      return TableHistory{"Iceberg", *std::move(versions)};
    }
    case LakeFormat::None:
      break;
  }
  return Error::not_found("'" + path +
                          "' is not a Delta Lake or Iceberg table (a folder holding _delta_log/ "
                          "or metadata/*.metadata.json)");
}

}  // namespace platform::lake
