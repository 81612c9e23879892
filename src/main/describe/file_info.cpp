// Gathering FileInfo from a decoded footer and its derived schema.
#include "src/main/describe/file_info.hpp"

#include <algorithm>
#include <iterator>

#include "platform/columnar/parquet/arrow_schema.hpp"
#include "platform/columnar/parquet/footer.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/presentable.hpp"
#include "src/main/describe/parquet_open_error.hpp"
#include "src/main/describe/statistic_text.hpp"

namespace gridpeek {

namespace {

namespace parquet = platform::parquet;
using parquet::ConvertedType;
using parquet::LogicalKind;
using parquet::PhysicalType;

// Parquet has names for the three finer units only. Seconds take the default branch, together with
// values outside the enumeration.
std::string unit_name(platform::columnar::TimeUnit unit) {
  switch (unit) {
    case platform::columnar::TimeUnit::Milli:
      return "MILLIS";
    case platform::columnar::TimeUnit::Micro:
      return "MICROS";
    case platform::columnar::TimeUnit::Nano:
      return "NANOS";
    default:
      return "SECONDS";
  }
}

// The names are those of the Parquet format. The switch has no default, so a compiler can warn
// about an enumerator left out, and a number the enumeration lacks still gets a text: 9 becomes
// "TYPE(9)".
std::string physical_name(PhysicalType t) {
  switch (t) {
    case PhysicalType::Boolean:
      return "BOOLEAN";
    case PhysicalType::Int32:
      return "INT32";
    case PhysicalType::Int64:
      return "INT64";
    case PhysicalType::Int96:
      return "INT96";
    case PhysicalType::Float:
      return "FLOAT";
    case PhysicalType::Double:
      return "DOUBLE";
    case PhysicalType::ByteArray:
      return "BYTE_ARRAY";
    case PhysicalType::FixedLenByteArray:
      return "FIXED_LEN_BYTE_ARRAY";
  }
  return "TYPE(" + std::to_string(static_cast<int32_t>(t)) + ")";
}

// Lower case, as Parquet schemas are usually printed. As in physical_name, an unknown number is
// shown rather than rejected.
std::string repetition_name(parquet::Repetition r) {
  switch (r) {
    case parquet::Repetition::Required:
      return "required";
    case parquet::Repetition::Optional:
      return "optional";
    case parquet::Repetition::Repeated:
      return "repeated";
  }
  return "repetition(" + std::to_string(static_cast<int32_t>(r)) + ")";
}

// The table is indexed by the enumeration's number, so the order of its entries must not change: 0
// is "UTF8", 5 is "DECIMAL" and 21 is "INTERVAL".
std::optional<std::string> converted_name(ConvertedType t) {
  static constexpr const char* kNames[] = {"UTF8",
                                           "MAP",
                                           "MAP_KEY_VALUE",
                                           "LIST",
                                           "ENUM",
                                           "DECIMAL",
                                           "DATE",
                                           "TIME_MILLIS",
                                           "TIME_MICROS",
                                           "TIMESTAMP_MILLIS",
                                           "TIMESTAMP_MICROS",
                                           "UINT_8",
                                           "UINT_16",
                                           "UINT_32",
                                           "UINT_64",
                                           "INT_8",
                                           "INT_16",
                                           "INT_32",
                                           "INT_64",
                                           "JSON",
                                           "BSON",
                                           "INTERVAL"};
  const auto i = static_cast<int32_t>(t);
  // A negative number stands for no converted type. It has to be caught before the cast to size_t,
  // which would make it a large index. Numbers past the table are shown as they are, 22 as
  // "CONVERTED(22)".
  if (i < 0) return std::nullopt;
  if (static_cast<size_t>(i) < std::size(kNames)) return kNames[i];
  return "CONVERTED(" + std::to_string(i) + ")";
}

// The type the CSV is made from, and how its cells are written when not by the type alone.
std::string column_type_text(const platform::columnar::DataType& type) {
  switch (type.extension) {
    case platform::columnar::Extension::Wkb:
      return type.to_string() + " as WKT";
    case platform::columnar::Extension::Variant:
      return type.to_string() + " as variant JSON";
    case platform::columnar::Extension::None:
      break;
  }
  return type.to_string();
}

std::string edge_algorithm_name(parquet::EdgeAlgorithm a) {
  switch (a) {
    case parquet::EdgeAlgorithm::Spherical:
      return "SPHERICAL";
    case parquet::EdgeAlgorithm::Vincenty:
      return "VINCENTY";
    case parquet::EdgeAlgorithm::Thomas:
      return "THOMAS";
    case parquet::EdgeAlgorithm::Andoyer:
      return "ANDOYER";
    case parquet::EdgeAlgorithm::Karney:
      return "KARNEY";
  }
  return "EDGES(" + std::to_string(static_cast<int32_t>(a)) + ")";
}

// An absent logical type gives no text at all, which keeps it apart from a kind this switch does
// not list, reported as "OTHER".
std::optional<std::string> logical_name(const parquet::LogicalType& lt) {
  const auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
  switch (lt.kind) {
    case LogicalKind::None:
      return std::nullopt;
    case LogicalKind::String:
      return "STRING";
    case LogicalKind::Map:
      return "MAP";
    case LogicalKind::List:
      return "LIST";
    case LogicalKind::Enum:
      return "ENUM";
    case LogicalKind::Decimal:
      return "DECIMAL(" + std::to_string(lt.precision) + "," + std::to_string(lt.scale) + ")";
    case LogicalKind::Date:
      return "DATE";
    case LogicalKind::Time:
      // The flag tells whether the values are adjusted to UTC: microseconds in UTC read
      // "TIME(MICROS,true)". Timestamps follow the same pattern.
      return "TIME(" + unit_name(lt.unit) + "," + flag(lt.adjusted_to_utc) + ")";
    case LogicalKind::Timestamp:
      return "TIMESTAMP(" + unit_name(lt.unit) + "," + flag(lt.adjusted_to_utc) + ")";
    case LogicalKind::Integer:
      // Bit width, then whether the integer is signed: an unsigned byte is "INTEGER(8,false)".
      return "INTEGER(" + std::to_string(lt.bit_width) + "," + flag(lt.is_signed) + ")";
    // A logical type of its own in Parquet, for columns that hold nothing but nulls, and not a
    // fallback.
    case LogicalKind::Unknown:
      return "UNKNOWN";
    case LogicalKind::Json:
      return "JSON";
    case LogicalKind::Bson:
      return "BSON";
    case LogicalKind::Uuid:
      return "UUID";
    case LogicalKind::Float16:
      return "FLOAT16";
    case LogicalKind::Variant:
      return lt.variant_version ? "VARIANT(" + std::to_string(*lt.variant_version) + ")"
                                : std::string("VARIANT");
    case LogicalKind::Geometry:
      // The format defines OGC:CRS84, longitude before latitude, as the meaning of an absent
      // reference system, so the default is spelled out here and for geography.
      return "GEOMETRY(" + lt.crs.value_or("OGC:CRS84") + ")";
    case LogicalKind::Geography:
      return "GEOGRAPHY(" + lt.crs.value_or("OGC:CRS84") + "," +
             edge_algorithm_name(lt.edge_algorithm) + ")";
    default:
      return "OTHER";  // a logical type newer than this report
  }
}

// Dots inside a name are not escaped: the paths {"a", "b"} and {"a.b"} both give "a.b". ColumnInfo
// keeps the parts as a list for that reason.
std::string dotted(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& part : path) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

// Searches the list from the start each time, which keeps values in the order first seen and suits
// the handful of codecs and encodings it is used for.
template <typename T>
void add_unique(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The deprecated min and max are ordered by signed comparison: right for numbers, wrong for
// bytes and unsigned integers, which are left out.
bool legacy_statistics_usable(const parquet::ColumnDescriptor& c) {
  if (c.physical_type == PhysicalType::ByteArray ||
      c.physical_type == PhysicalType::FixedLenByteArray || c.physical_type == PhysicalType::Int96)
    return false;
  // Unsigned columns are stored in the signed INT32 or INT64, so only the derived type tells them
  // apart. A UInt32 of 4294967295 is stored as -1 and would be ordered below 0. A column without a
  // derived type counts as usable here.
  const auto id = c.type ? c.type->id : platform::columnar::TypeId::Null;
  using platform::columnar::TypeId;
  return id != TypeId::UInt8 && id != TypeId::UInt16 && id != TypeId::UInt32 &&
         id != TypeId::UInt64;
}

// Returns the texts for display and, as a side effect, leaves the raw bytes in `chunk`. extreme()
// compares those bytes, because texts do not order like values: "10" sorts before "9".
StatisticsInfo statistics_info(const parquet::Statistics& s, const parquet::ColumnDescriptor& c,
                               ChunkInfo& chunk) {
  StatisticsInfo out;
  out.null_count = s.null_count;
  out.distinct_count = s.distinct_count;
  out.min_exact = s.is_min_value_exact;
  out.max_exact = s.is_max_value_exact;
  // Either of the newer fields being present rules out the old pair, so a minimum and a maximum of
  // different origin are not mixed. With `min_value` and the old `max` set, the chunk has a
  // minimum and no maximum.
  if (s.min_value || s.max_value) {
    chunk.min_bytes = s.min_value;
    chunk.max_bytes = s.max_value;
  } else if ((s.min || s.max) && legacy_statistics_usable(c)) {
    chunk.min_bytes = s.min;
    chunk.max_bytes = s.max;
    out.legacy = true;
  }
  if (chunk.min_bytes) out.min = statistic_text(c, *chunk.min_bytes);
  if (chunk.max_bytes) out.max = statistic_text(c, *chunk.max_bytes);
  return out;
}

// The index offsets are read from the chunk entry itself and so are filled in even when the
// column's metadata cannot be used.
ChunkInfo chunk_info(const parquet::ColumnChunk& cc, const parquet::ColumnDescriptor& c) {
  ChunkInfo out;
  out.path = dotted(c.path);
  out.file_offset = cc.file_offset;
  out.column_index_offset = cc.column_index_offset;
  out.column_index_length = cc.column_index_length;
  out.offset_index_offset = cc.offset_index_offset;
  out.offset_index_length = cc.offset_index_length;
  // Chunks with encryption metadata are treated as missing even if plain metadata is there too.
  // Codec, sizes and statistics then keep their defaults, so callers test `missing` before relying
  // on them.
  if (!cc.meta_data || cc.has_crypto_metadata) {
    out.missing = true;
    return out;
  }
  const parquet::ColumnMetaData& m = *cc.meta_data;
  out.codec = codec_name(m.codec);
  for (parquet::PageEncoding e : m.encodings) add_unique(out.encodings, encoding_name(e));
  out.num_values = m.num_values;
  out.compressed_bytes = m.total_compressed_size;
  out.uncompressed_bytes = m.total_uncompressed_size;
  out.data_page_offset = m.data_page_offset;
  out.dictionary_page_offset = m.dictionary_page_offset;
  out.index_page_offset = m.index_page_offset;
  out.bloom_filter_offset = m.bloom_filter_offset;
  out.bloom_filter_length = m.bloom_filter_length;
  // `out` is passed along as well, since statistics_info stores the raw minimum and maximum in it.
  if (m.statistics) out.statistics = statistics_info(*m.statistics, c, out);
  return out;
}

// The extreme of the chunks' values, or nullopt when a chunk with values lacks one or two
// values do not compare.
std::optional<std::string> extreme(const parquet::ColumnDescriptor& c,
                                   const std::vector<RowGroupInfo>& groups, size_t column,
                                   bool maximum) {
  // Points at bytes inside `groups`, which saves copying values that may be long and relies on the
  // groups staying unchanged during the loop.
  const std::string* best = nullptr;
  for (const RowGroupInfo& g : groups) {
    const ChunkInfo& chunk = g.chunks[column];
    // Such a chunk could hold a value beyond the others, so nothing can be said for the whole
    // file.
    if (chunk.missing) return std::nullopt;
    const auto& stats = chunk.statistics;
    // In Parquet the value count includes nulls, so 100 values with 100 nulls leave nothing to
    // compare. Such a chunk may lack a minimum and maximum without spoiling the result.
    const bool all_null = stats && stats->null_count && *stats->null_count == chunk.num_values;
    const std::optional<std::string>& bytes = maximum ? chunk.max_bytes : chunk.min_bytes;
    if (!bytes) {
      if (all_null || chunk.num_values == 0) continue;
      return std::nullopt;
    }
    if (!best) {
      best = &*bytes;
      continue;
    }
    // The arguments are swapped so that true means the new value wins in both directions. For the
    // maximum over 3, 9, 5 the best goes from 3 to 9 and stays there, since 9 < 5 is false. Equal
    // values keep the earlier one.
    const std::optional<bool> less =
        maximum ? statistic_less(c, *best, *bytes) : statistic_less(c, *bytes, *best);
    if (!less) return std::nullopt;
    if (*less) best = &*bytes;
  }
  // Reached without a value when there are no row groups or when the chunks are empty or all null.
  if (!best) return std::nullopt;
  return statistic_text(c, *best);
}

// Sums up one leaf column over the row groups. `column` indexes the chunks of each group, so every
// group must already have its full set of chunks, which make_file_info checks.
ColumnInfo column_info(const parquet::ColumnDescriptor& c, const parquet::SchemaElement& e,
                       const std::vector<RowGroupInfo>& groups, size_t column) {
  ColumnInfo out;
  out.path = c.path;
  out.top_field = c.field_index;
  out.physical_type = physical_name(c.physical_type);
  if (c.physical_type == PhysicalType::FixedLenByteArray) {
    // Appended piece by piece: g++ 12 at -O2 and above takes `"(" + std::to_string(n)` for an
    // overlapping memcpy (a false -Wrestrict that fills the default build's output).
    out.physical_type += '(';
    out.physical_type += std::to_string(c.type_length);
    out.physical_type += ')';
  }
  out.logical_type = logical_name(e.logical_type);
  out.converted_type = converted_name(e.converted_type);
  out.column_type = c.type ? column_type_text(*c.type) : "?";
  out.max_definition_level = c.max_definition_level;
  out.max_repetition_level = c.max_repetition_level;
  // One chunk without a null count makes the total unknown, because the sum of the rest would pass
  // for it: counts of 5, none and 2 are reported as no count, not as 7.
  bool nulls_known = true;
  int64_t nulls = 0;
  for (const RowGroupInfo& g : groups) {
    const ChunkInfo& chunk = g.chunks[column];
    // A missing chunk has no codec or encodings, and its empty defaults must not end up in the
    // lists.
    if (!chunk.missing) {
      add_unique(out.codecs, chunk.codec);
      for (const std::string& name : chunk.encodings) add_unique(out.encodings, name);
    }
    out.compressed_bytes += chunk.compressed_bytes;
    out.uncompressed_bytes += chunk.uncompressed_bytes;
    if (chunk.statistics && chunk.statistics->null_count)
      nulls += *chunk.statistics->null_count;
    else
      nulls_known = false;
    // One chunk with a filter or an index is enough to set these for the column; they do not
    // promise one in every row group.
    out.bloom_filter = out.bloom_filter || chunk.bloom_filter_offset.has_value();
    out.page_index = out.page_index || chunk.column_index_offset.has_value() ||
                     chunk.offset_index_offset.has_value();
  }
  // With no row groups the flag is still true after the loop, and the second test keeps that from
  // being reported as a count of 0.
  if (nulls_known && !groups.empty()) out.null_count = nulls;
  out.min = extreme(c, groups, column, false);
  out.max = extreme(c, groups, column, true);
  // Distinct counts cannot be added up, as groups may share values: {a, b} and {b, c} have two
  // each but three together. The count is therefore taken over only from a file with one row
  // group.
  if (groups.size() == 1 && groups[0].chunks[column].statistics)
    out.distinct_count = groups[0].chunks[column].statistics->distinct_count;
  return out;
}

// Depth-first walk of the element list, giving each element its depth, top-level field and
// leaf column. derive_schema has already checked the tree's shape.
void walk_schema(const parquet::FileMetaData& md, const parquet::DerivedSchema& derived,
                 std::vector<SchemaNodeInfo>& nodes) {
  // Maps an element's index back to its leaf column, the reverse of `schema_index`. Elements that
  // are not leaves keep -1.
  std::vector<int> leaf_of(md.schema.size(), -1);
  for (size_t c = 0; c < derived.columns.size(); ++c)
    if (derived.columns[c].schema_index < leaf_of.size())
      leaf_of[derived.columns[c].schema_index] = static_cast<int>(c);
  std::vector<int32_t> remaining;  // children still to come at each open level
  int top_fields = 0;
  int current_top = -1;
  // The depth is the number of levels open after finished ones are popped. For a root of two
  // children, the first a group with one leaf, the stack holds 2 after the root, then 1 and 1
  // after the group, then 1 and 0 at the leaf, and the depths come out as 0, 1, 2, 1.
  for (size_t i = 0; i < md.schema.size(); ++i) {
    const parquet::SchemaElement& e = md.schema[i];
    while (!remaining.empty() && remaining.back() == 0) remaining.pop_back();
    // The root also meets an empty stack, hence the test of `i`.
    if (i > 0 && remaining.empty()) break;  // elements past the root's children
    if (!remaining.empty()) --remaining.back();
    SchemaNodeInfo n;
    n.depth = static_cast<int>(remaining.size());
    // Top-level fields are numbered from 0 as they come up. Elements below them take over the
    // current number until the next one starts, and the root gets -1.
    if (n.depth == 1) current_top = top_fields++;
    n.top_field = n.depth == 0 ? -1 : current_top;
    n.name = e.name;
    // The root's repetition has no meaning in Parquet, so it is left out even when a file states
    // one.
    if (e.repetition && i > 0) n.repetition = repetition_name(*e.repetition);
    if (e.type && e.num_children == 0) {
      n.physical_type = physical_name(*e.type);
      if (*e.type == PhysicalType::FixedLenByteArray) n.type_length = e.type_length;
    }
    n.logical_type = logical_name(e.logical_type);
    n.converted_type = converted_name(e.converted_type);
    n.scale = e.scale;
    n.precision = e.precision;
    n.field_id = e.field_id;
    n.num_children = e.num_children;
    n.column = leaf_of[i];
    const auto& fields = derived.schema->fields;
    // A top-level field shows its complete type, nested parts included, and a leaf further down
    // shows the type of its own column. Groups in between get no type text.
    if (n.depth == 1 && static_cast<size_t>(n.top_field) < fields.size())
      n.column_type = column_type_text(*fields[static_cast<size_t>(n.top_field)].type);
    else if (n.column >= 0)
      n.column_type = column_type_text(*derived.columns[static_cast<size_t>(n.column)].type);
    nodes.push_back(std::move(n));
    // Comes last, after the depth has been taken, since the new level belongs to the element's
    // children and not to itself.
    if (e.num_children > 0) remaining.push_back(e.num_children);
  }
}

}  // namespace

// Takes the plain number from the footer, so codecs without a name here can still be reported: 6
// is "ZSTD", 8 becomes "CODEC(8)".
std::string codec_name(int32_t codec) {
  static constexpr const char* kNames[] = {"UNCOMPRESSED", "SNAPPY", "GZIP", "LZO",
                                           "BROTLI",       "LZ4",    "ZSTD", "LZ4_RAW"};
  if (codec >= 0 && static_cast<size_t>(codec) < std::size(kNames)) return kNames[codec];
  return "CODEC(" + std::to_string(codec) + ")";
}

std::string encoding_name(parquet::PageEncoding encoding) {
  // The position is the encoding's number in the format. "GROUP_VAR_INT" has to keep its place at
  // 1 so that the later names stay right, such as "RLE" at 3 and "BYTE_STREAM_SPLIT" at 9.
  static constexpr const char* kNames[] = {
      "PLAIN",          "GROUP_VAR_INT",       "PLAIN_DICTIONARY",        "RLE",
      "BIT_PACKED",     "DELTA_BINARY_PACKED", "DELTA_LENGTH_BYTE_ARRAY", "DELTA_BYTE_ARRAY",
      "RLE_DICTIONARY", "BYTE_STREAM_SPLIT"};
  const auto i = static_cast<int32_t>(encoding);
  if (i >= 0 && static_cast<size_t>(i) < std::size(kNames)) return kNames[i];
  return "ENCODING(" + std::to_string(i) + ")";
}

// Works from the decoded footer alone and reads no file. The order matters: the derived schema
// gives the leaf columns, the row groups are described against them, and the column summaries come
// last because they add up the finished groups.
ConvResult<FileInfo> make_file_info(std::string path, uint64_t size,
                                    const parquet::FileMetaData& md) {
  auto derived = parquet::derive_schema(md);
  if (!derived)
    return context(derived.error().with_context("file schema"), "Failed to create parquet reader");
  FileInfo info;
  info.path = std::move(path);
  info.size = size;
  info.num_rows = md.num_rows;
  info.format_version = md.version;
  info.created_by = md.created_by;
  // Starts from the footer's own mark; the chunk loop below also sets it when a single chunk is
  // encrypted.
  info.encrypted_columns = md.has_encryption_algorithm;
  for (const auto& [key, value] : md.key_value_metadata) {
    info.key_value_metadata.push_back({key, value});
    // All pairs are kept, but the field count comes from the first Arrow schema that can be
    // decoded. One that cannot is no error: the count stays empty and a later entry under the same
    // key is tried.
    if (key != "ARROW:schema" || info.arrow_schema_fields) continue;
    if (auto bytes = parquet::decode_base64(value))
      if (auto fields = parquet::read_arrow_schema(*bytes))
        info.arrow_schema_fields = fields->size();
  }
  walk_schema(md, *derived, info.schema);
  const auto& columns = derived->columns;
  for (const parquet::RowGroup& rg : md.row_groups) {
    RowGroupInfo g;
    g.num_rows = rg.num_rows;
    g.total_byte_size = rg.total_byte_size;
    g.compressed_bytes = rg.total_compressed_size;
    g.file_offset = rg.file_offset;
    // Checked before the loop that indexes both lists with the same number. The group is appended
    // only at the end, so the current size of `row_groups` is the index of the one at fault.
    if (rg.columns.size() != columns.size()) {
      return context(platform::Error::corruption(
                         "row group " + std::to_string(info.row_groups.size()) + " has " +
                         std::to_string(rg.columns.size()) + " column chunks but the schema has " +
                         std::to_string(columns.size()) + " columns"),
                     "Failed to create parquet reader");
    }
    int64_t compressed = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
      g.chunks.push_back(chunk_info(rg.columns[c], columns[c]));
      compressed += g.chunks.back().compressed_bytes;
      info.encrypted_columns = info.encrypted_columns || rg.columns[c].has_crypto_metadata;
    }
    // The footer may leave the group's compressed size out. The sum over its chunks then stands
    // in, so chunks of 400 and 600 bytes give 1000.
    if (!g.compressed_bytes) g.compressed_bytes = compressed;
    // Without a stated offset the group starts where its first chunk does, and a dictionary page
    // comes before the data pages. An offset of 0 counts as no dictionary, since a Parquet file
    // begins with its magic bytes. A dictionary at 4 and data at 120 give 4.
    if (!g.file_offset && !g.chunks.empty()) {
      const ChunkInfo& first = g.chunks.front();
      g.file_offset = first.dictionary_page_offset && *first.dictionary_page_offset > 0
                          ? *first.dictionary_page_offset
                          : first.data_page_offset;
    }
    info.row_groups.push_back(std::move(g));
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    // The descriptor knows the derived type, while the logical and converted types are read from
    // the schema element it came from.
    const size_t element = columns[c].schema_index;
    info.columns.push_back(column_info(columns[c], md.schema[element], info.row_groups, c));
  }
  return info;
}

ConvResult<FileInfo> read_file_info(const std::string& path) {
  auto file = platform::remote::open_location(path);
  if (!file)
    return context(file.error(),
                   "Failed to open parquet file '" + platform::remote::presentable_url(path) + "'");
  auto md = parquet::read_footer(**file);
  // The footer's error is turned into the message together with the file, which is open at this
  // point.
  if (!md) return parquet_open_error(md.error(), **file);
  auto info = make_file_info(path, (*file)->size(), *md);
  // Taken after the footer has been read, so that the cost of reading it is part of the figures.
  if (info) info->remote = (*file)->remote_stats();
  return info;
}

}  // namespace gridpeek
