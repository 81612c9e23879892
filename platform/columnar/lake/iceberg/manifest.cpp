// Manifest lists and manifests; see manifest.hpp.
#include "platform/columnar/lake/iceberg/manifest.hpp"

#include <algorithm>

namespace platform::iceberg {
namespace {

using avro::AvroFile;
using avro::AvroType;
using avro::AvroValue;

// A field missing from the writer's schema and a value that as_int cannot give both come back as
// nullopt, so each caller decides whether absence means a default (value_or) or a corrupt file.
std::optional<int64_t> int_field(const AvroFile& f, const AvroValue& r, const char* name) {
  const AvroValue* v = f.schema.field(r, name);
  return v ? v->as_int() : std::nullopt;
}

// The pointer leads into the record held by the AvroFile, so callers copy the text before that
// file goes out of scope. Bytes pass as well as String because the summaries' bounds are binary
// values.
const std::string* string_field(const AvroFile& f, const AvroValue& r, const char* name) {
  const AvroValue* v = f.schema.field(r, name);
  return v && (v->type == AvroType::String || v->type == AvroType::Bytes) ? &v->text : nullptr;
}

// Finds the entry for `id` by binary search or inserts it in place, which keeps the vector ordered
// by field id without duplicates while several maps merge into it. The next insertion may move the
// elements, so the reference must be used at once.
ColumnMetrics& metrics_of(std::vector<ColumnMetrics>& all, int32_t id) {
  auto it = std::lower_bound(all.begin(), all.end(), id,
                             [](const ColumnMetrics& m, int32_t v) { return m.field_id < v; });
  // With ids 1 and 5 present, looking up 3 stops at 5 and inserts before it, giving 1, 3, 5.
  if (it == all.end() || it->field_id != id) it = all.insert(it, ColumnMetrics{.field_id = id});
  return *it;
}

// A map from field id to a value, which Avro stores as an array of key-value records. Entries
// of another shape are ignored: the metrics are only a hint.
template <typename Take>
void read_id_map(const AvroFile& f, const AvroValue& data_file, const char* name,
                 std::vector<ColumnMetrics>& all, Take take) {
  const AvroValue* map = f.schema.field(data_file, name);
  if (map == nullptr || map->type != AvroType::Array) return;
  for (const AvroValue& item : map->items) {
    if (item.type != AvroType::Record) continue;
    const AvroValue* key = f.schema.field(item, "key");
    const AvroValue* value = f.schema.field(item, "value");
    const auto id = key ? key->as_int() : std::nullopt;
    // The range is checked before the cast, so a key beyond 32 bits cannot wrap onto another
    // column's id. A null value is skipped before metrics_of runs, so it creates no entry.
    if (!id || *id < INT32_MIN || *id > INT32_MAX || value == nullptr || value->is_null()) continue;
    take(metrics_of(all, static_cast<int32_t>(*id)), *value);
  }
}

// Both helpers turn a member pointer into the callback read_id_map expects, so one loop fills all
// five members. A value they reject leaves its member unset, which reads as "not stated".
void read_metrics(const AvroFile& f, const AvroValue& df, DataFile& d) {
  const auto bytes_into = [](std::optional<std::string> ColumnMetrics::*member) {
    return [member](ColumnMetrics& m, const AvroValue& v) {
      if ((v.type == AvroType::Bytes || v.type == AvroType::Fixed) &&
          v.text.size() <= kMaxKeptBoundBytes)
        m.*member = v.text;
    };
  };
  const auto count_into = [](std::optional<int64_t> ColumnMetrics::*member) {
    return [member](ColumnMetrics& m, const AvroValue& v) {
      // A negative count cannot be true, so it is treated as not stated instead of failing the
      // manifest.
      if (auto n = v.as_int(); n && *n >= 0) m.*member = *n;
    };
  };
  read_id_map(f, df, "lower_bounds", d.metrics, bytes_into(&ColumnMetrics::lower));
  read_id_map(f, df, "upper_bounds", d.metrics, bytes_into(&ColumnMetrics::upper));
  read_id_map(f, df, "value_counts", d.metrics, count_into(&ColumnMetrics::value_count));
  read_id_map(f, df, "null_value_counts", d.metrics, count_into(&ColumnMetrics::null_count));
  read_id_map(f, df, "nan_value_counts", d.metrics, count_into(&ColumnMetrics::nan_count));
}

}  // namespace

Res<std::vector<ManifestFile>> read_manifest_list(std::span<const uint8_t> bytes,
                                                  int64_t snapshot_sequence) {
  auto file = avro::read_avro_file(bytes);
  if (!file) return file.error().with_context("manifest list");
  std::vector<ManifestFile> out;
  for (size_t i = 0; i < file->records.size(); ++i) {
    const AvroValue& r = file->records[i];
    const std::string* path = string_field(*file, r, "manifest_path");
    auto length = int_field(*file, r, "manifest_length");
    // Nothing can stand in for the path or the length, so a row without them fails the whole list;
    // the other fields below have a default or an inherited value.
    if (path == nullptr || !length)
      return Error::corruption("manifest list: row " + std::to_string(i) +
                               " lacks manifest_path or manifest_length");
    ManifestFile m{.path = *path, .length = *length};
    m.spec_id = static_cast<int32_t>(int_field(*file, r, "partition_spec_id").value_or(0));
    // A missing content field means a data manifest. Other numbers are refused before the cast, so
    // the enum holds only its named values.
    int64_t content = int_field(*file, r, "content").value_or(0);
    if (content != 0 && content != 1)
      return Error::corruption("manifest list: manifest content " + std::to_string(content) +
                               " is unknown");
    m.content = static_cast<ManifestContent>(content);
    // This must be set before the minimum, which falls back to it: with neither stored and a
    // snapshot sequence of 7, both become 7.
    m.sequence_number = int_field(*file, r, "sequence_number").value_or(snapshot_sequence);
    m.min_sequence_number = int_field(*file, r, "min_sequence_number").value_or(m.sequence_number);
    m.added_snapshot_id = int_field(*file, r, "added_snapshot_id").value_or(0);
    // Summaries are a hint: an entry of another shape leaves the list without them.
    if (const AvroValue* summaries = file->schema.field(r, "partitions");
        summaries && summaries->type == AvroType::Array) {
      for (const AvroValue& item : summaries->items) {
        // Summaries are matched to partition fields by position, so skipping one odd entry would
        // shift those after it onto the wrong field. The whole list is dropped instead.
        if (item.type != AvroType::Record) {
          m.partitions.clear();
          break;
        }
        FieldSummary summary;
        const AvroValue* null = file->schema.field(item, "contains_null");
        // Only an explicit boolean false rules NULLs out. A missing or odd value counts as "may
        // contain NULL", so that a reader of the summary does not exclude rows by mistake.
        summary.contains_null = null == nullptr || null->type != AvroType::Boolean || null->boolean;
        if (const AvroValue* nan = file->schema.field(item, "contains_nan");
            nan && nan->type == AvroType::Boolean)
          summary.contains_nan = nan->boolean;
        if (const std::string* lower = string_field(*file, item, "lower_bound"))
          summary.lower = *lower;
        if (const std::string* upper = string_field(*file, item, "upper_bound"))
          summary.upper = *upper;
        m.partitions.push_back(std::move(summary));
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Each record is checked, then completed from `manifest` where it leaves values out. One malformed
// entry fails the whole call, since dropping a data or delete file silently would change the
// table's rows.
Res<std::vector<ManifestEntry>> read_manifest(std::span<const uint8_t> bytes,
                                              const ManifestFile& manifest, int format_version) {
  auto file = avro::read_avro_file(bytes);
  if (!file) return file.error().with_context("manifest " + manifest.path);
  // The writer's partitioning id is in the header too; the manifest list's is the one to use.
  std::vector<ManifestEntry> out;
  for (size_t i = 0; i < file->records.size(); ++i) {
    const AvroValue& r = file->records[i];
    const std::string where = "manifest " + manifest.path + ", entry " + std::to_string(i);
    auto status = int_field(*file, r, "status");
    const AvroValue* df = file->schema.field(r, "data_file");
    // The status is range-checked here because it is cast to EntryStatus right after, and every
    // later field is read out of the data_file record.
    if (!status || *status < 0 || *status > 2 || df == nullptr || df->type != AvroType::Record)
      return Error::corruption(where + ": no valid status or data_file");
    ManifestEntry e{.status = static_cast<EntryStatus>(*status)};
    auto snapshot = int_field(*file, r, "snapshot_id");
    e.snapshot_id = snapshot.value_or(manifest.added_snapshot_id);
    auto sequence = int_field(*file, r, "sequence_number");
    // Version 1 has no sequence numbers, so a stored value is ignored too and all entries compare
    // as equally old.
    if (format_version == 1) {
      e.sequence_number = 0;
    } else if (sequence) {
      e.sequence_number = *sequence;
    } else if (e.status == EntryStatus::Added) {
      e.sequence_number = manifest.sequence_number;
    } else {
      // Existing and deleted entries must carry theirs; an older writer's null means the
      // manifest's, which is what it was when the file was added there.
      e.sequence_number = manifest.sequence_number;
    }
    DataFile& d = e.file;
    int64_t content = int_field(*file, *df, "content").value_or(0);
    if (content < 0 || content > 2)
      return Error::corruption(where + ": file content " + std::to_string(content) + " is unknown");
    d.content = static_cast<FileContent>(content);
    // Files take their role from the manifest's kind, so a delete file listed among data files is
    // refused before it could be read as rows.
    if (manifest.content == ManifestContent::Data && d.content != FileContent::Data)
      return Error::corruption(where + ": a delete file in a data manifest");
    const std::string* path = string_field(*file, *df, "file_path");
    const std::string* format = string_field(*file, *df, "file_format");
    auto records = int_field(*file, *df, "record_count");
    auto size = int_field(*file, *df, "file_size_in_bytes");
    if (path == nullptr || !records || !size || *records < 0 || *size < 0)
      return Error::corruption(where + ": lacks file_path, record_count or file_size_in_bytes");
    d.path = *path;
    d.format = format ? *format : "PARQUET";
    // The format is upper-cased so that "parquet" and "PARQUET" compare equal later. The cast to
    // unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : d.format) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    d.record_count = *records;
    d.file_size = *size;
    d.spec_id = manifest.spec_id;
    if (const AvroValue* p = file->schema.field(*df, "partition");
        p && p->type == AvroType::Record) {
      // Names and field ids come from the schema node, values from the record, and the two are
      // paired by position. The loop stops at the shorter of them; a field without an id gets -1.
      const avro::AvroNode& node = file->schema.node(p->node);
      for (size_t k = 0; k < node.fields.size() && k < p->items.size(); ++k)
        d.partition.push_back(
            {node.fields[k].field_id.value_or(-1), node.fields[k].name, p->items[k]});
    }
    if (const AvroValue* ids = file->schema.field(*df, "equality_ids");
        ids && ids->type == AvroType::Array)
      for (const AvroValue& id : ids->items)
        if (auto v = id.as_int(); v && *v >= INT32_MIN && *v <= INT32_MAX)
          d.equality_ids.push_back(static_cast<int32_t>(*v));
    // Equality deletes match rows by the values of these columns. With no column left to compare,
    // the file's meaning is undefined, so it is refused.
    if (d.content == FileContent::EqualityDeletes && d.equality_ids.empty())
      return Error::corruption(where + ": an equality delete file names no equality columns");
    if (const std::string* ref = string_field(*file, *df, "referenced_data_file"))
      d.referenced_data_file = *ref;
    // Both stay unset when not stored, so a reader can tell an absent offset from offset 0.
    d.content_offset = int_field(*file, *df, "content_offset");
    d.content_size = int_field(*file, *df, "content_size_in_bytes");
    // Metrics are kept for data files only, which spares the memory for delete files, whose list
    // stays empty.
    if (d.content == FileContent::Data) read_metrics(*file, *df, d);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace platform::iceberg
