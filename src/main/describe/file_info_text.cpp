// Text layout of the schema tree and the information report.
#include "src/main/describe/file_info_text.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/remote/presentable.hpp"
#include "platform/terminal/width.hpp"

namespace gridpeek {

namespace {

using Row = std::vector<std::string>;

// An absent count prints as "-", which keeps "not stated" apart from a stated 0.
std::string text_of(const std::optional<int64_t>& v) {
  return v ? std::to_string(*v) : std::string("-");
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// "1.2 MiB": one decimal in the largest binary unit below the size.
std::string human_size(uint64_t bytes) {
  // The first division happens before the loop, so index 0 is already KiB. 1258291 bytes become
  // 1228.8, then 1.2 with `unit` at 1, giving "1.2 MiB".
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double v = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // The bound on `unit` keeps the index inside kUnits. EiB is enough as the last unit, since the
  // largest uint64_t is just under 16 EiB.
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", v, kUnits[unit]);
  return buffer;
}

// The share of the uncompressed size that compression removed: 250 of 1000 bytes gives "75.0%".
// Chunks that grew give a negative figure, so 1100 of 1000 gives "-10.0%".
std::string saved_text(int64_t compressed, int64_t uncompressed) {
  // The sizes come from the footer. A zero total would divide by zero and a negative one has no
  // meaning, so both print as "-".
  if (uncompressed <= 0 || compressed < 0) return "-";
  char buffer[32];
  std::snprintf(
      buffer, sizeof buffer, "%.1f%%",
      100.0 * (1.0 - static_cast<double>(compressed) / static_cast<double>(uncompressed)));
  return buffer;
}

// Rows padded to common column widths (by display width), two spaces apart; `right[c]` aligns
// column c to the right.
std::vector<std::string> align(const std::vector<Row>& rows, const std::vector<bool>& right) {
  // Two passes: the widest cell of each column must be known before the first line can be padded.
  // Rows may differ in length; `widths` grows to the longest one.
  std::vector<size_t> widths;
  for (const Row& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t c = 0; c < row.size(); ++c)
      widths[c] = std::max(widths[c], platform::terminal::display_width(row[c]));
  }
  std::vector<std::string> out;
  for (const Row& row : rows) {
    std::string line = "  ";
    for (size_t c = 0; c < row.size(); ++c) {
      // Cannot wrap below zero, because widths[c] is the maximum of this same measure over all
      // rows. Both passes have to measure with the same function.
      const size_t pad = widths[c] - platform::terminal::display_width(row[c]);
      // Columns past the end of `right` align left, so an empty vector aligns the whole table
      // left.
      const bool to_right = c < right.size() && right[c];
      if (to_right) line.append(pad, ' ');
      line += row[c];
      // The last cell gets neither padding nor a gap after it, so a left-aligned last column adds
      // no trailing spaces.
      if (c + 1 < row.size()) {
        if (!to_right) line.append(pad, ' ');
        line += "  ";
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string node_text(const SchemaNodeInfo& n) {
  std::string line(static_cast<size_t>(n.depth) * 2, ' ');
  line += one_line(n.name, kMaxMetadataChars);
  // The root line is the bare name, without a colon or types; schema_lines marks it as the
  // heading.
  if (n.depth == 0) return line;
  line += ':';
  if (n.repetition) line += " " + *n.repetition;
  if (n.physical_type) {
    line += " " + *n.physical_type;
    if (n.type_length) {
      // Piece by piece: g++ 12 at -O2 and above takes `"(" + std::to_string(n)` for an
      // overlapping memcpy (a false -Wrestrict that fills the default build's output).
      line += '(';
      line += std::to_string(*n.type_length);
      line += ')';
    }
  } else {
    line += " group";
  }
  if (n.logical_type) line += " " + *n.logical_type;
  if (n.converted_type) {
    std::string converted = *n.converted_type;
    // Both numbers must be present: precision 10 and scale 2 give "[DECIMAL(10,2)]", while a lone
    // precision leaves "[DECIMAL]".
    if (converted == "DECIMAL" && n.precision && n.scale)
      converted += "(" + std::to_string(*n.precision) + "," + std::to_string(*n.scale) + ")";
    line += " [" + converted + "]";
  }
  if (n.field_id) line += " id=" + std::to_string(*n.field_id);
  if (n.column_type) line += " -> " + *n.column_type;
  return line;
}

void add(std::vector<ReportLine>& out, std::string text, int field = -1, bool heading = false) {
  out.push_back({std::move(text), field, heading});
}

std::string statistic(const std::optional<std::string>& v) {
  return v ? one_line(*v, kMaxStatisticChars) : std::string("-");
}

}  // namespace

std::string one_line(std::string_view text, size_t max_chars) {
  std::string out;
  size_t chars = 0;
  // `pos` advances by bytes and `chars` by decoded characters, so the limit counts characters, not
  // bytes or terminal columns.
  for (size_t pos = 0; pos < text.size();) {
    const auto decoded = platform::terminal::decode_char(text, pos);
    // The last slot goes to "…" only if text remains after the current character. With a limit of
    // 5, "abcde" stays whole and "abcdef" becomes "abcd…". Callers pass SIZE_MAX for no practical
    // limit.
    if (chars + 1 == max_chars && pos + decoded.length < text.size()) {
      out += "…";
      return out;
    }
    // A genuine U+FFFD takes three bytes in UTF-8, so one of length 1 marks an undecodable byte.
    // It is replaced by the encoded character, as copying the raw byte would leave the output
    // invalid UTF-8.
    if (platform::terminal::is_control(decoded.value))
      out += ' ';
    else if (decoded.value == 0xFFFD && decoded.length == 1)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(pos, decoded.length));
    pos += decoded.length;
    ++chars;
  }
  return out;
}

std::vector<ReportLine> schema_lines(const FileInfo& info) {
  std::vector<ReportLine> out;
  for (const SchemaNodeInfo& n : info.schema) add(out, node_text(n), n.top_field, n.depth == 0);
  return out;
}

// Each section is aligned on its own, so a long metadata value or path does not widen the other
// tables.
std::vector<ReportLine> info_lines(const FileInfo& info) {
  std::vector<ReportLine> out;
  std::vector<Row> facts;
  facts.push_back({"File", one_line(platform::remote::presentable_url(info.path), SIZE_MAX)});
  facts.push_back({"Size", std::to_string(info.size) + " bytes (" + human_size(info.size) + ")"});
  if (info.remote) {
    using platform::remote::presentable_url, platform::remote::scrub_secrets;
    facts.push_back({"URL", one_line(presentable_url(info.remote->url), SIZE_MAX)});
    // The ETag is the server's text.
    const std::string etag = scrub_secrets(info.remote->etag);
    // Tested after scrubbing, so an ETag that ends up empty also shows "-".
    facts.push_back({"ETag", etag.empty() ? "-" : one_line(etag, 100)});
    facts.push_back({"Requests", std::to_string(info.remote->requests) + " (" +
                                     std::to_string(info.remote->bytes) + " bytes received)"});
  }
  facts.push_back({"Rows", std::to_string(info.num_rows)});
  facts.push_back({"Row groups", std::to_string(info.row_groups.size())});
  facts.push_back({"Columns", std::to_string(info.columns.size())});
  facts.push_back({"Format version", std::to_string(info.format_version)});
  facts.push_back(
      {"Created by", info.created_by ? one_line(*info.created_by, kMaxMetadataChars) : "-"});
  facts.push_back({"Encryption", info.encrypted_columns
                                     ? "encrypted columns (their data cannot be read)"
                                     : "none"});
  // The facts have no heading above them, so the two-space indent from align is cut off and they
  // start at the margin.
  for (std::string& line : align(facts, {})) add(out, line.substr(2));

  add(out, "");
  add(out, "Key-value metadata", -1, true);
  if (info.key_value_metadata.empty()) add(out, "  (none)");
  std::vector<Row> pairs;
  for (const KeyValueInfo& kv : info.key_value_metadata) {
    std::string value;
    // The stored Arrow schema is one long base64 string, so a summary replaces it. The byte count
    // is that of the encoded text, not of the decoded schema.
    if (kv.key == "ARROW:schema") {
      value = "stored Arrow schema";
      if (info.arrow_schema_fields)
        value += " of " + std::to_string(*info.arrow_schema_fields) + " fields";
      else
        value += " (unreadable, ignored)";
      value += ", " + std::to_string(kv.value.size()) + " bytes of base64";
    } else {
      value = one_line(kv.value, kMaxMetadataChars);
    }
    pairs.push_back({one_line(kv.key, kMaxMetadataChars), std::move(value)});
  }
  for (std::string& line : align(pairs, {})) add(out, std::move(line));

  add(out, "");
  add(out, "Columns", -1, true);
  std::vector<Row> rows;
  // The headings are an ordinary row, so they count towards the widths and follow their column's
  // alignment. This row, the cells below and `numeric` must keep the same 18 entries in the same
  // order.
  rows.push_back({"#", "path", "physical", "logical", "type", "def", "rep", "codecs", "encodings",
                  "compressed", "uncompressed", "saved", "nulls", "min", "max", "distinct", "bloom",
                  "page index"});
  for (size_t c = 0; c < info.columns.size(); ++c) {
    const ColumnInfo& col = info.columns[c];
    rows.push_back(
        {std::to_string(c), one_line(join(col.path, "."), kMaxMetadataChars), col.physical_type,
         col.logical_type.value_or(col.converted_type.value_or("-")), col.column_type,
         std::to_string(col.max_definition_level), std::to_string(col.max_repetition_level),
         join(col.codecs, ","), join(col.encodings, ","), std::to_string(col.compressed_bytes),
         std::to_string(col.uncompressed_bytes),
         saved_text(col.compressed_bytes, col.uncompressed_bytes), text_of(col.null_count),
         statistic(col.min), statistic(col.max), text_of(col.distinct_count),
         col.bloom_filter ? "yes" : "no", col.page_index ? "yes" : "no"});
  }
  const std::vector<bool> numeric = {true, false, false, false, false, true,  true, false, false,
                                     true, true,  true,  true,  false, false, true, false, false};
  const std::vector<std::string> table = align(rows, numeric);
  for (size_t i = 0; i < table.size(); ++i)
    add(out, table[i], i == 0 ? -1 : info.columns[i - 1].top_field);

  add(out, "");
  add(out, "Row groups", -1, true);
  std::vector<Row> groups;
  groups.push_back({"#", "rows", "bytes", "compressed", "offset"});
  for (size_t g = 0; g < info.row_groups.size(); ++g) {
    const RowGroupInfo& rg = info.row_groups[g];
    groups.push_back({std::to_string(g), std::to_string(rg.num_rows),
                      std::to_string(rg.total_byte_size), text_of(rg.compressed_bytes),
                      text_of(rg.file_offset)});
  }
  for (std::string& line : align(groups, {true, true, true, true, true})) add(out, line);
  return out;
}

std::string join_lines(const std::vector<ReportLine>& lines) {
  std::string out;
  for (const ReportLine& line : lines) {
    out += line.text;
    out += '\n';
  }
  return out;
}

}  // namespace gridpeek
