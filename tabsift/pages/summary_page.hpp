// The column summary page: progress while the summarizer runs, then the figures and the most
// frequent values with their counts, shares and bars. A cursor walks the frequent values; the
// loop filters the table on the selected one (Enter) or copies it (y).
//
//   SummaryPage page(ColumnSummarizer::start(request), reader.exact_row_count(), "Paris");
//   page.move(1);                                   // j
//   page.draw(buffer);                              // every frame; reads the thread's snapshot
//   if (auto v = page.selected_value()) filter(*v, page.column());
//
// Dropping the page drops the summarizer, which stops its thread.
//
// Thread-safety: the loop's thread only; the thread is read through its snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal/buffer.hpp"
#include "tabsift/profile/column_summary.hpp"

namespace tabsift {

// Cells of the widest share bar.
inline constexpr uint16_t kShareBarWidth = 20;

class SummaryPage {
 public:
  // `total_rows`: the file's data rows when known, for the progress share. `filter_text`: the
  // row filter's expression when the summary covers filtered rows.
  SummaryPage(std::unique_ptr<ColumnSummarizer> summarizer, std::optional<uint64_t> total_rows,
              std::optional<std::string> filter_text);

  uint64_t column() const { return summarizer_->request().column; }
  const std::string& column_name() const { return summarizer_->request().column_name; }
  SummarySnapshot snapshot() const { return summarizer_->snapshot(); }

  // Moves the cursor over the frequent values (saturating); `to_end` jumps to the last.
  void move(int64_t delta);
  void move_to_end();
  void move_by_page(int64_t pages);  // half pages: ±1 with halves = true
  void move_by_half_page(int64_t halves);
  size_t cursor() const { return cursor_; }

  // The value under the cursor, once the figures are in.
  std::optional<std::string> selected_value() const;

  // Status text: progress while running, then what the page offers.
  std::string status() const;

  // Clears the buffer and draws the page, the last line holding `status` (or status()).
  void draw(platform::terminal::Buffer& buffer, const std::optional<std::string>& message);

 private:
  std::unique_ptr<ColumnSummarizer> summarizer_;
  std::optional<uint64_t> total_rows_;
  std::optional<std::string> filter_text_;
  size_t cursor_ = 0;
  uint16_t scroll_ = 0;
  uint16_t list_height_ = 10;  // frequent-value lines that fitted in the last frame
};

// The figure lines of the page (label and value), as drawn above the frequent values.
std::vector<std::string> figure_lines(const ColumnFigures& figures, bool filtered);
// One frequent value's count, share and bar: "   1200  40.0%  ████████".
std::string share_text(const ValueCount& value, uint64_t rows, bool estimated, uint16_t bar_width);

}  // namespace tabsift
