// A small indenting JSON writer and the document of a FileInfo.
#include "src/main/describe/info_json.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/remote/presentable.hpp"
#include "src/main/describe/json_writer.hpp"

namespace gridpeek {

namespace {

// The schema as a tree: each node's children follow it in the depth-first list.
size_t write_node(JsonWriter& w, const std::vector<SchemaNodeInfo>& nodes, size_t i) {
  // Writes node i with its whole subtree and returns the index of the first node after it, which
  // is where the caller's loop goes on.
  const SchemaNodeInfo& n = nodes[i];
  w.open('{');
  w.member("name", n.name);
  w.member("repetition", n.repetition);
  w.member("physical_type", n.physical_type);
  w.member("type_length", n.type_length);
  w.member("logical_type", n.logical_type);
  w.member("converted_type", n.converted_type);
  w.member("scale", n.scale);
  w.member("precision", n.precision);
  w.member("field_id", n.field_id);
  w.member("column_type", n.column_type);
  // A negative column is written as null; 0 is a valid index and is kept.
  w.member("column", n.column >= 0 ? std::optional<int64_t>(n.column) : std::nullopt);
  // This count is the stored one, while the array below is found by depth alone. Whoever removes
  // nodes from the list must correct the count, or the two disagree.
  w.member("num_children", int64_t{n.num_children});
  w.key("children");
  w.open('[');
  size_t next = i + 1;
  // With depths 0, 1, 2, 1 the root calls itself for node 1, which takes node 2 and returns 3; the
  // root then writes node 3, gets 4 and ends.
  while (next < nodes.size() && nodes[next].depth > n.depth) {
    w.next();
    next = write_node(w, nodes, next);
  }
  w.close(']');
  w.close('}');
  return next;
}

// The key is written even without statistics, with null as its value, so each chunk object has the
// same members.
void write_statistics(JsonWriter& w, const std::optional<StatisticsInfo>& s) {
  w.key("statistics");
  if (!s) return w.null();
  w.open('{');
  w.member("null_count", s->null_count);
  w.member("distinct_count", s->distinct_count);
  w.member("min", s->min);
  w.member("max", s->max);
  w.member("min_exact", s->min_exact);
  w.member("max_exact", s->max_exact);
  w.member_bool("legacy_min_max", s->legacy);
  w.close('}');
}

// Writes the object only; the caller must have called next() for the separator.
void write_chunk(JsonWriter& w, const ChunkInfo& c) {
  w.open('{');
  w.member("path", c.path);
  // The stored flag is the opposite of the written one. member_bool is needed for a plain bool, as
  // member() would take it as an int64_t and print 1 or 0.
  w.member_bool("metadata_readable", !c.missing);
  w.member("codec", c.codec);
  w.member("encodings", c.encodings);
  w.member("num_values", c.num_values);
  w.member("compressed_bytes", c.compressed_bytes);
  w.member("uncompressed_bytes", c.uncompressed_bytes);
  w.member("file_offset", c.file_offset);
  w.member("data_page_offset", c.data_page_offset);
  w.member("dictionary_page_offset", c.dictionary_page_offset);
  w.member("index_page_offset", c.index_page_offset);
  write_statistics(w, c.statistics);
  w.member("bloom_filter_offset", c.bloom_filter_offset);
  w.member("bloom_filter_length", c.bloom_filter_length);
  w.member("column_index_offset", c.column_index_offset);
  w.member("column_index_length", c.column_index_length);
  w.member("offset_index_offset", c.offset_index_offset);
  w.member("offset_index_length", c.offset_index_length);
  w.close('}');
}

// Adds its members straight to the object the caller has open and neither opens nor closes that
// object.
void write_details(JsonWriter& w, const FileInfo& info) {
  w.member("num_rows", info.num_rows);
  w.member("num_row_groups", static_cast<int64_t>(info.row_groups.size()));
  // Braces accept only a conversion that cannot lose values, so a wider field type would fail to
  // compile here; the unsigned sizes need the explicit cast instead.
  w.member("format_version", int64_t{info.format_version});
  w.member("created_by", info.created_by);
  w.member_bool("encrypted_columns", info.encrypted_columns);
  w.key("key_value_metadata");
  w.open('[');
  for (const KeyValueInfo& kv : info.key_value_metadata) {
    w.next();
    w.open('{');
    w.member("key", kv.key);
    w.member("value", kv.value);
    w.close('}');
  }
  w.close(']');
  w.member("arrow_schema_fields", info.arrow_schema_fields);
  w.key("columns");
  w.open('[');
  for (size_t i = 0; i < info.columns.size(); ++i) {
    const ColumnInfo& c = info.columns[i];
    w.next();
    w.open('{');
    // "index" is the position in this list, while "field" below is the top-level field the column
    // belongs to. A field with two leaf columns therefore gives two entries with the same "field".
    w.member("index", static_cast<int64_t>(i));
    w.member("path", c.path);
    w.member("field", int64_t{c.top_field});
    w.member("physical_type", c.physical_type);
    w.member("logical_type", c.logical_type);
    w.member("converted_type", c.converted_type);
    w.member("column_type", c.column_type);
    w.member("max_definition_level", int64_t{c.max_definition_level});
    w.member("max_repetition_level", int64_t{c.max_repetition_level});
    w.member("codecs", c.codecs);
    w.member("encodings", c.encodings);
    w.member("compressed_bytes", c.compressed_bytes);
    w.member("uncompressed_bytes", c.uncompressed_bytes);
    w.member("null_count", c.null_count);
    w.member("min", c.min);
    w.member("max", c.max);
    w.member("distinct_count", c.distinct_count);
    w.member_bool("bloom_filter", c.bloom_filter);
    w.member_bool("page_index", c.page_index);
    w.close('}');
  }
  w.close(']');
  w.key("row_groups");
  w.open('[');
  for (size_t g = 0; g < info.row_groups.size(); ++g) {
    const RowGroupInfo& rg = info.row_groups[g];
    w.next();
    w.open('{');
    w.member("index", static_cast<int64_t>(g));
    w.member("num_rows", rg.num_rows);
    w.member("total_byte_size", rg.total_byte_size);
    w.member("compressed_bytes", rg.compressed_bytes);
    w.member("file_offset", rg.file_offset);
    // Unlike the "columns" list of the whole file above, this one holds the chunks of a single row
    // group. Its entries carry no index and are told apart by their path.
    w.key("columns");
    w.open('[');
    for (const ChunkInfo& c : rg.chunks) {
      w.next();
      write_chunk(w, c);
    }
    w.close(']');
    w.close('}');
  }
  w.close(']');
}

}  // namespace

// Members come in a fixed order: file, size, remote, schema, details, then those of `more`. That
// callback runs while the outermost object is still open, so it must write members and close each
// bracket it opens.
std::string file_info_json(const FileInfo& info, bool schema, bool details,
                           const std::function<void(JsonWriter&)>& more) {
  JsonWriter w;
  w.open('{');
  w.member("file", platform::remote::presentable_url(info.path));
  w.member("size", static_cast<int64_t>(info.size));
  // For a file without remote facts the key is left out altogether, not written as null.
  if (info.remote) {
    w.key("remote");
    w.open('{');
    // The address and the etag go through the platform's helpers before they reach the document,
    // as info.path does above; neither is written raw.
    w.member("url", platform::remote::presentable_url(info.remote->url));
    w.member("etag", platform::remote::scrub_secrets(info.remote->etag));
    w.member("requests", static_cast<int64_t>(info.remote->requests));
    w.member("bytes", static_cast<int64_t>(info.remote->bytes));
    w.close('}');
  }
  if (schema) {
    w.key("schema");
    // write_node reads nodes[i] without a check, so an empty list must not reach it.
    if (info.schema.empty())
      w.null();
    else
      write_node(w, info.schema, 0);
  }
  if (details) write_details(w, info);
  if (more) more(w);
  w.close('}');
  return w.take();
}

}  // namespace gridpeek
