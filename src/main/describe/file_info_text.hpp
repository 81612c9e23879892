// The human-readable reports of a FileInfo: the --schema tree and the --info pages, as lines
// that remember which CSV column (top-level field) they describe, so the viewer's information
// page can highlight the selected column's lines.
//
//   for (const ReportLine& line : info_lines(info)) std::puts(line.text.c_str());
//
// Every line is one line of valid UTF-8 without control characters: values from the file
// (names, metadata, statistics) are flattened and shortened to fit.
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "src/main/describe/file_info.hpp"

namespace gridpeek {

// Longest key-value metadata value shown, in characters; longer ones end in "…".
inline constexpr size_t kMaxMetadataChars = 100;
// Longest minimum or maximum shown in the column table, in characters.
inline constexpr size_t kMaxStatisticChars = 40;

struct ReportLine {
  std::string text;
  int field = -1;        // the top-level field (CSV column) the line describes, -1 for none
  bool heading = false;  // a section title
};

// "schema" and one line per schema element, indented two spaces per level:
// "  price: optional FIXED_LEN_BYTE_ARRAY(9) DECIMAL(18,2) [DECIMAL] -> Decimal128(18, 2)".
std::vector<ReportLine> schema_lines(const FileInfo& info);

// The file's facts and key-value metadata, the column table and the row group table.
std::vector<ReportLine> info_lines(const FileInfo& info);

// The lines joined, each followed by a line feed.
std::string join_lines(const std::vector<ReportLine>& lines);

// `text` on one line: control characters as spaces, invalid UTF-8 as U+FFFD, at most
// `max_chars` characters (the last one "…" when shortened).
std::string one_line(std::string_view text, size_t max_chars);

}  // namespace gridpeek
