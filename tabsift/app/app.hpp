// App: the state of one viewer run, and its construction from the parsed options: delimiter
// (detected when asked), shared reader settings, the indexed reader with its index thread, the
// rows view with its first window, the echo column check, then the start-up column filter and
// the start-up row filter or find, or the start-up condition.
//
// Thread-safety: built and used by the viewer's entry thread; background threads only reach it
// through their own shared records.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "tabsift/app/where_scan.hpp"
#include "tabsift/table/column_mask.hpp"
#include "tabsift/table/csv.hpp"
#include "tabsift/table/find.hpp"
#include "tabsift/input/options.hpp"
#include "tabsift/input/events.hpp"
#include "tabsift/table/view.hpp"

namespace tabsift {

// The event source's tick: the loop looks at background work at least this often.
inline constexpr std::chrono::milliseconds kTick{250};
// Records the dialect sniffer examines.
inline constexpr size_t kSniffSampleRecords = 200;

// What construction is given (already parsed and checked).
struct AppOptions {
  std::string path;  // the reader path of the input
  DelimiterChoice delimiter;
  bool no_headers = false;
  std::optional<std::string> columns;
  std::optional<std::string> filter;
  std::optional<std::string> find;
  std::optional<std::string> where;  // a condition on the rows, evaluated on the CSV
  bool ignore_case = false;
  std::optional<std::string> echo_column;
  bool debug = false;
  std::optional<std::string> filename;  // as typed; absent for standard input
  std::shared_ptr<platform::GrowingFileFeed> feed;  // while the file is still being written
  platform::columnar::NullRule nulls;                // which fields are nulls
  platform::columnar::SchemaPtr column_types;        // the writer's column types, if known
};

// The delimiter byte for `choice`; Auto sniffs `path` and falls back to the comma silently.
uint8_t delimiter_byte(DelimiterChoice choice, const std::string& path);

struct App {
  // Errors: Csv (opening the reader, a fetch), ColumnNameNotFound (echo column),
  // InvalidCondition (a start-up condition that does not parse or bind). An invalid start-up
  // pattern is not an error: it becomes the "Invalid regex: " message.
  static ViewerResult<App> create(const AppOptions& options);

  std::shared_ptr<const ReaderSettings> settings;
  RowWindow row_window;
  std::optional<std::string> echo_column;
  std::optional<std::string> filename;
  bool ignore_case = false;
  bool debug = false;
  uint64_t column_count = 0;
  std::unordered_map<uint64_t, uint16_t> width_overrides;  // by file column
  bool sort_descending = false;
  std::optional<std::string> status_message;
  EventSource events{kTick};
  // The current find or row filter, and the column filter; both can be replaced by commands.
  std::unique_ptr<MatchFinder> finder;
  std::optional<ColumnMask> column_mask;
  bool first_match_shown = false;  // the view already moved to the current find's first match
  // The condition choosing the rows shown, in place of a row filter (the two do not combine).
  std::unique_ptr<WhereScan> where;
};

}  // namespace tabsift
