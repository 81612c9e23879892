// RowWindow: the window onto the table. It decides which data rows are shown (file order, a
// sorted order or a row filter's matches), from which position, which columns from which one,
// and what is selected; it fetches the window's rows through the IndexedCsvReader whenever that
// changes. Positions and counts are unsigned 64-bit and saturate.
//
// Hooks for later features: a row filter supplies a FilterWindow (set_row_filter), a column
// filter the kept file columns (set_column_filter), a finished sorter a SortedOrder
// (attach_sorter). What the view needs from the last drawn frame comes in as FrameFeedback.
//
// Thread-safety: owned and used by the application loop's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tabsift/table/csv.hpp"

namespace tabsift {

struct ColumnHeading {
  std::string name;
  uint64_t source_index = 0;  // 0-based column number in the file
  bool operator==(const ColumnHeading&) const = default;
};

enum class SelectionKind { Row, Column, Cell };

struct SelectionAxis {
  std::optional<uint64_t> index;       // selected row in the window / column from first drawn
  std::optional<uint64_t> remembered;  // last index asked for, before clamping
  uint64_t bound = 0;                  // rows or columns on screen
};

struct Selection {
  SelectionAxis row;
  SelectionAxis column;
  std::optional<SelectionKind> kind() const;
};

// The part of the last frame's layout that navigation depends on.
struct FrameFeedback {
  std::optional<uint16_t> frame_width;  // absent until a frame was drawn
  uint64_t columns_drawn = 0;
  bool columns_cut_off = false;         // more columns to the right
  uint64_t column_offset = 0;           // first column drawn
  std::optional<std::vector<uint16_t>> column_widths;  // one per heading
  std::optional<uint16_t> separator_x;  // row-number separator position
};

// A row filter's view of its matches (kept up to date by the finder).
struct FilterWindow {
  std::optional<uint64_t> last_match_row;
  std::vector<uint64_t> window_indices;  // data rows at first_row .. first_row + height - 1
  uint64_t total_matches = 0;
  bool search_complete = false;  // the search has been through the whole file
};

// A finished sort's order, read one window at a time (implemented by the column sorter).
class SortedOrder {
 public:
  virtual ~SortedOrder() = default;
  virtual uint64_t column_index() const = 0;
  // Data rows at positions first .. first + count - 1 of the order (from the end when
  // descending); absent while no result exists.
  virtual std::optional<std::vector<uint64_t>> sorted_window(uint64_t first, uint64_t count,
                                                             bool descending) const = 0;
};

struct WidthOverride {
  uint64_t source_index = 0;
  uint16_t width = 0;
};

class RowWindow {
 public:
  static constexpr uint64_t kInitialHeight = 45;

  // Fetches rows 0 .. 44; the reader's CSV error is returned.
  static platform::Res<RowWindow> create(std::unique_ptr<IndexedCsvReader> reader);

  // Queries.
  std::optional<uint64_t> total() const;
  std::optional<uint64_t> first_row_limit() const;
  std::optional<std::string> selected_cell_text() const;
  // Whether the selected cell is a null (see TableRow::nulls), not a text.
  bool selected_cell_is_null() const;
  std::optional<ColumnHeading> selected_column_heading() const;
  const IndexedCsvReader& reader() const { return *reader_; }
  const std::vector<TableRow>& rows() const { return rows_; }
  const std::vector<ColumnHeading>& headings() const { return headings_; }
  uint64_t first_row() const { return first_row_; }
  uint64_t first_column() const { return first_column_; }
  uint64_t window_height() const { return window_height_; }
  uint64_t visible_rows() const { return visible_rows_; }
  const Selection& selection() const { return selection_; }
  const FetchStats& last_fetch() const { return last_fetch_; }
  std::optional<std::chrono::nanoseconds> fetch_time() const { return fetch_time_; }
  const std::optional<FilterWindow>& row_filter() const { return row_filter_; }
  const std::shared_ptr<const SortedOrder>& sorter() const { return sorter_; }
  bool sort_descending() const { return sort_descending_; }

  // Changes that fetch; a fetch error leaves the view's rows as they were.
  platform::Status fetch_window();
  platform::Status set_first_row(uint64_t target);
  platform::Status prepare_frame(uint16_t frame_height,
                                 std::optional<std::span<const uint16_t>> last_row_heights);
  // For a file still being written: refetches a window in file order that the end of the rows
  // available then cut short, once more rows are available. Call before each frame.
  platform::Status follow_growth();

  platform::Status step_up();
  platform::Status step_down();
  platform::Status jump_to_top();
  platform::Status jump_to_bottom();
  platform::Status page_back();
  platform::Status page_forward();
  platform::Status half_page_back();
  platform::Status half_page_forward();
  platform::Status jump_to_line(uint64_t line);  // 1-based as typed

  // Call before every control (row controls too) with the last frame's feedback.
  void refresh_column_axis(const FrameFeedback& frame);
  void step_left();
  void step_right(const FrameFeedback& frame);
  void page_left(const FrameFeedback& frame);
  void page_right(const FrameFeedback& frame);
  void show_first_column() { first_column_ = 0; }
  void show_last_columns(const FrameFeedback& frame);
  void cycle_selection();
  // Column selection on heading `index` (clamped to the last), scrolled into view: the columns
  // shown stay when the last frame drew that one whole, else it becomes the first one shown.
  // The row selection is left, to come back on the next cycle.
  void select_column(uint64_t index, const FrameFeedback& frame);
  // The override to store in the frame state, if the width changes.
  std::optional<WidthOverride> adjust_column_width(int16_t delta, const FrameFeedback& frame) const;

  platform::Status attach_sorter(std::shared_ptr<const SortedOrder> sorter);
  platform::Status set_sort_descending(bool descending);
  platform::Status clear_row_filter();
  // Installs or replaces the row filter without fetching; the caller fetches.
  void set_row_filter(FilterWindow filter) { row_filter_ = std::move(filter); }
  // Keeps only `kept_columns` (absent: all) with their headings; the caller fetches. The first
  // column shown and the selected column move left onto the last kept column when they were
  // past it.
  void set_column_filter(std::optional<std::vector<uint64_t>> kept_columns,
                         std::vector<ColumnHeading> headings);

 private:
  explicit RowWindow(std::unique_ptr<IndexedCsvReader> reader);
  void select_first_row();

  std::unique_ptr<IndexedCsvReader> reader_;
  std::vector<TableRow> rows_;
  std::vector<ColumnHeading> headings_;
  uint64_t window_height_ = kInitialHeight;
  uint64_t visible_rows_ = kInitialHeight;
  uint64_t first_row_ = 0;
  uint64_t first_column_ = 0;
  std::optional<FilterWindow> row_filter_;
  std::optional<std::vector<uint64_t>> kept_columns_;
  std::shared_ptr<const SortedOrder> sorter_;
  bool sort_descending_ = false;
  Selection selection_;
  FetchStats last_fetch_;
  std::optional<std::chrono::nanoseconds> fetch_time_;
};

}  // namespace tabsift
