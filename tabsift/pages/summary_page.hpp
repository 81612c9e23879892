// The column summary page: progress while the summarizer runs, then the figures, the most
// frequent values with their counts beside them, their shares and bars (scaled to the largest
// count), and the histogram of the distribution
// (numbers, dates, timestamps) or of the text lengths. A near-unique numeric column shows the
// histogram in place of the frequent values. A cursor walks the frequent values, then the
// histogram's bins; the loop filters the table on the selected value or on the rows whose value
// lies in the selected bin (Enter), or copies the value (y). The page scrolls to keep the cursor
// in sight.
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

// Cells of the bar of the largest count among the frequent values.
inline constexpr uint16_t kShareBarWidth = 20;

class SummaryPage {
 public:
  // `total_rows`: the file's data rows when known, for the progress share. `filter_text`: the
  // row filter's expression (or the Where condition) when the summary covers the rows it keeps.
  SummaryPage(std::unique_ptr<ColumnSummarizer> summarizer, std::optional<uint64_t> total_rows,
              std::optional<std::string> filter_text);

  uint64_t column() const { return summarizer_->request().column; }
  const std::string& column_name() const { return summarizer_->request().column_name; }
  SummarySnapshot snapshot() const { return summarizer_->snapshot(); }

  // Moves the cursor over the frequent values and bins (saturating).
  void move(int64_t delta);
  void move_to_start();
  void move_to_end();
  void move_by_page(int64_t pages);  // half pages: ±1 with halves = true
  void move_by_half_page(int64_t halves);
  size_t cursor() const { return cursor_; }

  // The value under the cursor, once the figures are in, and whether it is a null (filtering on
  // it keeps the nulls, not the texts that read the same).
  std::optional<std::string> selected_value() const;
  bool selected_value_is_null() const;
  // The histogram bin under the cursor, as a range of the column's values.
  std::optional<ValueRange> selected_bin() const;

  // Status text: progress while running, then what the page offers.
  std::string status() const;

  // Clears the buffer and draws the page, the last line holding `status` (or status()).
  void draw(platform::terminal::Buffer& buffer, const std::optional<std::string>& message);

 private:
  std::unique_ptr<ColumnSummarizer> summarizer_;
  std::optional<uint64_t> total_rows_;
  std::optional<std::string> filter_text_;
  size_t cursor_ = 0;
  size_t scroll_ = 0;          // first page line shown
  uint16_t list_height_ = 10;  // page lines that fitted in the last frame
};

// One line of the finished page. Entries (a frequent value or a bin) can be selected.
struct SummaryLine {
  enum class Kind { Figure, Heading, Note, Value, Bin, Blank };
  Kind kind = Kind::Figure;
  std::string text;                    // the whole line, except a value's own text
  std::optional<std::string> value;    // Value: the value, drawn cut before `text`
  std::optional<size_t> entry;         // Value, Bin: the cursor position that selects it
  uint16_t value_width = 0;            // Value: cells of the value column, `text` 2 cells after
  bool null_value = false;             // Value: a null, drawn dim
};

// What the cursor can select on a finished page: the frequent values shown, then the bins of a
// histogram that filters.
struct SummaryEntries {
  bool values_shown = false;
  size_t values = 0;
  size_t bins = 0;
  size_t size() const { return values + bins; }
};
SummaryEntries summary_entries(const ColumnFigures& figures);

// The finished page's lines for a page `width` cells wide (bars sized to it).
std::vector<SummaryLine> summary_lines(const ColumnFigures& figures, bool filtered, uint16_t width);
// A histogram's heading and one line per bin: label, count and eighth-block bar scaled to the
// largest bin.
std::vector<std::string> histogram_lines(const Histogram& histogram, uint16_t width);

// The figure lines of the page (label and value), as drawn above the frequent values.
std::vector<std::string> figure_lines(const ColumnFigures& figures, bool filtered);
// A frequent value's count as shown: "≈" first when `estimated` and the count may be high.
std::string count_text(const ValueCount& value, bool estimated);
// One frequent value's count (right-aligned in `count_width` cells), share of `rows` and bar of
// up to `bar_width` cells, scaled to the `largest` count shown: "  1200   40.0%  ████████".
std::string share_text(const ValueCount& value, uint64_t rows, uint64_t largest, bool estimated,
                       size_t count_width, uint16_t bar_width);

}  // namespace tabsift
