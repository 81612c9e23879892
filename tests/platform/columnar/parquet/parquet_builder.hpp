// Test helpers: a Thrift compact protocol writer and a builder of small Parquet files from
// hand-made pages, so tests can produce exactly the page layouts and faults they check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/page_index.hpp"

namespace parquet_test {

using platform::parquet::PageEncoding;
using platform::parquet::PageType;
using platform::parquet::PhysicalType;
using platform::parquet::Repetition;

class CompactWriter {
 public:
  std::vector<uint8_t> bytes;

  void byte(uint8_t b) { bytes.push_back(b); }
  void varint(uint64_t v);
  void zigzag(int64_t v) {
    varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
  }
  void field(uint8_t type, int16_t id);
  void begin_struct();
  void end_struct();  // writes the stop byte
  void i32(int16_t id, int64_t v) {
    field(5, id);
    zigzag(v);
  }
  void i64(int16_t id, int64_t v) {
    field(6, id);
    zigzag(v);
  }
  void str(int16_t id, const std::string& s);
  void boolean(int16_t id, bool b) { field(b ? 1 : 2, id); }
  void struct_field(int16_t id) {
    field(12, id);
    begin_struct();
  }
  void list_field(int16_t id, uint8_t element, uint32_t size) {
    field(9, id);
    list_header(element, size);
  }
  void list_header(uint8_t element, uint32_t size);

 private:
  int16_t last_ = 0;
  std::vector<int16_t> stack_;
};

struct PageLayout {
  PageType type = PageType::DataPage;
  int32_t num_values = 0;
  PageEncoding encoding = PageEncoding::Plain;
  std::vector<uint8_t>
      levels;  // v1: stored ahead of the values (with its length prefix); v2: def levels
  std::vector<uint8_t> values;
  int32_t num_nulls = 0;  // v2
  bool crc = false;
  bool corrupt_crc = false;
  // The header's uncompressed size; default: the stored size (pages are stored as given, so a
  // compressed page carries its compressed bytes in `values`).
  std::optional<int32_t> uncompressed_size;
  // The page's entry in the ColumnIndex (FileLayout::page_index): plain-encoded bounds.
  std::string min, max;
  bool null_page = false;
};

struct ColumnLayout {
  std::string name;
  PhysicalType type = PhysicalType::Int32;
  Repetition repetition = Repetition::Optional;
  int32_t type_length = 0;
  std::optional<int32_t> converted;
  std::optional<int32_t> precision, scale;
  std::function<void(CompactWriter&)> logical;  // writes the LogicalType union's member
  std::optional<int32_t> field_id;
  std::vector<std::string> path;  // path_in_schema of a column in groups (default: the name)
};

// A group element, written just before the element of column `before_column` (groups before
// the same column in the order given, the outer one first).
struct GroupLayout {
  size_t before_column = 0;
  std::string name;
  Repetition repetition = Repetition::Optional;
  int32_t num_children = 0;
  std::optional<int32_t> converted;  // 1 MAP, 3 LIST
  std::optional<int32_t> field_id;
};

struct ChunkLayout {
  std::vector<PageLayout> pages;
  std::optional<int64_t> num_values;    // default: sum of the data pages' values
  bool dictionary_offset_zero = false;  // write dictionary_page_offset 0
  int64_t understated_by = 0;           // total_compressed_size stated this many bytes short
  int32_t codec = 0;                    // the chunk's compression codec value
  // The chunk's Statistics as stored: encoded min_value/max_value and null_count.
  std::optional<std::string> min_value, max_value;
  std::optional<int64_t> null_count;
  // With FileLayout::page_index: changes the page locations written (a hostile index), and
  // the stated lengths of the two indexes (default: their sizes).
  std::function<void(std::vector<platform::parquet::PageLocation>&)> edit_locations;
  std::optional<int64_t> offset_index_length, column_index_length;
  bool no_column_index = false;
};

struct RowGroupLayout {
  int64_t num_rows = 0;
  std::vector<ChunkLayout> chunks;  // one per column
};

struct FileLayout {
  std::vector<ColumnLayout> columns;
  std::vector<GroupLayout> groups;  // none: every column is a top-level field
  std::vector<RowGroupLayout> row_groups;
  std::vector<std::pair<std::string, std::string>> metadata;
  std::optional<int64_t> num_rows;  // default: sum of the row groups
  // Writes an OffsetIndex and a ColumnIndex for every chunk (first rows counted from the data
  // pages' values, as for flat columns), between the last row group and the footer.
  bool page_index = false;
};

std::vector<uint8_t> build_parquet(const FileLayout& file_layout);
// Writes bytes to a file under the test binary folder and returns its path.
std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes);

// Encoders for page contents.
std::vector<uint8_t> rle_levels(const std::vector<int>& levels, int bit_width, bool prefix);
std::vector<uint8_t> plain_int32(const std::vector<int32_t>& v);
std::vector<uint8_t> plain_int64(const std::vector<int64_t>& v);
std::vector<uint8_t> plain_strings(const std::vector<std::string>& v);
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);
// Dictionary indices: bit width byte, then one bit-packed run.
std::vector<uint8_t> dict_indices(const std::vector<int>& idx, int bit_width);

}  // namespace parquet_test
