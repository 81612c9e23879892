// The table widget: the viewer's main screen drawn from FrameState into a cell buffer.
//
// The loop keeps one FrameState for the whole run, fills it before each frame, builds a
// TableWidget over the rows view's headings and window and calls render(). The widget reads
// everything it shows from the state and writes back what only it knows: the layout (column
// widths, row heights), how many columns fitted, where the table ends and the prompt cursor.
//
// Screen: line 0 and 2 frame the header band, line 1 holds the headings, lines 3 .. h-3 the
// rows, line h-2 the bottom border and h-1 the status line. Column widths count UTF-8 bytes,
// wrapping counts characters, drawing counts display cells.
//
// Thread-safety: one thread (the loop) renders; nothing is shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/regex/regex.hpp"
#include "platform/terminal/buffer.hpp"
#include "tabsift/table/csv.hpp"
#include "tabsift/table/find.hpp"
#include "tabsift/input/input.hpp"
#include "tabsift/table/sort.hpp"
#include "tabsift/table/view.hpp"

namespace tabsift {

struct SearchSummary {
  std::optional<uint64_t> current_match_index;
  std::optional<uint64_t> filtered_position;
  std::optional<MatchRecord> active_match;
  uint64_t column_index = 0;               // meaningful when column_name is present
  std::optional<std::string> column_name;  // the search is limited to this column
  std::optional<platform::regex::Regex> search_pattern;  // unset for a range filter
  // A search for a cell's value (MatchFinder::null_match): only nulls match it, or only values.
  std::optional<bool> null_match;
  std::optional<std::string> range_label;  // a range filter: the range, as the chart names it
  uint64_t match_total = 0;
  // Progress while nothing matched yet: rows tested of the rows the index has counted so far.
  uint64_t rows_scanned = 0;
  std::optional<uint64_t> rows_indexed;  // absent before the index has counted any
  bool rows_indexed_exact = false;       // the index has been through the whole file
  bool search_done = false;
  bool filtering = false;
};

// The two indices of the rows view's selection the widget uses.
struct FrameSelection {
  std::optional<uint64_t> row;     // index among the window's rows
  std::optional<uint64_t> column;  // visible column, 0 being the one at column_offset
};

struct PromptState {
  std::string text;
  uint16_t cursor = 0;  // characters before the cursor
  KeyMode mode = KeyMode::Default;
  std::optional<uint64_t> column_matches;  // the column prompt: columns whose names match
};

struct SortSummary {
  std::string column_name;
  SortPhase status;
  bool descending = false;
};

struct TimingStats {
  std::optional<std::chrono::nanoseconds> fetch_time;
  std::optional<std::chrono::nanoseconds> position_copy_time;
  uint64_t positions = 0;
  uint64_t seeks = 0;
  uint64_t records_parsed = 0;
  std::optional<std::chrono::nanoseconds> search_time;
  std::optional<std::chrono::nanoseconds> draw_time;
};

enum class RowTotalKind { NotCounted, Estimated, Exact };

// The conversion that is still writing the file shown.
struct ConversionSummary {
  uint64_t rows_done = 0;
  uint64_t rows_total = 0;
  bool finished = false;
  std::optional<std::string> failure;
  std::optional<std::string> warning;
  std::optional<std::string> paused;       // shown instead of the rows converted while it waits
  std::optional<std::string> source_read;  // what the source has cost so far
};

// The condition choosing the rows shown (the Where: prompt, --where).
struct WhereSummary {
  std::string text;
  uint64_t rows = 0;  // kept so far; final once the scan or the conversion is done
  std::optional<std::string> failure;
};

struct ColumnMaskSummary {
  std::string pattern;
  uint64_t shown_count = 0;
  uint64_t total_count = 0;
  bool no_match = false;
};

struct LayoutResult {
  std::vector<uint16_t> column_widths;  // one per heading
  std::vector<uint16_t> row_heights;    // one per row handed in
  uint16_t row_number_width = 1;
  uint16_t first_column_x = 6;
  uint16_t row_number_area_width = 4;
};

struct BorderPositions {
  uint16_t separator_x = 0;
  uint16_t first_row_y = 3;
};

struct FrameState {
  // Filled by the loop.
  std::optional<SearchSummary> search_summary;
  std::optional<FrameSelection> selection;
  std::optional<std::string> filename;
  std::optional<PromptState> prompt;
  std::optional<SortSummary> sort_summary;
  std::optional<std::string> status_message;
  std::optional<std::string> echo_column;
  TimingStats timing_stats;
  bool show_timings = false;
  uint64_t row_total = 0;
  RowTotalKind row_total_kind = RowTotalKind::NotCounted;
  std::optional<ColumnMaskSummary> column_mask_summary;
  std::optional<ConversionSummary> conversion;  // only while the file is being written
  std::optional<WhereSummary> where;
  std::unordered_map<uint64_t, uint16_t> width_overrides;  // by source_index
  uint64_t row_offset = 0;
  uint64_t column_offset = 0;
  uint64_t column_total = 0;
  bool ignore_case = false;
  bool wrap_enabled = false;
  bool wrap_by_words = false;

  // Written back by render().
  std::optional<LayoutResult> layout_result;
  uint64_t columns_drawn = 0;
  uint16_t columns_end_x = 0;
  bool columns_cut_off = false;
  std::optional<BorderPositions> border_positions;
  std::optional<platform::terminal::Position> prompt_cursor;
};

class TableWidget {
 public:
  // Both lists are borrowed for the life of the widget (one frame).
  TableWidget(std::span<const ColumnHeading> headings, std::span<const TableRow> rows)
      : headings_(headings), rows_(rows) {}

  void render(platform::terminal::Rect area, platform::terminal::Buffer& buffer,
              FrameState& state) const;

 private:
  std::span<const ColumnHeading> headings_;
  std::span<const TableRow> rows_;
};

// The pieces of the layout, exposed for tests.
std::string header_label(const std::string& name, const std::optional<SortSummary>& sort);
std::vector<uint16_t> column_widths(std::span<const ColumnHeading> headings,
                                    std::span<const TableRow> rows, const FrameState& state,
                                    uint16_t avail);
struct StatusLine {
  std::string text;
  std::optional<uint16_t> cursor_x;  // present while a prompt is shown
};
StatusLine status_line(const FrameState& state, std::span<const TableRow> rows);
// The status line's conversion part: " [Converting 10/50 rows 20%]" (and its warning) while the
// file is being written, " [Conversion failed: MESSAGE: DEEPEST CAUSE; i shows it whole]" once
// that failed, else empty. The record and summary pages end their status lines with it too.
std::string conversion_status(const std::optional<ConversionSummary>& conversion);
// The status line's condition part: " [Where TEXT: N rows]" ("1 row"),
// " [Where TEXT failed: MESSAGE]", else empty.
std::string where_status(const std::optional<WhereSummary>& where);

}  // namespace tabsift
