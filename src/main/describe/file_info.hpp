// FileInfo: what the footer of a Parquet file says, gathered for the --schema and --info
// reports and the viewer's information page: the schema tree with each field's types, the
// file's facts and key-value metadata, one entry per leaf column aggregated over the row groups
// (statistics as cell text), and every row group with its column chunks.
//
//   auto info = read_file_info(path);   // reads the footer only, never a page
//   std::puts(info_text(*info).c_str());
//
// Only the footer is read, so a file whose pages cannot be decoded still describes itself.
// Thread-safety: plain values; the functions are pure apart from reading the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/file.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "src/main/error_chain.hpp"

namespace gridpeek {

// One schema element, depth-first from the root.
struct SchemaNodeInfo {
  int depth = 0;  // 0 for the root
  std::string name;
  std::optional<std::string> repetition;      // "required", "optional", "repeated"
  std::optional<std::string> physical_type;   // "INT32", ...; absent for groups
  std::optional<int32_t> type_length;         // FIXED_LEN_BYTE_ARRAY only
  std::optional<std::string> logical_type;    // "DECIMAL(10,2)", "TIMESTAMP(MICROS,true)"...
  std::optional<std::string> converted_type;  // "UTF8", "DECIMAL", ...
  std::optional<int32_t> scale, precision, field_id;
  int32_t num_children = 0;
  // The Arrow type the CSV column is made from: set on top-level fields and on leaves.
  std::optional<std::string> column_type;
  int top_field = -1;  // the top-level field (CSV column) this element belongs to
  int column = -1;     // leaf column index, -1 for groups
};

struct StatisticsInfo {
  std::optional<int64_t> null_count, distinct_count;
  std::optional<std::string> min, max;  // cell text
  std::optional<bool> min_exact, max_exact;
  bool legacy = false;  // min and max come from the deprecated signed fields
};

struct ChunkInfo {
  std::string path;  // dotted
  std::string codec;
  std::vector<std::string> encodings;
  int64_t num_values = 0;
  int64_t compressed_bytes = 0, uncompressed_bytes = 0;
  int64_t file_offset = 0, data_page_offset = 0;
  std::optional<int64_t> dictionary_page_offset, index_page_offset;
  std::optional<StatisticsInfo> statistics;
  std::optional<int64_t> bloom_filter_offset, bloom_filter_length;
  std::optional<int64_t> column_index_offset, column_index_length;
  std::optional<int64_t> offset_index_offset, offset_index_length;
  // Raw statistics bytes and whether they may be used for the column's minimum and maximum.
  std::optional<std::string> min_bytes, max_bytes;
  bool missing = false;  // the chunk has no metadata (or it is encrypted)
};

struct ColumnInfo {
  std::vector<std::string> path;
  int top_field = 0;
  std::string physical_type;  // with the width: "FIXED_LEN_BYTE_ARRAY(16)"
  std::optional<std::string> logical_type, converted_type;
  std::string column_type;  // Arrow type of the values
  int16_t max_definition_level = 0, max_repetition_level = 0;
  std::vector<std::string> codecs, encodings;  // in order of first appearance
  int64_t compressed_bytes = 0, uncompressed_bytes = 0;
  std::optional<int64_t> null_count;      // when every chunk states it
  std::optional<std::string> min, max;    // over every chunk, when each one states it
  std::optional<int64_t> distinct_count;  // only for a single row group
  bool bloom_filter = false, page_index = false;
};

struct RowGroupInfo {
  int64_t num_rows = 0;
  int64_t total_byte_size = 0;
  std::optional<int64_t> compressed_bytes;  // the row group's, else the sum of its chunks
  std::optional<int64_t> file_offset;       // the row group's, else its first chunk's
  std::vector<ChunkInfo> chunks;
};

struct KeyValueInfo {
  std::string key, value;
};

struct FileInfo {
  std::string path;
  uint64_t size = 0;
  int64_t num_rows = 0;
  int32_t format_version = 0;
  std::optional<std::string> created_by;
  bool encrypted_columns = false;  // a plaintext footer over encrypted columns: data refused
  std::vector<KeyValueInfo> key_value_metadata;
  std::optional<size_t> arrow_schema_fields;  // the stored Arrow schema, when readable
  std::vector<SchemaNodeInfo> schema;
  std::vector<ColumnInfo> columns;
  std::vector<RowGroupInfo> row_groups;
  // A remote file: its address, ETag and the requests and bytes it took so far.
  std::optional<platform::RemoteFileStats> remote;
};

// Reads the footer of the file at `path` and gathers its facts. Errors: the file cannot be
// opened ("Failed to open parquet file '<path>'"), the footer is bad or encrypted, the schema
// cannot be derived ("Failed to create parquet reader").
ConvResult<FileInfo> read_file_info(const std::string& path);

// The same from a footer already decoded.
ConvResult<FileInfo> make_file_info(std::string path, uint64_t size,
                                    const platform::parquet::FileMetaData& md);

// Names of format enums as parquet.thrift spells them; unknown numbers as "CODEC(9)" and so on.
std::string codec_name(int32_t codec);
std::string encoding_name(platform::parquet::PageEncoding encoding);

}  // namespace gridpeek
