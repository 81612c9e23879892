// An add action's statistics and partition values as FileStats (see file_stats.hpp).
#include "platform/columnar/lake/delta/file_stats.hpp"

#include <charconv>
#include <string>

#include "platform/json_limits.hpp"

namespace platform::lake::delta {

namespace {

using json = nlohmann::json;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts
// once: "é" is the two bytes C3 A9 and gives 1. The prefix limit is in characters, and size()
// would discard maxima of non-ASCII text that are still short enough.
size_t code_points(std::string_view text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

bool flat(const columnar::DataType& type) {
  switch (type.id) {
    case columnar::TypeId::Struct:
    case columnar::TypeId::List:
    case columnar::TypeId::LargeList:
    case columnar::TypeId::Map:
      return false;
    default:
      return true;
  }
}

// Numbers keep their JSON spelling through dump(), and the form records which kind of text it is;
// nothing is converted to the column's type here. Null, arrays and objects give nullopt, meaning
// unknown.
std::optional<StatValue> stat_of(const json& value) {
  if (value.is_string()) return StatValue{StatValue::Form::JsonText, value.get<std::string>()};
  if (value.is_number_integer()) return StatValue{StatValue::Form::JsonInteger, value.dump()};
  if (value.is_number_float()) return StatValue{StatValue::Form::JsonReal, value.dump()};
  if (value.is_boolean()) return StatValue{StatValue::Form::JsonBool, value.dump()};
  return std::nullopt;
}

// A count: a JSON integer at or above 0 (a parsed checkpoint's are signed).
std::optional<int64_t> count_of(const json& value) {
  // nlohmann parses a literal without a minus sign as unsigned, so this is the usual branch for
  // JSON text. A count above INT64_MAX becomes unknown instead of wrapping negative.
  if (value.is_number_unsigned())
    return value.get<uint64_t>() <= uint64_t{INT64_MAX}
               ? std::optional<int64_t>(static_cast<int64_t>(value.get<uint64_t>()))
               : std::nullopt;
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<int64_t>();
  return std::nullopt;
}

// The result points into `object` and lives only as long as it does. A missing key and a value
// that is not an object both give nullptr, which column_entry accepts.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

const json* column_entry(const json* object, const LakeColumn& column) {
  if (object == nullptr) return nullptr;
  auto it = object->find(column.physical_name.empty() ? column.name : column.physical_name);
  return it == object->end() ? nullptr : &*it;
}

void read_stats(const json& stats, const std::vector<LakeColumn>& columns, size_t string_prefix,
                FileStats& out) {
  if (const auto it = stats.find("numRecords"); it != stats.end())
    if (const auto rows = count_of(*it)) out.rows = static_cast<uint64_t>(*rows);
  const json* mins = member(stats, "minValues");
  const json* maxes = member(stats, "maxValues");
  const json* nulls = member(stats, "nullCount");
  for (size_t c = 0; c < columns.size(); ++c) {
    const LakeColumn& column = columns[c];
    // Skipped columns keep their slot in out.columns, so index c means the same column in both
    // vectors. Partition columns already have their value from add_file_stats.
    if (column.partition || !column.type || !flat(*column.type)) continue;
    ColumnStats& s = out.columns[c];
    if (const json* v = column_entry(mins, column)) s.min = stat_of(*v);
    if (const json* v = column_entry(maxes, column)) {
      s.max = stat_of(*v);
      // A text as long as the prefix may be a cut value, which is no upper bound.
      if (s.max && s.max->form == StatValue::Form::JsonText &&
          code_points(s.max->text) >= string_prefix)
        s.max.reset();
    }
    if (const json* v = column_entry(nulls, column)) s.null_count = count_of(*v);
  }
}

}  // namespace

size_t stats_string_prefix(const json& configuration) {
  if (!configuration.is_object()) return kDefaultStatsStringPrefix;
  const auto it = configuration.find("delta.dataSkippingStringPrefixLength");
  if (it == configuration.end()) return kDefaultStatsStringPrefix;
  // A negative JSON number is not unsigned and falls through to 0, as booleans do.
  if (it->is_number_unsigned()) return it->get<size_t>();
  if (!it->is_string()) return 0;
  const std::string& text = it->get_ref<const std::string&>();
  size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole string must be digits: "64" gives 64, while "64k" stops at the k and "-1" fails at
  // once, both giving 0. With 0, every text maximum passes the length test in read_stats and is
  // dropped.
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

FileStats add_file_stats(const json& add, const std::vector<LakeColumn>& columns,
                         const std::vector<columnar::ArrayPtr>& partition_cells,
                         size_t string_prefix) {
  FileStats out;
  out.columns.resize(columns.size());
  // Counts partition columns only, as the cells have no entry for the others: with columns region
  // (partition), id, day (partition), day at c = 2 takes cell 1.
  size_t partition = 0;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (!columns[c].partition) continue;
    out.columns[c].partition = true;
    out.columns[c].value =
        partition < partition_cells.size() ? partition_cells[partition] : nullptr;
    ++partition;
  }
  if (const auto it = add.find("stats"); it != add.end() && it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    if (text.size() <= kMaxStatsTextBytes) {
      if (auto guard = guard_json(text); guard) {
        // With exceptions off, malformed text yields a discarded value, which is not an object, so
        // control falls through to stats_parsed.
        const json parsed = json::parse(text, nullptr, false);
        if (parsed.is_object()) {
          read_stats(parsed, columns, string_prefix, out);
          return out;
        }
      }
    }
  }
  // A Parquet checkpoint may hold the statistics as a struct instead.
  if (const json* parsed = member(add, "stats_parsed"))
    read_stats(*parsed, columns, string_prefix, out);
  return out;
}

}  // namespace platform::lake::delta
