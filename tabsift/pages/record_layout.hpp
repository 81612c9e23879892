// RecordLayout: the record view's values wrapped to a width, laid out lazily. A line is named
// by its entry (a column of the record) and its number within the entry's wrapped lines; the
// layout wraps an entry only as far as a caller asks, so a value of several megabytes costs the
// lines on screen (and those above them within the same value), not the whole text.
//
// Wrapping: by words (after the last space that fits), a word longer than the width by
// characters; a line feed ends a line; widths are display cells (a wide character takes two).
//
//   RecordLayout layout(values, 60);
//   LinePos top{};                                   // entry 0, line 0
//   for (int i = 0; i < height; ++i) { auto span = layout.line(top); ...; top = *layout.next(top);
//   }
//
// Thread-safety: a plain value over borrowed texts, which must outlive it; one thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tabsift {

struct LinePos {
  size_t entry = 0;
  uint64_t line = 0;
  friend auto operator<=>(const LinePos&, const LinePos&) = default;
};

// Bytes [begin, end) of a value shown on one line.
struct LineSpan {
  size_t begin = 0;
  size_t end = 0;
  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

// One wrapped line of `text` starting at byte `start`: what it shows, where the next begins,
// and whether it is the value's last line. REQUIRES: width >= 1, start <= text.size().
struct WrappedLine {
  LineSpan span;
  size_t next = 0;
  bool last = true;
};
WrappedLine wrap_line(std::string_view text, size_t start, size_t width);

class RecordLayout {
 public:
  // `values` is borrowed; a width of 0 counts as 1.
  RecordLayout(std::span<const std::string> values, size_t width);

  size_t entry_count() const { return entries_.size(); }
  size_t width() const { return width_; }

  // The line at `pos`, wrapping its entry up to it; absent past the entry's last line.
  std::optional<LineSpan> line(LinePos pos);
  // Lines of one entry (wraps it whole).
  uint64_t line_count(size_t entry);

  std::optional<LinePos> next(LinePos pos);
  std::optional<LinePos> previous(LinePos pos);
  // Up to `n` lines on (back), stopping at the last (first) line.
  LinePos advance(LinePos pos, uint64_t n);
  LinePos retreat(LinePos pos, uint64_t n);
  LinePos last();
  // `pos` moved onto an existing line (the entry's last when its line is past the end).
  LinePos clamp(LinePos pos);
  // For tests: lines of `entry` wrapped so far.
  uint64_t lines_wrapped(size_t entry) const {
    return entry < entries_.size() ? entries_[entry].lines.size() : 0;
  }

 private:
  struct Entry {
    std::vector<LineSpan> lines;  // wrapped so far
    size_t next = 0;              // start of the next line to wrap
    bool complete = false;
  };
  // Wraps entry `e` until it has more than `line` lines or is complete.
  void wrap_through(size_t e, uint64_t line);

  std::span<const std::string> values_;
  size_t width_;
  std::vector<Entry> entries_;
};

}  // namespace tabsift
