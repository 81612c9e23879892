// Snapshot planning: manifests to live files, delete files to the data files they apply to;
// see table_plan.hpp.
#include "platform/columnar/lake/iceberg/table_plan.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <unordered_map>

#include "platform/columnar/lake/iceberg/deletion_vector.hpp"
#include "platform/columnar/lake/time_text.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/io/file.hpp"
#include "platform/remote/table_path.hpp"

namespace platform::iceberg {
namespace {

using columnar::TypeId;

constexpr int32_t kDeleteFilePathId = 2147483546;  // reserved field ids of position delete files
constexpr int32_t kDeletePosId = 2147483545;
// Applies to what read_whole loads: the metadata file, the manifest list and the manifests. Delete
// and data files go through open_parquet and are not held to it. The size is compared before the
// buffer is allocated, so an oversized file costs no memory; one of exactly 1 GiB still passes.
constexpr uint64_t kMaxManifestBytes = uint64_t{1} << 30;

Res<std::vector<uint8_t>> read_whole(const std::string& path) {
  auto file = remote::open_table_file(path);
  if (!file) return file.error().with_context(path);
  if ((*file)->size() > kMaxManifestBytes) return Error::corruption(path + ": larger than 1 GiB");
  std::vector<uint8_t> bytes((*file)->size());
  if (auto s = (*file)->read_at(0, bytes); !s) return s.error().with_context(path);
  return bytes;
}

Res<std::string> read_text(const std::string& path) {
  auto bytes = read_whole(path);
  if (!bytes) return bytes.error();
  return std::string(bytes->begin(), bytes->end());
}

// End (exclusive) of the subtree of schema element `i`, or nullopt when the list is malformed.
std::optional<size_t> subtree_end(const std::vector<parquet::SchemaElement>& s, size_t i,
                                  int depth) {
  // The list is a depth-first flattening in which each element is followed by its children, so an
  // element's end is known only after walking all its descendants. For root(2), a(0), b(2), x(0),
  // y(0), the subtree at index 2 ends at 5. The depth limit bounds the recursion, and the index
  // check stops a child count that promises more elements than the list holds.
  if (depth > 128 || i >= s.size()) return std::nullopt;
  size_t j = i + 1;
  for (int32_t c = 0; c < s[i].num_children; ++c) {
    auto e = subtree_end(s, j, depth + 1);
    if (!e) return std::nullopt;
    j = *e;
  }
  return j;
}

// Looks only at the entries given, not at their nested `fields`, which is enough for top-level
// columns. The first entry listing the name decides, even if that entry has no id.
std::optional<int32_t> mapped_id(const std::vector<NameMapping>& mapping, const std::string& name) {
  for (const NameMapping& m : mapping)
    if (std::find(m.names.begin(), m.names.end(), name) != m.names.end()) return m.field_id;
  return std::nullopt;
}

// Null equals only null. Integers are compared by value before the types are, so the same number
// stored as an Avro int in one manifest and a long in another still matches; other values must
// have the same type.
bool same_value(const avro::AvroValue& a, const avro::AvroValue& b) {
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.as_int() && b.as_int()) return *a.as_int() == *b.as_int();
  if (a.type != b.type) return false;
  return a.boolean == b.boolean && a.real == b.real && a.text == b.text;
}

// Partition values are compared by position, which means something only when both files were
// written under the same spec; hence the spec id is checked first. The size check keeps the index
// valid for both lists.
bool same_partition(const PlanFile& data, const DataFile& del) {
  if (data.spec_id != del.spec_id || data.partition.size() != del.partition.size()) return false;
  for (size_t i = 0; i < data.partition.size(); ++i)
    if (!same_value(data.partition[i].value, del.partition[i].value)) return false;
  return true;
}

// Top-level column indices of `ids` in a Parquet file, in the order of `ids`.
Res<std::vector<int>> columns_for(const parquet::ParquetReader& reader,
                                  const std::vector<int32_t>& ids,
                                  const std::vector<NameMapping>& mapping,
                                  const std::string& path) {
  // The place of an id in this list is the column index itself. With field ids 1, none, 3 and
  // `ids` of 3, 1 the answer is 2, 0. A column without an id matches nothing, because the value
  // searched for always holds one.
  auto field_ids = top_level_field_ids(reader.metadata(), mapping);
  std::vector<int> out;
  for (int32_t id : ids) {
    auto it = std::find(field_ids.begin(), field_ids.end(), std::optional<int32_t>(id));
    if (it == field_ids.end())
      return Error::not_supported(path + ": no top-level column with field id " +
                                  std::to_string(id) +
                                  " (equality deletes on nested or missing columns are not read)");
    out.push_back(static_cast<int>(it - field_ids.begin()));
  }
  return out;
}

Res<std::unique_ptr<parquet::ParquetReader>> open_parquet(const std::string& path) {
  auto file = remote::open_table_file(path);
  if (!file) return file.error().with_context(path);
  auto reader = parquet::ParquetReader::open(*file);
  if (!reader) return reader.error().with_context(path);
  return std::move(*reader);
}

// Reads top-level `columns` (ascending; empty: all) of a Parquet file batch by batch.
Status read_batches(const parquet::ParquetReader& reader, const std::string& path,
                    const std::vector<int>& columns,
                    const std::function<Status(const columnar::RecordBatch&)>& on_batch) {
  parquet::BatchReaderOptions options;
  options.batch_size = 8192;
  options.columns = columns;
  auto batches = reader.batch_reader(options);
  if (!batches) return batches.error().with_context(path);
  while (true) {
    auto batch = (*batches)->next();
    if (!batch) return batch.error().with_context(path);
    // A null batch marks the end of the file. Errors from `on_batch` are passed on as they are, so
    // a callback has to put the file path in its own messages.
    if (!*batch) return {};
    if (auto s = on_batch(**batch); !s) return s;
  }
}

// Where the batch reader puts each of `wanted` (it yields the chosen columns in file order):
// `sorted_unique` receives the columns to ask for.
std::vector<int> batch_positions(const std::vector<int>& wanted, std::vector<int>& sorted_unique) {
  // Duplicates are dropped from the request but kept in the answer, which stays parallel to
  // `wanted`. For wanted 5, 2, 5 the reader is asked for 2, 5 and the positions are 1, 0, 1.
  sorted_unique = wanted;
  std::sort(sorted_unique.begin(), sorted_unique.end());
  sorted_unique.erase(std::unique(sorted_unique.begin(), sorted_unique.end()), sorted_unique.end());
  std::vector<int> out;
  for (int c : wanted)
    out.push_back(static_cast<int>(std::lower_bound(sorted_unique.begin(), sorted_unique.end(), c) -
                                   sorted_unique.begin()));
  return out;
}

// Loads a whole equality delete file into a set of encoded row keys. The key columns follow the
// order of `equality_ids`, which is kept in `field_ids`, so that equality_deleted_positions can
// build data row keys with the same layout; a different order there would make equal rows miss
// each other.
Res<std::shared_ptr<EqualityDeleteSet>> read_equality_deletes(
    const DataFile& del, const std::string& path, int64_t sequence,
    const std::vector<NameMapping>& mapping) {
  if (del.format != "PARQUET")
    return Error::not_supported(path + ": " + del.format + " delete files are not read");
  auto set = std::make_shared<EqualityDeleteSet>();
  set->path = path;
  set->field_ids = del.equality_ids;
  set->sequence_number = sequence;
  // The equality columns are the file's columns of those ids; read only them.
  auto reader = open_parquet(path);
  if (!reader) return reader.error();
  auto columns = columns_for(**reader, del.equality_ids, mapping, path);
  if (!columns) return columns.error();
  std::vector<int> sorted;
  std::vector<int> positions = batch_positions(*columns, sorted);
  std::string key;
  Status s = read_batches(**reader, path, sorted, [&](const columnar::RecordBatch& b) -> Status {
    for (int64_t r = 0; r < b.num_rows; ++r) {
      key.clear();
      if (auto k = append_row_key(b, positions, r, key); !k) return k.error().with_context(path);
      set->keys.insert(key);
      // Counts rows read, not distinct keys: a file holding 7, 7 and null gives 3 rows but 2 keys.
      ++set->rows;
    }
    return {};
  });
  if (!s) return s.error();
  return set;
}

}  // namespace

// Gives one entry per top-level column, in file order. Element 0 is the root, so columns start at
// 1, and subtree_end jumps over the children of nested ones. A malformed tree ends the walk early,
// so the result can be shorter than the root's child count and callers must check their index
// against its size.
std::vector<std::optional<int32_t>> top_level_field_ids(const parquet::FileMetaData& metadata,
                                                        const std::vector<NameMapping>& mapping) {
  std::vector<std::optional<int32_t>> out;
  const auto& s = metadata.schema;
  if (s.empty()) return out;
  // The mapping is for files written without ids: in a file with any, a field without one has
  // none.
  const bool stored = std::any_of(s.begin() + 1, s.end(), [](const parquet::SchemaElement& e) {
    return e.field_id.has_value();
  });
  size_t i = 1;
  for (int32_t c = 0; c < s[0].num_children && i < s.size(); ++c) {
    const parquet::SchemaElement& e = s[i];
    out.push_back(stored ? e.field_id : mapped_id(mapping, e.name));
    auto end = subtree_end(s, i, 0);
    if (!end) break;
    i = *end;
  }
  return out;
}

// Appends to `key` without clearing it, so the caller clears it between rows; after an error the
// key may be half built. Each column adds a marker byte, 0 for null or 1 followed by the value,
// which keeps null distinct from zero and lets a null in a delete row match a null in the data.
// The encoding is used for in-memory comparison only, since numbers are copied in the machine's
// byte order.
Status append_row_key(const columnar::RecordBatch& batch, std::span<const int> columns, int64_t row,
                      std::string& key) {
  for (int c : columns) {
    if (c < 0 || static_cast<size_t>(c) >= batch.columns.size() ||
        !batch.columns[static_cast<size_t>(c)])
      return Error::invalid_argument("equality key: column out of range");
    const columnar::Array& a = *batch.columns[static_cast<size_t>(c)];
    if (row < 0 || row >= a.length)
      return Error::invalid_argument("equality key: row out of range");
    if (a.is_null(row)) {
      key.push_back('\0');
      continue;
    }
    key.push_back('\1');
    auto put = [&](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
    // Integers are widened to 8 bytes and floats to double, so a delete file and a data file that
    // store a column in different widths still give the same key. An Int8 7 and an Int32 7 both
    // become the marker and the same 8 bytes. Changing one of these cases alone would break such
    // matches.
    int64_t i = 0;
    double d = 0;
    switch (a.type->id) {
      case TypeId::Boolean:
        key.push_back(static_cast<char>(a.value<uint8_t>(row)));
        break;
      case TypeId::Int8:
        i = a.value<int8_t>(row);
        put(&i, 8);
        break;
      case TypeId::Int16:
        i = a.value<int16_t>(row);
        put(&i, 8);
        break;
      case TypeId::Int32:
      case TypeId::Date32:
      case TypeId::Time32:
        i = a.value<int32_t>(row);
        put(&i, 8);
        break;
      case TypeId::UInt8:
        i = a.value<uint8_t>(row);
        put(&i, 8);
        break;
      case TypeId::UInt16:
        i = a.value<uint16_t>(row);
        put(&i, 8);
        break;
      case TypeId::UInt32:
        i = a.value<uint32_t>(row);
        put(&i, 8);
        break;
      case TypeId::Float32:
        d = a.value<float>(row);
        put(&d, 8);
        break;
      case TypeId::Float64:
        d = a.value<double>(row);
        put(&d, 8);
        break;
      case TypeId::Utf8:
      case TypeId::LargeUtf8:
      case TypeId::Binary:
      case TypeId::LargeBinary: {
        std::string_view v = a.bytes(row);
        // The length prefix keeps neighbouring columns apart: without it the values "ab", "c" and
        // "a", "bc" could not be told apart by their text alone.
        uint64_t n = v.size();
        put(&n, 8);
        key.append(v);
        break;
      }
      default: {
        // The remaining types are copied as raw fixed-width bytes, which works only where a value
        // has one flat slot per row. Nested and int96 columns are refused before the width is used
        // to compute an offset.
        if (columnar::is_nested(a.type->id) || a.type->int96)
          return Error::not_supported("equality deletes on " + a.type->to_string() +
                                      " columns are not read");
        int32_t width = columnar::fixed_width(*a.type);
        if (width <= 0)
          return Error::not_supported("equality deletes on " + a.type->to_string() +
                                      " columns are not read");
        put(a.values.data() + static_cast<size_t>(row) * static_cast<size_t>(width),
            static_cast<size_t>(width));
      }
    }
  }
  return {};
}

// Works in stages that depend on each other: choose the snapshot and schema, list and filter the
// manifests, gather live data files and deletes, and only then attach the deletes. Equality delete
// files are loaded here but not matched against data rows; that is left to
// equality_deleted_positions.
Res<IcebergPlan> plan_iceberg_table(const std::string& path, const IcebergOpenOptions& options) {
  auto where = locate_metadata(path);
  if (!where) return where.error();
  auto text = read_text(where->metadata_file);
  if (!text) return text.error();
  auto metadata = parse_table_metadata(*text);
  if (!metadata) return metadata.error().with_context(where->metadata_file);
  const TableMetadata& m = *metadata;

  IcebergPlan plan;
  plan.root = where->root;
  plan.metadata_file = where->metadata_file;
  plan.format_version = m.format_version;
  plan.location = m.location;
  plan.name_mapping = m.name_mapping;
  if (const Partitioning* partitioning = m.partitioning(m.default_spec_id))
    plan.partitioning = *partitioning;
  plan.partitionings = m.partitionings;

  const Snapshot* snapshot = nullptr;
  // A snapshot id takes precedence over a timestamp when both are given, and the table's current
  // snapshot is used when neither is.
  if (options.snapshot_id) {
    snapshot = m.snapshot(*options.snapshot_id);
    if (snapshot == nullptr)
      return Error::not_found(where->metadata_file + ": no snapshot " +
                              std::to_string(*options.snapshot_id));
  } else if (options.timestamp_ms) {
    // Picks the latest snapshot not after the requested time without relying on list order; on
    // equal timestamps the later entry wins. With snapshots at 100, 200 and 200, a request for 250
    // takes the third, while a request for 50 finds none and the error names the one at 100.
    for (const Snapshot& s : m.snapshots)
      if (s.timestamp_ms <= *options.timestamp_ms &&
          (snapshot == nullptr || s.timestamp_ms >= snapshot->timestamp_ms))
        snapshot = &s;
    if (snapshot == nullptr) {
      const Snapshot* first = nullptr;
      for (const Snapshot& s : m.snapshots)
        if (first == nullptr || s.timestamp_ms < first->timestamp_ms) first = &s;
      return Error::not_found(where->metadata_file + ": no snapshot at or before " +
                              lake::utc_time_text(*options.timestamp_ms) +
                              (first ? " (the first, snapshot " +
                                           std::to_string(first->snapshot_id) + ", was at " +
                                           lake::utc_time_text(first->timestamp_ms) + ")"
                                     : std::string(" (the table has no snapshot)")));
    }
  } else if (m.current_snapshot_id) {
    snapshot = m.snapshot(*m.current_snapshot_id);
  }
  // Time travel shows the snapshot's own schema; the current snapshot the table's.
  int32_t schema_id = m.current_schema_id;
  if (snapshot != nullptr && (options.snapshot_id || options.timestamp_ms) && snapshot->schema_id &&
      m.schema(*snapshot->schema_id) != nullptr)
    schema_id = *snapshot->schema_id;
  plan.schema = *m.schema(schema_id);
  if (snapshot == nullptr) return plan;  // a table without snapshots has no rows
  plan.snapshot_id = snapshot->snapshot_id;
  plan.sequence_number = snapshot->sequence_number;
  plan.timestamp_ms = snapshot->timestamp_ms;

  // Every path the metadata, the manifest list and the manifests name; refused, saying what
  // named it, when it lies outside the table.
  auto resolve = [&](const std::string& recorded, const std::string& named_by) {
    auto path = resolve_table_path(recorded, m.location, plan.root);
    if (!path) return Res<std::string>(path.error().with_context(named_by));
    return path;
  };

  std::vector<ManifestFile> manifests;
  if (!snapshot->manifest_list.empty()) {
    auto list_path = resolve(snapshot->manifest_list, "the snapshot's manifest list");
    if (!list_path) return list_path.error();
    auto bytes = read_whole(*list_path);
    if (!bytes) return bytes.error();
    auto list = read_manifest_list(*bytes, snapshot->sequence_number);
    if (!list) return list.error().with_context(*list_path);
    manifests = std::move(*list);
  } else {
    for (const std::string& p : snapshot->manifests)
      manifests.push_back(ManifestFile{.path = p, .added_snapshot_id = snapshot->snapshot_id});
  }
  // Counted before filtering, so it includes the skipped ones: 10 listed manifests of which 4 are
  // skipped give 10 here and 4 in `manifests_skipped`.
  plan.manifests = static_cast<int64_t>(manifests.size());
  if (options.keep_manifest) {
    // Delete manifests are always read: their deletes may apply to any kept file.
    std::vector<ManifestFile> kept;
    for (ManifestFile& manifest : manifests) {
      // The callback is asked about data manifests only. It sees a plan whose schema,
      // partitionings and snapshot fields are already set but whose file list is still empty.
      if (manifest.content == ManifestContent::Data && !options.keep_manifest(plan, manifest))
        ++plan.manifests_skipped;
      else
        kept.push_back(std::move(manifest));
    }
    manifests = std::move(kept);
  }

  // Deletes are set aside until every manifest has been read, because a delete may come up before
  // the data file it applies to.
  struct Delete {
    DataFile file;
    std::string path;
    int64_t sequence = 0;
  };
  std::vector<Delete> deletes;
  // Manifests are fetched and decoded a window at a time, in parallel (on object storage each
  // is a round trip), and their entries taken in manifest order.
  constexpr size_t kWindow = 64;
  std::vector<std::optional<Res<std::vector<ManifestEntry>>>> decoded;
  for (size_t at = 0; at < manifests.size(); ++at) {
    // With 150 manifests, windows are loaded at 0, 64 and 128, holding 64, 64 and 22 results. The
    // assign drops the previous window's results, so at most one window of decoded entries is held
    // at a time.
    if (at % kWindow == 0) {
      const size_t count = std::min(kWindow, manifests.size() - at);
      decoded.assign(count, std::nullopt);
      auto load = [&](const ManifestFile& manifest) -> Res<std::vector<ManifestEntry>> {
        auto manifest_path = resolve(manifest.path, "a manifest in the manifest list");
        if (!manifest_path) return manifest_path.error();
        auto bytes = read_whole(*manifest_path);
        if (!bytes) return bytes.error();
        return read_manifest(*bytes, manifest, m.format_version);
      };
      // Each task writes only its own slot, so no lock is needed, and `load` only reads shared
      // state. Running out of memory is stored as that manifest's error; left to escape, the
      // exception would cancel the other tasks and leave the function through parallel_for.
      tbb::parallel_for(size_t{0}, count, [&](size_t i) {
        try {
          decoded[i].emplace(load(manifests[at + i]));
        } catch (const std::bad_alloc&) {
          decoded[i].emplace(Error::io("out of memory reading " + manifests[at + i].path));
        }
      });
      // Large manifests decoded together may outgrow the budget all decoders share; the others
      // have let go of their values by now, so decoded alone each meets only its own file's.
      for (size_t i = 0; i < count; ++i)
        if (!*decoded[i] && avro::is_process_budget_error(decoded[i]->error()))
          decoded[i].emplace(load(manifests[at + i]));
    }
    auto& entries = *decoded[at % kWindow];
    if (!entries) return entries.error();
    for (ManifestEntry& e : *entries) {
      // Such entries record files that are no longer live. They are skipped before their path is
      // resolved, so an old path outside the table cannot fail the plan.
      if (e.status == EntryStatus::Deleted) continue;
      auto file_path = resolve(e.file.path, "manifest " + manifests[at].path);
      if (!file_path) return file_path.error();
      if (e.file.content == FileContent::Data) {
        if (e.file.format != "PARQUET")
          return Error::not_supported(*file_path + ": " + e.file.format +
                                      " data files are not read");
        plan.files.push_back(PlanFile{.path = *file_path,
                                      .file_size = e.file.file_size,
                                      .record_count = e.file.record_count,
                                      .spec_id = e.file.spec_id,
                                      .partition = std::move(e.file.partition),
                                      .sequence_number = e.sequence_number,
                                      .metrics = options.metrics ? std::move(e.file.metrics)
                                                                 : std::vector<ColumnMetrics>{}});
      } else {
        // Added once per manifest entry without removing repeats, so a Puffin file holding the
        // vectors of three data files is listed three times.
        plan.delete_files.push_back(*file_path);
        deletes.push_back({std::move(e.file), *file_path, e.sequence_number});
      }
    }
  }

  // Keys are resolved paths, so a path named by a delete must go through `resolve` before it is
  // looked up. The values are indices into `plan.files`, which must not be reordered or shrunk
  // while the deletes are being attached.
  std::unordered_map<std::string, size_t> by_path;
  for (size_t i = 0; i < plan.files.size(); ++i) by_path.emplace(plan.files[i].path, i);
  auto add_position = [](PlanFile& f, int64_t p) -> Status {
    // For a file of 100 rows, 99 is the last position accepted. The bound keeps the number of
    // distinct deleted positions from exceeding the record count, which count_live_rows subtracts
    // from.
    if (p < 0 || p >= f.record_count)
      return Error::corruption(f.path + ": a delete names row " + std::to_string(p) +
                               " of a file of " + std::to_string(f.record_count) + " rows");
    f.deleted_positions.push_back(p);
    return {};
  };

  for (const Delete& d : deletes) {
    if (d.file.content == FileContent::PositionDeletes && d.file.format == "PUFFIN") {
      ++plan.deletion_vectors;
      if (!d.file.referenced_data_file || !d.file.content_offset || !d.file.content_size)
        return Error::corruption(d.path +
                                 ": a deletion vector lacks its data file, offset or size");
      auto target = resolve(*d.file.referenced_data_file, d.path + ": its data file");
      if (!target) return target.error();
      auto it = by_path.find(*target);
      // A vector applies to a data file of the same or a lower sequence number: one with sequence
      // 5 affects files at 5 but not at 6. A target that is absent from the plan, for instance
      // because its manifest was skipped, is passed over without opening the Puffin file.
      if (it == by_path.end() || plan.files[it->second].sequence_number > d.sequence) continue;
      auto file = remote::open_table_file(d.path);
      if (!file) return file.error().with_context(d.path);
      auto positions = read_deletion_vector(**file, *d.file.content_offset, *d.file.content_size,
                                            plan.files[it->second].record_count);
      if (!positions) return positions.error();
      for (int64_t p : *positions)
        if (auto s = add_position(plan.files[it->second], p); !s) return s.error();
    } else if (d.file.content == FileContent::PositionDeletes) {
      ++plan.position_delete_files;
      if (d.file.format != "PARQUET")
        return Error::not_supported(d.path + ": " + d.file.format + " delete files are not read");
      auto reader = open_parquet(d.path);
      if (!reader) return reader.error();
      auto ids = top_level_field_ids((*reader)->metadata(), {});
      const auto& fields = (*reader)->schema()->fields;
      int path_at = -1, pos_at = -1;
      for (size_t i = 0; i < fields.size(); ++i) {
        // A column that carries a field id is judged by that id alone, whatever its name; the
        // names count only for columns without one. The size check is needed because the id list
        // may be shorter than the schema.
        bool by_id = i < ids.size() && ids[i];
        if (by_id ? *ids[i] == kDeleteFilePathId : fields[i].name == "file_path")
          path_at = static_cast<int>(i);
        if (by_id ? *ids[i] == kDeletePosId : fields[i].name == "pos") pos_at = static_cast<int>(i);
      }
      if (path_at < 0 || pos_at < 0)
        return Error::corruption(d.path +
                                 ": a position delete file without file_path and pos columns");
      // Checked before reading because the loop below takes the columns as string bytes and 64-bit
      // integers without looking at their types again.
      if (fields[static_cast<size_t>(path_at)].type->id != TypeId::Utf8 ||
          fields[static_cast<size_t>(pos_at)].type->id != TypeId::Int64)
        return Error::corruption(d.path + ": file_path or pos has the wrong type");
      std::vector<int> sorted;
      std::vector<int> at = batch_positions({path_at, pos_at}, sorted);
      // Remembers the outcome for the last path, since a run of rows naming one data file would
      // otherwise resolve it each time: rows a, a, a, b need two lookups. The path is copied
      // because `raw` points into a batch that is gone when the next one arrives, and a run may
      // cross batches. `first` forces a lookup on the very first row.
      std::string last_raw;
      size_t last_index = SIZE_MAX;
      bool first = true;
      Status s =
          read_batches(**reader, d.path, sorted, [&](const columnar::RecordBatch& b) -> Status {
            const columnar::Array& paths = *b.columns[static_cast<size_t>(at[0])];
            const columnar::Array& pos = *b.columns[static_cast<size_t>(at[1])];
            for (int64_t r = 0; r < b.num_rows; ++r) {
              if (paths.is_null(r) || pos.is_null(r))
                return Error::corruption(d.path + ": a null file_path or pos");
              std::string_view raw = paths.bytes(r);
              if (first || raw != last_raw) {
                first = false;
                last_raw = raw;
                auto target = resolve(last_raw, d.path + ": a file_path");
                if (!target) return target.error();
                auto it = by_path.find(*target);
                last_index =
                    it == by_path.end() || plan.files[it->second].sequence_number > d.sequence
                        ? SIZE_MAX
                        : it->second;
              }
              // SIZE_MAX stands for a path that is not in the plan or whose data file is newer
              // than this delete; its rows are ignored.
              if (last_index == SIZE_MAX) continue;
              if (auto st = add_position(plan.files[last_index], pos.value<int64_t>(r)); !st)
                return st;
            }
            return {};
          });
      if (!s) return s.error();
    } else {
      ++plan.equality_delete_files;
      const Partitioning* partitioning = m.partitioning(d.file.spec_id);
      // Deletes written under an unpartitioned spec apply to older files of every partition;
      // others reach only files of the same spec and partition values.
      bool global = partitioning == nullptr || partitioning->unpartitioned();
      std::vector<size_t> targets;
      for (size_t i = 0; i < plan.files.size(); ++i) {
        const PlanFile& f = plan.files[i];
        // Strictly lower, unlike position deletes: a commit that deletes a key and writes it again
        // gives both files the same sequence number, and the new row must survive. A delete at 7
        // affects data at 6, not at 7.
        if (f.sequence_number < d.sequence && (global || same_partition(f, d.file)))
          targets.push_back(i);
      }
      // With nothing to apply to, the delete file is not opened, so it adds to
      // `equality_delete_files` but not to `equality_delete_rows`.
      if (targets.empty()) continue;
      auto set = read_equality_deletes(d.file, d.path, d.sequence, m.name_mapping);
      if (!set) return set.error();
      plan.equality_delete_rows += (*set)->rows;
      // One loaded set is shared by all its target files, so its keys are held in memory once, and
      // as const because the files must not alter it for each other.
      std::shared_ptr<const EqualityDeleteSet> shared = std::move(*set);
      for (size_t i : targets) plan.files[i].equality_deletes.push_back(shared);
    }
  }
  for (PlanFile& f : plan.files) {
    // Several delete files may name the same row, so 5, 2, 5 becomes 2, 5 and counts as two. The
    // sorted order is also what the binary search in equality_deleted_positions needs.
    std::sort(f.deleted_positions.begin(), f.deleted_positions.end());
    f.deleted_positions.erase(std::unique(f.deleted_positions.begin(), f.deleted_positions.end()),
                              f.deleted_positions.end());
    plan.deleted_positions += static_cast<int64_t>(f.deleted_positions.size());
  }
  return plan;
}

// Returns, in ascending order, the rows removed by equality deletes alone. It reads the needed
// columns of the whole data file, encodes each row once per set and looks the key up in that set.
// A file without equality deletes is not opened at all.
Res<std::vector<int64_t>> equality_deleted_positions(const IcebergPlan& plan,
                                                     const PlanFile& file) {
  std::vector<int64_t> out;
  if (file.equality_deletes.empty()) return out;
  // The columns every applying set needs, read once.
  auto reader = open_parquet(file.path);
  if (!reader) return reader.error();
  std::vector<std::vector<int>> set_columns;
  std::vector<int> wanted;
  for (const auto& set : file.equality_deletes) {
    auto c = columns_for(**reader, set->field_ids, plan.name_mapping, file.path);
    if (!c) return c.error();
    wanted.insert(wanted.end(), c->begin(), c->end());
    set_columns.push_back(std::move(*c));
  }
  std::vector<int> sorted;
  // The columns of all sets are laid end to end here. Sets needing columns 0, 2 and 2 give wanted
  // 0, 2, 2, a request for 0, 2 and positions 0, 1, 1; the loop then slices these into runs of two
  // and one by the sizes in `set_columns`.
  std::vector<int> at = batch_positions(wanted, sorted);
  // Counts across batches, because deleted positions are relative to the whole file, while `r`
  // restarts with each batch.
  int64_t row = 0;
  std::string key;
  Status s =
      read_batches(**reader, file.path, sorted, [&](const columnar::RecordBatch& b) -> Status {
        for (int64_t r = 0; r < b.num_rows; ++r, ++row) {
          // Rows already removed by position are left out, so the two kinds of deletion never
          // overlap and their counts can be added.
          if (std::binary_search(file.deleted_positions.begin(), file.deleted_positions.end(), row))
            continue;
          size_t next = 0;
          for (size_t k = 0; k < file.equality_deletes.size(); ++k) {
            std::span<const int> cols(at.data() + next, set_columns[k].size());
            next += set_columns[k].size();
            key.clear();
            if (auto st = append_row_key(b, cols, r, key); !st)
              return st.error().with_context(file.path);
            if (file.equality_deletes[k]->keys.count(key)) {
              out.push_back(row);
              // One matching set is enough; going on could list the same row twice.
              break;
            }
          }
        }
        return {};
      });
  if (!s) return s.error();
  // Positions and live counts rest on the manifest's record count, so a file holding a different
  // number of rows is reported as corrupt.
  if (row != file.record_count)
    return Error::corruption(file.path + ": holds " + std::to_string(row) +
                             " rows, the manifest says " + std::to_string(file.record_count));
  return out;
}

// The subtraction is exact because the two groups of removed rows are distinct: 100 records with 3
// deleted positions and 2 equality matches leave 95. It costs a read of the key columns when the
// file has equality deletes, and otherwise uses only the plan.
Res<int64_t> count_live_rows(const IcebergPlan& plan, const PlanFile& file) {
  auto removed = equality_deleted_positions(plan, file);
  if (!removed) return removed.error();
  return file.record_count - static_cast<int64_t>(file.deleted_positions.size()) -
         static_cast<int64_t>(removed->size());
}

}  // namespace platform::iceberg
