/*
 * Draws one frame of the table screen into a cell buffer and writes the resulting layout back into
 * the frame state. render() first fixes sizes: column_widths() measures headings and fields, then
 * the height of each row follows from the widths. Headings and data rows then go through one
 * shared column walk that hands each cell to draw_cell(), which wraps, shortens and pads it. The
 * status line is built as plain text from the same state, and the borders come last because they
 * join glyphs onto lines drawn earlier. Coordinates are 16-bit, so the arithmetic saturates
 * instead of wrapping on tiny or huge sizes.
 */
#include "tabsift/pages/ui.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/terminal/draw.hpp"
#include "platform/terminal/width.hpp"
#include "tabsift/table/cell_wrapper.hpp"

namespace tabsift {

namespace {

using platform::terminal::Block;
using platform::terminal::Borders;
using platform::terminal::Buffer;
using platform::terminal::Color;
using platform::terminal::Piece;
using platform::terminal::Rect;
using platform::terminal::Style;

constexpr Color kLineColor = Color::rgb(64, 64, 64);
constexpr Style kLineStyle{kLineColor, {}, false, false};
constexpr Style kPlainStyle{};
// The background is the same grey as the border lines. Search matches inside a highlighted cell
// use that grey too, so the highlight looks unbroken.
constexpr Style kHighlightStyle{Color::rgb(192, 192, 192), Color::rgb(64, 64, 64), true, false};
// A null (NULL written without quotes) is drawn dim, so that it stands apart from the text "NULL".
constexpr Style kNullStyle{Color::rgb(128, 128, 128), {}, false, false};
// The text is a little lighter than kNullStyle (144 against 128) because it stands on grey; it
// stays non-bold, which keeps a highlighted null apart from highlighted text.
constexpr Style kHighlightNullStyle{Color::rgb(144, 144, 144), Color::rgb(64, 64, 64), false,
                                    false};
constexpr Style kStatusStyle{Color::rgb(128, 128, 128), {}, false, false};
constexpr Color kMatchColor = Color::rgb(200, 0, 0);
// Three UTF-8 bytes but one display cell, so draw_cell() frees one cell for it.
constexpr std::string_view kEllipsis = "…";

// The operands are 32-bit, so the sum of two 16-bit values cannot wrap before it is capped: 65530
// + 10 gives 65535.
uint16_t add16(uint32_t a, uint32_t b) { return static_cast<uint16_t>(std::min<uint32_t>(a + b, 0xFFFF)); }
// Stops at 0, so a screen shorter than its fixed lines gets an empty row area rather than a huge
// one.
uint16_t sub16(uint32_t a, uint32_t b) { return static_cast<uint16_t>(a > b ? a - b : 0); }
uint16_t len16(std::string_view s) { return static_cast<uint16_t>(s.size() & 0xFFFF); }

// Counts decimal digits; 0 still takes one, so an empty table keeps a number column one digit
// wide. 999 gives 3 and 1000 gives 4.
uint16_t digits(uint64_t n) {
  uint16_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// Cuts to whole microseconds and prints them as milliseconds with three decimals: 1234567 ns
// becomes 1234 us and then "1.234". The zero padding matters, since 5 us must read "0.005".
// Negative durations show as zero.
std::string millis(std::chrono::nanoseconds d) {
  const auto us = static_cast<unsigned long long>(
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%03llu", us / 1000, us % 1000);
  return buf;
}

// A null result means the mode has no label; status_line() then shows the typed text without a
// prefix.
const char* prompt_label(KeyMode mode) {
  switch (mode) {
    case KeyMode::GoToLine: return "Go to line";
    case KeyMode::Find: return "Find";
    case KeyMode::Filter: return "Filter";
    case KeyMode::ColumnsRegex: return "Columns regex";
    case KeyMode::Option: return "Option";
    case KeyMode::GoToColumn: return "Column";
    case KeyMode::Where: return "Where";
    default: return nullptr;
  }
}

// What one frame's drawing needs besides the state.
struct Geometry {
  uint16_t w = 0;
  uint16_t h = 0;
  uint16_t rows_area = 0;  // h - 5
  uint16_t first_column_x = 0;
  std::vector<uint16_t> widths;
};

// Lays out and draws one cell: up to `height` lines of `pieces` in `width` cells at (x, y).
void draw_cell(Buffer& buffer, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
               std::span<const Piece> pieces, const Style& fill, bool narrow_fill,
               bool by_words) {
  // Four cells of each column are padding, the same 4 that column_widths() adds. A column of 4 or
  // fewer has no room for text.
  const uint16_t text_width = sub16(width, 4);
  // With width 14 the text gets 10 cells and the fill reaches cell 14, or cell 12 when narrow. The
  // narrow form leaves two cells unpainted, so a highlighted column ends before its neighbour.
  const uint16_t fill_width = std::min<uint16_t>(add16(text_width, narrow_fill ? 2 : 4), width);
  CellWrapper wrapper(pieces, text_width, by_words);
  std::string shortened;  // storage for a last piece cut for the "…"
  for (uint16_t i = 0; i < height; ++i) {
    const uint16_t line_y = add16(y, i);
    auto line = wrapper.next_line();
    uint16_t used = 0;
    if (line) {
      // Text is left over here when the row was clipped at the screen's bottom or when wrapping is
      // off and the cell has one line. Earlier lines need no mark because their text goes on
      // below.
      if (i + 1 == height && wrapper.has_more() && !line->empty()) {
        Piece& last = line->back();
        const size_t d = platform::terminal::display_width(last.text);
        // The last piece gives up its end to make room: "abcdef", six cells wide, keeps 5
        // characters and becomes "abcde…". The mark takes that piece's style, so a highlight or
        // match colour carries on through it.
        const size_t keep = d > 0 ? d - 1 : 0;
        shortened.assign(last.text.substr(0, platform::terminal::byte_offset_of_char(last.text, keep)));
        last.text = shortened;
        line->push_back(Piece{kEllipsis, last.style});
      }
      used = platform::terminal::draw_pieces(buffer, x, line_y, *line, width);
    }
    // When the wrapper has run out of lines, used is still 0 and the whole line is painted. This
    // gives a short cell in a tall row its background down to the row's last line.
    for (uint16_t cx = used; cx < fill_width; ++cx) {
      buffer.put(add16(x, cx), line_y, " ", 1, fill);
    }
  }
}

// Splits `text` at the matches of `pattern` into text and match pieces.
void split_matches(std::string_view text, const platform::regex::Regex& pattern,
                   const Style& text_style, const Style& match_style, std::vector<Piece>& out) {
  // End of the previous match, and so the start of the text not yet emitted. For "banana" and the
  // pattern "an" the pieces are "b", "an", "an", "a". They are views into text, which must outlive
  // them.
  size_t at = 0;
  platform::regex::MatchIterator it(pattern, text);
  while (auto m = it.next()) {
    // Adjacent matches leave no gap, and no empty text piece is made for them.
    if (m->begin > at) out.push_back(Piece{text.substr(at, m->begin - at), text_style});
    out.push_back(Piece{text.substr(m->begin, m->end - m->begin), match_style});
    at = m->end;
  }
  // Emits the tail after the last match. An empty field without a match still yields one empty
  // piece, provided the caller passed in an empty list.
  if (at < text.size() || out.empty()) out.push_back(Piece{text.substr(at), text_style});
}

// Whole per cent of `done` out of `total` (> 0), without overflow.
uint64_t percent(uint64_t done, uint64_t total) {
  // Also keeps the last division below sound: past this line total exceeds done, and there done is
  // above UINT64_MAX / 100, so total / 100 cannot be zero.
  if (done >= total) return 100;
  if (done <= UINT64_MAX / 100) return done * 100 / total;
  return done / (total / 100);
}

}  // namespace

std::string conversion_status(const std::optional<ConversionSummary>& conversion) {
  std::string t;
  // A failure is reported even when the conversion counts as finished; only a finished one without
  // failure leaves the status line empty.
  if (!conversion || (conversion->finished && !conversion->failure)) return t;
  // Appended piece by piece: g++ 12 warns wrongly about "literal" + std::string temporaries.
  if (conversion->failure) {
    // The report's first and last lines (the outermost message and the deepest cause); the
    // information page holds the whole of it.
    const std::string_view report = *conversion->failure;
    // A one-line report gives npos here, so substr() takes all of it and the second part is
    // skipped. A report of lines "a", "b", "c" shows as "a: c".
    const size_t first_end = report.find('\n');
    t += " [Conversion failed: ";
    t += report.substr(0, first_end);
    if (first_end != std::string_view::npos) {
      t += ": ";
      t += report.substr(report.rfind('\n') + 1);
    }
    t += "; i shows it whole]";
    return t;
  }
  if (conversion->paused) {
    t += " [";
    t += *conversion->paused;
  } else {
    t += " [Converting ";
    t += std::to_string(conversion->rows_done);
    t += '/';
    t += std::to_string(conversion->rows_total);
    t += " rows";
    // percent() would answer 100 for a total of 0, since any count reaches it, so no percentage is
    // shown then.
    if (conversion->rows_total > 0) {
      t += ' ';
      t += std::to_string(percent(conversion->rows_done, conversion->rows_total));
      t += '%';
    }
  }
  t += ']';
  // These two parts follow both the paused and the running form, each in its own brackets; a
  // failure has already returned above.
  if (conversion->source_read) {
    t += " [";
    t += *conversion->source_read;
    t += ']';
  }
  if (conversion->warning) {
    t += " [";
    t += *conversion->warning;
    t += ']';
  }
  return t;
}

// The arrow appears once the sort has finished; until then status_line() reports its progress.
// column_widths() measures this label, not the bare name, so the arrow's room is part of the
// column.
std::string header_label(const std::string& name, const std::optional<SortSummary>& sort) {
  if (sort && sort->status.kind == SortPhase::Kind::Finished && sort->column_name == name) {
    return name + " [" + (sort->descending ? "▾" : "▴") + "]";
  }
  return name;
}

// Each column wants its longest line plus 4 for padding, is capped at 30% of avail, and capped
// columns then share what is left. With avail 100 and wants of 14, 35 and 80, the cap gives 14,
// 30, 30 and leaves 25 to share. The second column may take 12 but needs only 5, so the third gets
// the remaining 20: 14, 35, 50.
std::vector<uint16_t> column_widths(std::span<const ColumnHeading> headings,
                                    std::span<const TableRow> rows, const FrameState& state,
                                    uint16_t avail) {
  const size_t n = headings.size();
  std::vector<uint16_t> width(n);
  std::vector<bool> overridden(n);
  for (size_t i = 0; i < n; ++i) {
    // Overrides are keyed by the column's index in the source, not by its place among the
    // headings.
    auto it = state.width_overrides.find(headings[i].source_index);
    overridden[i] = it != state.width_overrides.end();
    width[i] = overridden[i] ? it->second : len16(header_label(headings[i].name, state.sort_summary));
  }
  for (const TableRow& row : rows) {
    // Rows may hold fewer or more fields than there are headings; surplus fields do not count.
    const size_t fields = std::min(row.fields.size(), n);
    for (size_t j = 0; j < fields; ++j) {
      if (overridden[j]) continue;
      std::string_view field = row.fields[j];
      size_t start = 0;
      while (true) {
        // A field with line breaks is as wide as its longest line: "ab\ncdef" counts 4.
        size_t end = field.find('\n', start);
        std::string_view piece = field.substr(start, end == std::string_view::npos ? end : end - start);
        width[j] = std::max(width[j], len16(piece));
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
    }
  }
  const float scaled = static_cast<float>(avail) * 0.3f;
  const uint16_t max_width = static_cast<uint16_t>(std::clamp(scaled, 0.0f, 65535.0f));
  struct Clipped {
    size_t index;
    uint16_t wanted;
  };
  std::vector<Clipped> clipped;
  for (size_t i = 0; i < n; ++i) {
    if (overridden[i]) {
      // An override is the full width, padding included, so nothing is added and it takes no part
      // in the cap or the sharing. It is only raised to the 4 cells of padding.
      width[i] = std::max<uint16_t>(width[i], 4);
      continue;
    }
    const uint16_t padded = add16(width[i], 4);
    if (padded > max_width) {
      clipped.push_back({i, padded});
      width[i] = max_width;
    } else {
      width[i] = padded;
    }
  }
  if (!clipped.empty()) {
    // The saturating sum matters with very many columns: a wrapped total could look small and hand
    // out space that is not there.
    uint16_t total = 0;
    for (uint16_t v : width) total = add16(total, v);
    if (total < avail) {
      // One cell stays free so that the table's right border fits after the last column. The
      // subtraction cannot go below zero because total < avail.
      uint32_t remaining = avail - total - 1u;
      // The smallest wants go first, so that what they leave unused raises the share of the later,
      // wider columns.
      std::stable_sort(clipped.begin(), clipped.end(),
                       [](const Clipped& a, const Clipped& b) { return a.wanted < b.wanted; });
      for (size_t k = 0; k < clipped.size(); ++k) {
        const uint32_t share = remaining / static_cast<uint32_t>(clipped.size() - k);
        uint16_t& w = width[clipped[k].index];
        const uint16_t grown = static_cast<uint16_t>(std::min<uint32_t>(clipped[k].wanted, uint32_t{w} + share));
        // grown is at least w, since a clipped column wants more than its cap, and at most w +
        // share, so remaining cannot underflow.
        remaining -= grown - w;
        w = grown;
      }
    }
  }
  return width;
}

std::string where_status(const std::optional<WhereSummary>& where) {
  if (!where) return {};
  // A condition from the command line may hold line breaks or tabs: the status line is one line.
  std::string text = where->text;
  for (char& c : text) {
    // The cast is needed because bytes of UTF-8 sequences are negative where char is signed, and
    // would otherwise be replaced as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (where->failure) return " [Where " + text + " failed: " + *where->failure + "]";
  return " [Where " + text + ": " + std::to_string(where->rows) +
         (where->rows == 1 ? " row]" : " rows]");
}

// A status message hides everything else, and a prompt hides the normal line. Otherwise the parts
// are appended in a fixed order, each adding its own bracketed text or nothing.
StatusLine status_line(const FrameState& state, std::span<const TableRow> rows) {
  StatusLine line;
  if (state.status_message) {
    line.text = *state.status_message;
    return line;
  }
  if (state.prompt) {
    const char* label = prompt_label(state.prompt->mode);
    uint16_t prefix = 0;
    if (label) {
      line.text = std::string(label) + ": ";
      prefix = len16(line.text);
    }
    line.text += state.prompt->text;
    // The byte length of the prefix equals its width because the labels are ASCII: after "Find: "
    // a cursor at 3 lands on cell 9.
    line.cursor_x = add16(prefix, state.prompt->cursor);
    if (const auto& n = state.prompt->column_matches) {
      line.text += *n == 0 ? std::string("  [No column matches]")
                 : *n == 1 ? std::string("  [1 column matches]")
                           : "  [" + std::to_string(*n) + " columns match]";
    }
    return line;
  }
  std::string& t = line.text;
  t = state.filename ? *state.filename : "stdin";
  std::string r = "-";
  // The selection is an index into the rows handed in; one beyond them leaves "-". Without a
  // selected row the first row's number is shown.
  if (state.selection && state.selection->row) {
    if (*state.selection->row < rows.size()) r = std::to_string(rows[*state.selection->row].row_number);
  } else if (!rows.empty()) {
    r = std::to_string(rows.front().row_number);
  }
  std::string total;
  switch (state.row_total_kind) {
    case RowTotalKind::Estimated: total = std::to_string(state.row_total) + "+"; break;
    case RowTotalKind::Exact: total = std::to_string(state.row_total); break;
    case RowTotalKind::NotCounted: total = "?"; break;
  }
  // The column offset counts from 0 and is shown from 1; at the largest value it stays put instead
  // of wrapping to 0.
  t += " [Row " + r + "/" + total + ", Col " +
       std::to_string(state.column_offset == UINT64_MAX ? UINT64_MAX : state.column_offset + 1) +
       "/" + std::to_string(state.column_total) + "]";
  t += conversion_status(state.conversion);
  t += where_status(state.where);
  if (const auto& s = state.search_summary) {
    t += std::string(" [") + (s->filtering ? "Filter" : "Find");
    if (s->range_label) {
      t += " range " + *s->range_label;
    } else {
      t += " \"" + (s->search_pattern ? s->search_pattern->pattern() : std::string()) + "\"";
    }
    if (s->column_name) t += " in " + *s->column_name;
    t += ": ";
    if (s->match_total > 0) {
      // A filter counts its position among the kept rows, a find among the matches. "-" means no
      // position yet, and the "+" below says the total may still grow.
      const auto& pos = s->filtering ? s->filtered_position : s->current_match_index;
      t += pos ? std::to_string(*pos == UINT64_MAX ? UINT64_MAX : *pos + 1) : "-";
      t += "/" + std::to_string(s->match_total);
      if (!s->search_done) t += "+";
    } else if (s->search_done) {
      t += "Not found";
    } else {
      t += "Finding...";
      if (s->rows_scanned > 0 || s->rows_indexed) {
        // The finder reads the file on its own and can be ahead of the index.
        t += " " + std::to_string(s->rows_scanned);
        if (s->rows_indexed) {
          // With 500 rows scanned and 300 indexed this shows "500/500+", never a count above its
          // total.
          t += "/" + std::to_string(std::max(*s->rows_indexed, s->rows_scanned));
          if (!s->rows_indexed_exact) t += "+";
        }
        t += " rows";
      }
    }
    t += "]";
  }
  if (state.show_timings) {
    const TimingStats& st = state.timing_stats;
    t += " [";
    if (st.fetch_time) {
      const auto copy_us = st.position_copy_time
                               ? std::chrono::duration_cast<std::chrono::microseconds>(*st.position_copy_time).count()
                               : 0;
      t += "rows:" + millis(*st.fetch_time) + "ms pos:" + std::to_string(copy_us) +
           "us npos:" + std::to_string(st.positions) + " seek:" + std::to_string(st.seeks) +
           " parse:" + std::to_string(st.records_parsed);
    }
    if (st.search_time) t += " finder:" + millis(*st.search_time) + "ms";
    // render() does not set this time, so the figure cannot be that of the frame being drawn.
    if (st.draw_time) t += " render:" + millis(*st.draw_time) + "ms";
    t += "]";
  }
  if (const auto& m = state.column_mask_summary) {
    t += " [Filter \"" + m->pattern + "\": ";
    t += m->no_match ? std::string("no match, showing all columns]")
                     : std::to_string(m->shown_count) + "/" + std::to_string(m->total_count) + " cols]";
  }
  if (const auto& s = state.sort_summary) {
    // A finished sort adds nothing here, as the arrow in the heading shows it.
    if (s->status.kind == SortPhase::Kind::Running) t += " [Sorting by " + s->column_name + "...]";
    if (s->status.kind == SortPhase::Kind::Waiting)
      t += " [Sort by " + s->column_name + " waits for the conversion]";
    if (s->status.kind == SortPhase::Kind::Error)
      t += " [Sorting by " + s->column_name + " failed: " + s->status.error + "]";
  }
  if (state.echo_column) t += " [Echo " + *state.echo_column + " ↵]";
  if (state.ignore_case) t += " [ignore-case]";
  return line;
}

void TableWidget::render(Rect area, Buffer& buffer, FrameState& state) const {
  // Returns before anything is written back, so the state keeps the layout and cursor of the
  // previous frame.
  if (area.empty()) return;
  Geometry g;
  g.w = area.width;
  g.h = area.height;
  // The five lines are the three of the header band, the bottom border and the status line: a
  // height of 24 leaves 19 lines, 3 to 21.
  g.rows_area = sub16(g.h, 5);

  // Row numbers and column widths.
  uint64_t largest = 0;
  for (const TableRow& row : rows_) largest = std::max(largest, row.row_number);
  const uint16_t number_width = digits(largest);
  // The number is followed by two blanks, the separator line and two more blanks. With three
  // digits the separator stands at x = 5 and the first column starts at 8.
  g.first_column_x = add16(number_width, 5);
  const uint16_t avail = sub16(g.w, g.first_column_x);
  g.widths = column_widths(headings_, rows_, state, avail);

  // Row heights.
  std::vector<uint16_t> heights(rows_.size(), 1);
  if (state.wrap_enabled) {
    uint16_t sum = 0;
    // Measuring stops once the rows fill the screen; those further down keep height 1 and are not
    // drawn.
    for (size_t r = 0; r < rows_.size() && sum < g.h; ++r) {
      size_t tallest = 1;
      const size_t fields = std::min(rows_[r].fields.size(), g.widths.size());
      for (size_t j = 0; j < fields; ++j) {
        // No room for text, and the subtraction below would give zero or wrap around.
        if (g.widths[j] <= 4) continue;
        // A row taller than the screen is cut anyway: counting further only costs time.
        tallest = std::max(tallest, count_wrapped_lines(rows_[r].fields[j], g.widths[j] - 4u,
                                                        state.wrap_by_words, std::max<size_t>(g.h, 1)));
      }
      heights[r] = static_cast<uint16_t>(tallest);
      sum = add16(sum, heights[r]);
    }
  }

  // Cleared here because the column walk below only raises these two, keeping the widest extent
  // over the header and all rows.
  state.columns_drawn = 0;
  state.columns_end_x = 0;
  state.layout_result = LayoutResult{g.widths, heights, number_width, g.first_column_x,
                                     add16(number_width, 3)};

  // Header band.
  platform::terminal::draw_block(buffer, Rect{0, 0, g.w, 3},
                                 Block{Borders::Top | Borders::Bottom, kLineStyle, {}, {}});

  // Row numbers, on the first line of each row.
  const auto& selection = state.selection;
  {
    // 32 bits wide, so adding a tall row cannot wrap y back onto the screen. Both this loop and
    // the data rows start at 3 and add up the same heights, which keeps numbers and rows aligned.
    uint32_t y = 3;
    for (size_t r = 0; r < rows_.size() && y < sub16(g.h, 2); ++r) {
      Style style = kLineStyle;
      if (selection && selection->row && *selection->row == r) {
        style.bold = true;
        style.underlined = true;
      }
      platform::terminal::draw_text(buffer, 0, static_cast<uint16_t>(y),
                                    std::to_string(rows_[r].row_number), style, number_width);
      y += heights[r];
    }
  }
  state.border_positions = BorderPositions{add16(number_width, 3), 3};

  const bool narrow_fill = selection && selection->column.has_value();
  auto draw_row = [&](uint16_t y, uint16_t height, size_t fields,
                      auto&& cell /* (size_t i, uint16_t x, uint16_t c) */) {
    const size_t n = std::min(fields, g.widths.size());
    uint32_t x = g.first_column_x;
    uint16_t room = sub16(g.w, g.first_column_x);
    uint64_t k = 0;
    bool cut = false;
    // i indexes headings and fields, while k counts from the first visible column, as the
    // selection does. An offset past the last column draws nothing.
    for (size_t i = static_cast<size_t>(std::min<uint64_t>(state.column_offset, n)); i < n; ++i) {
      // The last column may be cut: with 20 cells of room and widths 12 and 15, the second is
      // drawn 8 wide and the walk ends.
      const uint16_t c = std::min(room, g.widths[i]);
      cell(i, k, static_cast<uint16_t>(std::min<uint32_t>(x, 0xFFFF)), c, y, height);
      x += g.widths[i];
      ++k;
      if (g.widths[i] > room) {
        cut = true;
        break;
      }
      room = static_cast<uint16_t>(room - g.widths[i]);
    }
    state.columns_drawn = std::max(state.columns_drawn, k);
    state.columns_cut_off = cut;
    // A row that drew no column does not move the table's right edge.
    if (k > 0) {
      state.columns_end_x = std::max<uint16_t>(state.columns_end_x,
                                               static_cast<uint16_t>(std::min<uint32_t>(x, 0xFFFF)));
    }
  };

  // Header row.
  std::vector<std::string> labels;
  labels.reserve(headings_.size());
  for (const ColumnHeading& h : headings_) labels.push_back(header_label(h.name, state.sort_summary));
  draw_row(1, 1, labels.size(), [&](size_t i, uint64_t k, uint16_t x, uint16_t c, uint16_t y, uint16_t height) {
    Style style{{}, {}, true, false};
    if (selection && selection->column && *selection->column == k) style.underlined = true;
    Piece piece{labels[i], style};
    draw_cell(buffer, x, y, c, height, std::span<const Piece>(&piece, 1),
              Style{{}, {}, true, false}, narrow_fill, state.wrap_by_words);
  });

  // Data rows.
  std::vector<Piece> pieces;
  uint32_t y = 3;
  uint16_t remaining = g.rows_area;
  for (size_t r = 0; r < rows_.size(); ++r) {
    // The first row passes even when there is no room for rows; its height is then 0, so nothing
    // is painted but its columns still count.
    if (r > 0 && y >= sub16(g.h, 2)) break;
    // A row reaching past the bottom is clipped to the lines left, and draw_cell() then marks
    // cells whose text goes on.
    const uint16_t height = std::min(heights[r], remaining);
    remaining = sub16(remaining, height);
    const TableRow& row = rows_[r];
    draw_row(static_cast<uint16_t>(y), height, row.fields.size(),
             [&](size_t i, uint64_t k, uint16_t x, uint16_t c, uint16_t cy, uint16_t ch) {
      bool highlighted = false;
      if (selection) {
        const bool row_hit = selection->row && *selection->row == r;
        const bool col_hit = selection->column && *selection->column == k;
        // Row and column together pick one cell; either alone picks the whole row or column.
        if (selection->row && selection->column) highlighted = row_hit && col_hit;
        else if (selection->row) highlighted = row_hit;
        else if (selection->column) highlighted = col_hit;
      }
      const Style text_style = row.is_null(i) ? (highlighted ? kHighlightNullStyle : kNullStyle)
                                              : (highlighted ? kHighlightStyle : kPlainStyle);
      pieces.clear();
      const std::string& field = row.fields[i];
      const auto& search = state.search_summary;
      // Searches name columns by their index in the file, which differs from i when columns are
      // hidden.
      const uint64_t file_column = i < headings_.size() ? headings_[i].source_index : i;
      if (search && search->search_pattern &&
          (!search->column_name || search->column_index == file_column) &&
          (!search->null_match || row.is_null(i) == *search->null_match) &&
          search->search_pattern->is_match(field)) {
        // row_index counts from 0 and row_number from 1, so index 41 is row 42. The row must match
        // and this column must be among the matched ones.
        const bool current = search->active_match &&
                             search->active_match->row_index + 1 == row.row_number &&
                             std::find(search->active_match->matched_columns.begin(),
                                       search->active_match->matched_columns.end(),
                                       file_column) != search->active_match->matched_columns.end();
        Style match{kMatchColor, {}, highlighted, false};
        // The current match keeps its yellow background even inside a highlighted cell.
        if (current) match.bg = Color::named(platform::terminal::NamedColor::LightYellow);
        else if (highlighted) match.bg = Color::rgb(64, 64, 64);
        split_matches(field, *search->search_pattern, text_style, match, pieces);
      } else {
        pieces.push_back(Piece{field, text_style});
      }
      draw_cell(buffer, x, cy, c, ch, pieces, text_style, narrow_fill, state.wrap_by_words);
    });
    y += height;
    if (y >= sub16(g.h, 2)) break;
  }

  // Status line.
  state.prompt_cursor.reset();
  const uint16_t status_y = sub16(g.h, 1);
  StatusLine status = status_line(state, rows_);
  platform::terminal::draw_text(buffer, 0, status_y, status.text, kStatusStyle, g.w);
  // The cursor was cleared above, so it is set only in frames where a prompt is shown.
  if (status.cursor_x) state.prompt_cursor = platform::terminal::Position{*status.cursor_x, status_y};

  // Right-hand borders.
  const BorderPositions& bp = *state.border_positions;
  if (bp.separator_x <= g.w) {
    // separator_x is the width of the number area, so its right border falls on the cell before
    // it. The junction glyphs below are placed after the lines they join, which would otherwise
    // overwrite them.
    const uint16_t s = sub16(bp.separator_x, 1);
    const uint16_t t = bp.first_row_y;
    const uint16_t a = g.rows_area;
    platform::terminal::draw_block(buffer, Rect{0, t, bp.separator_x, a},
                                   Block{Borders::Right, kLineStyle, {}, {}});
    platform::terminal::set_symbol(buffer, s, t - 1, "┬", kLineColor);
    platform::terminal::draw_block(buffer, Rect{0, add16(t, a), g.w, 1},
                                   Block{Borders::Top, kLineStyle, {}, {}});
    platform::terminal::set_symbol(buffer, s, add16(t, a), "┴", kLineColor);
    // With no column drawn there is no right edge: the separator already closes the rows.
    if (state.columns_drawn > 0 && !state.columns_cut_off && state.columns_end_x < g.w) {
      // One past the last column, the cell that column_widths() leaves free when it shares out
      // space.
      const uint16_t x = state.columns_end_x;
      platform::terminal::set_symbol(buffer, x, t - 1, "┬", kLineColor);
      for (uint16_t line = 0; line < a; ++line) platform::terminal::set_symbol(buffer, x, add16(t, line), "│", kLineColor);
      platform::terminal::set_symbol(buffer, x, add16(t, a), "┴", kLineColor);
    }
  }
}

}  // namespace tabsift
