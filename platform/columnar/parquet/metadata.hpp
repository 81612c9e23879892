// The decoded Parquet footer and page headers: the parts of parquet.thrift this reader uses,
// decoded by CompactReader. Fields this reader does not use are skipped; unknown logical types
// are kept as LogicalKind::Other so the column is read by its physical type.
// Plain values: immutable after decoding, safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/columnar/types.hpp"
#include "platform/error.hpp"

namespace platform::parquet {

enum class PhysicalType : int32_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Int96 = 3,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};
enum class Repetition : int32_t { Required = 0, Optional = 1, Repeated = 2 };
enum class ConvertedType : int32_t {
  None = -1,
  Utf8 = 0,
  Map = 1,
  MapKeyValue = 2,
  List = 3,
  Enum = 4,
  Decimal = 5,
  Date = 6,
  TimeMillis = 7,
  TimeMicros = 8,
  TimestampMillis = 9,
  TimestampMicros = 10,
  Uint8 = 11,
  Uint16 = 12,
  Uint32 = 13,
  Uint64 = 14,
  Int8 = 15,
  Int16 = 16,
  Int32 = 17,
  Int64 = 18,
  Json = 19,
  Bson = 20,
  Interval = 21,
};
// Page and column encodings, by their number in the format (GROUP_VAR_INT, 1, is unused).
enum class PageEncoding : int32_t {
  Plain = 0,
  PlainDictionary = 2,
  Rle = 3,
  BitPacked = 4,
  DeltaBinaryPacked = 5,
  DeltaLengthByteArray = 6,
  DeltaByteArray = 7,
  RleDictionary = 8,
  ByteStreamSplit = 9,
};
enum class PageType : int32_t { DataPage = 0, IndexPage = 1, DictionaryPage = 2, DataPageV2 = 3 };

enum class LogicalKind : uint8_t {
  None,
  String,
  Map,
  List,
  Enum,
  Decimal,
  Date,
  Time,
  Timestamp,
  Integer,
  Unknown,
  Json,
  Bson,
  Uuid,
  Float16,
  Variant,
  Geometry,
  Geography,
  Other,
};

// How a GEOGRAPHY column's edges run between vertices (the format's numbering).
enum class EdgeAlgorithm : int32_t {
  Spherical = 0,
  Vincenty = 1,
  Thomas = 2,
  Andoyer = 3,
  Karney = 4
};

struct LogicalType {
  LogicalKind kind = LogicalKind::None;
  int32_t scale = 0, precision = 0;                     // Decimal
  bool adjusted_to_utc = false;                         // Time, Timestamp
  columnar::TimeUnit unit = columnar::TimeUnit::Milli;  // Time, Timestamp
  int32_t bit_width = 0;                                // Integer
  bool is_signed = true;                                // Integer
  std::optional<std::string> crs;                       // Geometry, Geography (unset: OGC:CRS84)
  EdgeAlgorithm edge_algorithm = EdgeAlgorithm::Spherical;  // Geography
  std::optional<int32_t> variant_version;                   // version of the Variant encoding
};

struct SchemaElement {
  std::optional<PhysicalType> type;  // absent for groups
  int32_t type_length = 0;
  std::optional<Repetition> repetition;  // absent only for the root
  std::string name;
  int32_t num_children = 0;
  ConvertedType converted_type = ConvertedType::None;
  std::optional<int32_t> scale, precision, field_id;
  LogicalType logical_type;
};

// Column chunk statistics as stored: values in their PLAIN encoding (BYTE_ARRAY without its
// length prefix). `min`/`max` are the deprecated fields, ordered by signed comparison.
// Statistics, bloom filter, page index and row group offsets are decoded only to be reported;
// their integers are 64-bit here whatever their Thrift width, so none of them can make a
// footer fail to decode.
struct Statistics {
  std::optional<std::string> max, min;
  std::optional<int64_t> null_count, distinct_count;
  std::optional<std::string> max_value, min_value;
  std::optional<bool> is_max_value_exact, is_min_value_exact;
};

// How many pages of a chunk have one type and encoding (ColumnMetaData::encoding_stats).
struct PageEncodingStats {
  PageType page_type = PageType::DataPage;
  PageEncoding encoding = PageEncoding::Plain;
  int32_t count = 0;
};

struct ColumnMetaData {
  PhysicalType type = PhysicalType::Boolean;
  std::vector<PageEncoding> encodings;
  std::vector<std::string> path;
  int32_t codec = 0;  // CompressionCodec number (UNCOMPRESSED 0 ... LZ4_RAW 7)
  int64_t num_values = 0;
  int64_t total_uncompressed_size = 0;
  int64_t total_compressed_size = 0;
  int64_t data_page_offset = 0;
  std::optional<int64_t> index_page_offset;
  std::optional<int64_t> dictionary_page_offset;
  std::optional<Statistics> statistics;
  std::optional<int64_t> bloom_filter_offset;
  std::optional<int64_t> bloom_filter_length;
  // Whether every data page is dictionary-encoded: `encodings` alone cannot tell, since the
  // dictionary page's PLAIN is listed beside a fallen-back data page's PLAIN.
  std::optional<std::vector<PageEncodingStats>> encoding_stats;
};

struct ColumnChunk {
  std::optional<std::string> file_path;  // set when the chunk lives in another file
  int64_t file_offset = 0;
  std::optional<ColumnMetaData> meta_data;
  bool has_crypto_metadata = false;
  std::optional<int64_t> offset_index_offset, column_index_offset;  // page indexes
  std::optional<int64_t> offset_index_length, column_index_length;
};

struct RowGroup {
  std::vector<ColumnChunk> columns;
  int64_t total_byte_size = 0;
  int64_t num_rows = 0;
  std::optional<int64_t> file_offset, total_compressed_size, ordinal;
};

struct FileMetaData {
  int32_t version = 0;
  std::vector<SchemaElement> schema;  // depth-first, the root first
  int64_t num_rows = 0;
  std::vector<RowGroup> row_groups;
  std::vector<std::pair<std::string, std::string>> key_value_metadata;
  std::optional<std::string> created_by;
  bool has_encryption_algorithm = false;
};

struct DataPageHeader {  // v1 and v2; the v2-only fields stay 0 / true for v1
  int32_t num_values = 0;
  PageEncoding encoding = PageEncoding::Plain;
  PageEncoding definition_level_encoding = PageEncoding::Rle;
  PageEncoding repetition_level_encoding = PageEncoding::Rle;
  int32_t num_nulls = 0, num_rows = 0;
  int32_t definition_levels_byte_length = 0, repetition_levels_byte_length = 0;
  bool is_compressed = true;
};

struct DictionaryPageHeader {
  int32_t num_values = 0;
  PageEncoding encoding = PageEncoding::Plain;
};

struct PageHeader {
  PageType type = PageType::DataPage;
  int32_t uncompressed_page_size = 0;
  int32_t compressed_page_size = 0;
  std::optional<uint32_t> crc;
  std::optional<DataPageHeader> data_page;  // DataPage (v1) or DataPageV2
  std::optional<DictionaryPageHeader> dictionary_page;
  uint32_t header_size = 0;  // bytes the encoded header took
};

// The decoded footer is charged the C++ size of every list element and string it holds, before
// the memory is taken, against a budget that grows with the footer: real footers decode to at
// most about 15 times their bytes (a column chunk of some 35 bytes becomes 540), while a hostile
// one of empty column chunks (one byte each, 496 bytes decoded) would grow 500-fold. The
// allowance covers small footers of many tiny lists; the ceiling keeps a footer of the largest
// size read_footer accepts (256 MiB) within about 1 GiB together with its own bytes.
inline constexpr uint64_t kMetadataAllowance = uint64_t{16} << 20;
inline constexpr uint64_t kMetadataBytesPerFooterByte = 32;
inline constexpr uint64_t kMaxMetadataBytes = uint64_t{768} << 20;

// The budget for decoding a footer of `footer_bytes` bytes.
uint64_t metadata_budget(uint64_t footer_bytes);

// Decodes the footer's FileMetaData from exactly these bytes, within metadata_budget() of their
// size (a Corruption error naming the budget when the decoded structs would exceed it).
Res<FileMetaData> decode_file_metadata(const uint8_t* begin, const uint8_t* end);
// Decodes one page header from the front of [begin, end) (the page body may follow).
Res<PageHeader> decode_page_header(const uint8_t* begin, const uint8_t* end);

}  // namespace platform::parquet
