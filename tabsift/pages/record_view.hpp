// The record view: the selected row shown as one "column name │ value" entry per visible
// column, in column order, values word-wrapped to the screen and scrolled by screen lines. A
// cursor line marks the selected entry (the value that `y` copies); find matches are
// highlighted in the values.
//
// The page keeps its own copy of the row, so fetches of the rows view never leave it with
// dangling text; the loop hands it the current row every frame (show() is cheap when the row is
// the same) and moves the rows view itself for next/previous row.
//
//   RecordPage page;
//   page.show(row, headings);                      // each frame
//   page.line_down();                              // j
//   page.draw(buffer, status_text, search_summary);
//
// Thread-safety: the loop's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/buffer.hpp"
#include "tabsift/pages/record_layout.hpp"
#include "tabsift/pages/ui.hpp"
#include "tabsift/table/view.hpp"

namespace tabsift {

// Values at most this long are searched whole for highlights; longer ones only on the lines
// drawn, so a frame never runs the expression over megabytes.
inline constexpr size_t kWholeValueSearchBytes = size_t{64} << 10;

class RecordPage {
 public:
  // Takes `row` (absent: no row to show) with the names of `headings`. A different row keeps
  // the cursor on the same column, at its first line.
  void show(const TableRow* row, std::span<const ColumnHeading> headings);
  // Puts the cursor on the first line of entry `entry` (the last entry when past the end).
  void select_entry(size_t entry);
  RecordPage() = default;
  RecordPage(RecordPage&&) = default;
  RecordPage& operator=(RecordPage&&) = default;
  // The layout points into values_: a copy would point into the original.
  RecordPage(const RecordPage&) = delete;
  RecordPage& operator=(const RecordPage&) = delete;

  bool has_row() const { return row_number_ != 0; }
  uint64_t row_number() const { return row_number_; }
  size_t entry_count() const { return values_.size(); }
  // The cursor's entry: its column name and whole value.
  std::optional<std::string_view> selected_name() const;
  std::optional<std::string_view> selected_value() const;

  // Movement by screen lines, pages of the last frame's height, or to either end.
  void line_down();
  void line_up();
  void page_down();
  void page_up();
  void half_page_down();
  void half_page_up();
  void to_top();
  void to_bottom();

  // Clears the buffer and draws the entries over all but the last line, and `status` on it.
  void draw(platform::terminal::Buffer& buffer, std::string_view status,
            const std::optional<SearchSummary>& search);

  // For tests: where the first drawn line and the cursor are.
  LinePos top() const { return top_; }
  LinePos cursor() const { return cursor_; }
  const std::optional<RecordLayout>& current_layout() const { return layout_; }

 private:
  RecordLayout& layout();
  void settle();
  void draw_value_line(platform::terminal::Buffer& buffer, uint16_t x, uint16_t y, uint16_t width,
                       LinePos at, LineSpan span, bool selected,
                       const std::optional<SearchSummary>& search);

  uint64_t row_number_ = 0;
  std::vector<uint64_t> sources_;  // file column of each entry
  std::vector<std::string> names_;
  std::vector<std::string> values_;
  std::vector<bool> nulls_;  // which values are nulls, drawn dim
  std::optional<RecordLayout> layout_;
  size_t value_width_ = 80;  // until the first frame says otherwise
  uint16_t height_ = 20;
  LinePos top_;
  LinePos cursor_;
  // Matches of the entry whose lines are being drawn, as byte ranges of its value.
  size_t matched_entry_ = SIZE_MAX;
  std::vector<platform::regex::ByteRange> matches_;
};

// The status line of the record view: "name [Row 17/5000000] [Col 3/12]", the file's row
// number added when the shown order is not the file's ("[Row 2/40, file row 35]").
std::string record_status(const std::optional<std::string>& filename, uint64_t position,
                          uint64_t total, RowTotalKind total_kind, uint64_t row_number,
                          size_t entry, size_t entries);

}  // namespace tabsift
