// The information page: what is known of the file shown, drawn over the whole frame in a
// bordered block titled "Information" like the help page, scrolled by lines both ways, with the
// lines of the selected column highlighted.
//
// gridpeek hands over the page of its Parquet file already written (the schema tree and the
// column table, InfoPageContent in ViewerContext); for a plain CSV the viewer writes its own
// from what it knows: path, size, delimiter, columns, rows so far and each column's type as
// the sorter infers it.
//
//   InfoPage page(content, selected_column);     // when the key is pressed
//   bool at_end = page.draw(buffer);             // every frame while the page is shown
//   page.scroll_down(at_end);
//
// Thread-safety: used by the loop's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/buffer.hpp"
#include "platform/terminal/cell.hpp"

namespace tabsift {

// Lines of the selected column: light text on dark grey, bold.
inline constexpr platform::terminal::Style kInfoSelectedStyle{
    platform::terminal::Color::rgb(255, 255, 255), platform::terminal::Color::rgb(64, 64, 96), true,
    false};
// Cells moved by one Left or Right.
inline constexpr uint16_t kInfoHorizontalStep = 8;

struct InfoLine {
  std::string text;                // one line of valid UTF-8 without control characters
  std::optional<uint64_t> column;  // the CSV column (0-based) the line describes
  bool heading = false;            // drawn in the help page's section title style
};

struct InfoPageContent {
  std::vector<InfoLine> lines;
};

// What the viewer knows of a plain CSV file.
struct CsvFacts {
  std::string name;              // as given, or "standard input"
  std::optional<uint64_t> size;  // bytes
  uint8_t delimiter = ',';
  bool no_headers = false;
  std::vector<std::string> columns;
  uint64_t rows = 0;
  bool rows_exact = false;                        // indexing is complete
  std::optional<std::vector<std::string>> types;  // inferred, one per column
  std::optional<std::string> types_error;         // why types could not be inferred
};

// The page of a plain CSV file.
InfoPageContent csv_info_content(const CsvFacts& facts);

class InfoPage {
 public:
  // The first frame shows the first line of `selected_column`: from the top when it fits
  // there, else scrolled to two lines above it.
  InfoPage(InfoPageContent content, std::optional<uint64_t> selected_column);

  // Clears the buffer and draws the page; returns whether the last line is inside the frame.
  bool draw(platform::terminal::Buffer& buffer);

  void scroll_up();
  void scroll_down(bool at_end);
  void scroll_left();
  void scroll_right();
  // The first line at the top; the last line at the bottom of the next frame drawn, whatever
  // its height.
  void scroll_to_top();
  void scroll_to_bottom() { to_bottom_ = true; }

  uint32_t scroll() const { return scroll_; }
  uint32_t column_offset() const { return column_offset_; }
  const InfoPageContent& content() const { return content_; }
  // Replaces the lines (a CSV page refreshed while indexing runs), keeping the scroll.
  void set_content(InfoPageContent content) { content_ = std::move(content); }

 private:
  InfoPageContent content_;
  std::optional<uint64_t> selected_;
  std::optional<size_t> focus_;  // the line the first frame must show
  bool to_bottom_ = false;       // the next frame ends on the last line
  uint32_t scroll_ = 0;
  uint32_t column_offset_ = 0;
};

}  // namespace tabsift
