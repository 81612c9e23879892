/*
 * Prints a lake table's commit history as an aligned text table or as JSON. print_history reads
 * the history and passes it to history_text, which either hands over to json_document or collects
 * every row as strings first, because the column widths are known only after the last row. A
 * timestamp of 0 and an empty operation count as unknown in both forms: the text shows "-", the
 * JSON null. Iceberg tables get different wording and a fifth column, the parent.
 */
#include "src/main/describe/history_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/columnar/lake/time_text.hpp"
#include "platform/remote/presentable.hpp"
#include "src/main/describe/json_writer.hpp"

namespace gridpeek {

namespace {

using platform::lake::TableVersion;

// 0 stands for an unknown time, so a commit at exactly the Unix epoch would also show as "-".
std::string time_text(const TableVersion& v) {
  return v.timestamp_ms == 0 ? "-" : platform::lake::utc_time_text(v.timestamp_ms);
}

std::string json_document(const platform::lake::TableHistory& history, const std::string& shown) {
  JsonWriter w;
  w.open('{');
  w.member("table", shown);
  w.member("format", history.format);
  w.key("versions");
  w.open('[');
  for (const TableVersion& v : history.versions) {
    // open() writes no separator of its own, so an array element needs next() first; key() and
    // member() call it themselves.
    w.next();
    w.open('{');
    w.member("version", v.version);
    w.member("parent", v.parent);
    w.member("timestamp_ms", v.timestamp_ms != 0 ? std::optional<int64_t>(v.timestamp_ms)
                                                 : std::nullopt);
    // time_text runs only for a known time, so its "-" does not reach the JSON.
    w.member("timestamp", v.timestamp_ms != 0 ? std::optional<std::string>(time_text(v))
                                              : std::nullopt);
    w.member("operation",
             v.operation.empty() ? std::nullopt : std::optional<std::string>(v.operation));
    w.member_bool("current", v.current);
    w.close('}');
  }
  w.close(']');
  w.close('}');
  return w.take();
}

}  // namespace

std::string history_text(const platform::lake::TableHistory& history, const std::string& shown,
                         bool json) {
  if (json) return json_document(history, shown);
  const bool iceberg = history.format == "Iceberg";
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"", iceberg ? "snapshot" : "version", "committed at (UTC)", "operation"});
  // The heading and the data rows must gain this cell together: widths is sized from the heading
  // row and then indexed by each row's cells.
  if (iceberg) rows.back().push_back("parent");
  for (const TableVersion& v : history.versions) {
    rows.push_back({v.current ? "*" : "", std::to_string(v.version), time_text(v),
                    v.operation.empty() ? "-" : v.operation});
    if (iceberg) rows.back().push_back(v.parent ? std::to_string(*v.parent) : "-");
  }
  // Widths count bytes and include the heading. Versions 9 and 10 under "version" (7 wide) get 6
  // and 5 spaces in front.
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  const size_t n = history.versions.size();
  std::string out = history.format + " table " + shown + ": " + std::to_string(n) +
                    (iceberg ? (n == 1 ? " snapshot" : " snapshots")
                             : (n == 1 ? " version" : " versions")) +
                    (n > 0 ? " (* the one read without --as-of)" : "") + "\n";
  if (n >= platform::lake::kMaxHistoryVersions)
    out += "(the latest " + std::to_string(platform::lake::kMaxHistoryVersions) + " only)\n";
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      // Numbers to the right, texts to the left; the last column unpadded.
      const bool number = c == 1 || (iceberg && c == 4);
      // Cannot wrap below zero, since widths[c] is the maximum over these same rows.
      const std::string pad(widths[c] - row[c].size(), ' ');
      if (c) line += "  ";
      line += number ? pad + row[c] : (c + 1 == row.size() ? row[c] : row[c] + pad);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

ConvStatus print_history(const Args& args) {
  const std::string& path = args.paths.front();
  const std::string shown = platform::remote::presentable_url(path);
  auto history = platform::lake::read_table_history(path);
  if (!history)
    return context(history.error(), "Failed to read the history of '" + shown + "'");
  const std::string text = history_text(*history, shown, args.json);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return context(platform::io_error(errno), "Failed to write the history");
  return {};
}

}  // namespace gridpeek
