// Frame diffing and the escape sequences that bring the screen up to date.
#include "platform/terminal/screen.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/terminal/width.hpp"

namespace platform::terminal {
namespace {

// Vertical moves tried by the scroll detection, and the fewest rows a scroll must save.
constexpr int kMaxScrollLines = 3;
constexpr int kMinRowsSaved = 3;

// Cells after a gap this short are cheaper to rewrite than to jump over ("\x1b[4C" is 4 bytes).
constexpr uint16_t kMaxRewriteGap = 3;

void append_param(std::string& params, uint32_t value) {
  if (!params.empty()) params.push_back(';');
  char digits[10];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  params.append(digits, result.ptr);
}

// SGR parameters for a colour: 30-37/90-97 (named), 38;2;r;g;b (RGB), 39 (default);
// backgrounds add 10.
void append_color(std::string& params, const Color& color, uint32_t base) {
  switch (color.kind) {
    case Color::Kind::Default:
      append_param(params, base + 9);
      break;
    case Color::Kind::Named:
      append_param(params, color.r < 8 ? base + color.r : base + 60 + (color.r - 8u));
      break;
    case Color::Kind::Rgb:
      append_param(params, base + 8);
      append_param(params, 2);
      append_param(params, color.r);
      append_param(params, color.g);
      append_param(params, color.b);
      break;
  }
}

// True when the symbol holds a byte the terminal would act on instead of showing: C0, DEL, or
// a C1 control encoded as U+0080..U+009F.
bool has_control_bytes(std::string_view symbol) {
  for (size_t i = 0; i < symbol.size(); ++i) {
    const auto b = static_cast<unsigned char>(symbol[i]);
    if (b < 0x20 || b == 0x7f) return true;
    if (b == 0xC2 && i + 1 < symbol.size()) {
      const auto next = static_cast<unsigned char>(symbol[i + 1]);
      if (next >= 0x80 && next < 0xA0) return true;
    }
  }
  return false;
}

}  // namespace

Terminal::Terminal(Output& sink, SizeQuery size) : out_(sink), size_query_(std::move(size)) {}

Status Terminal::draw(const FrameFn& fn) {
  Res<Size> size = size_query_();
  if (!size) return size.error();
  if (!size_ || *size_ != *size) {
    current_.resize(size->width, size->height);
    previous_.resize(size->width, size->height);
    size_ = *size;
    // Start from a known blank screen: SGR reset ("\x1b[0m"), then erase the display.
    out_.append("\x1b[0m\x1b[2J");
    style_ = Style();
    cursor_ = std::nullopt;
  } else {
    current_.clear();
  }
  Frame frame(current_);
  fn(frame);
  current_.normalize_wide_cells();
  scroll_if_shifted();
  write_changes();
  const auto& cursor = frame.cursor();
  if (cursor && current_.contains(cursor->x, cursor->y)) {
    move_to(cursor->x, cursor->y);
    if (cursor_visible_ != true) {
      out_.append("\x1b[?25h");  // DECTCEM: show cursor
      cursor_visible_ = true;
    }
  } else if (cursor_visible_ != false) {
    out_.append("\x1b[?25l");  // DECTCEM: hide cursor
    cursor_visible_ = false;
  }
  std::swap(current_, previous_);
  return out_.flush();
}

void Terminal::scroll_if_shifted() {
  const int height = current_.height();
  if (height < kMinRowsSaved + 1) return;
  // Content moving up by k: row y now shows what row y + k showed.
  int best_lines = 0;
  int best_gain = 0;
  int best_first = 0;
  int best_last = 0;
  for (int k : {1, -1, 2, -2, 3, -3}) {
    if (std::abs(k) > kMaxScrollLines) continue;
    int first = -1;
    int last = -1;
    for (int y = std::max(0, -k); y < std::min(height, height - k); ++y) {
      const auto row = static_cast<uint16_t>(y);
      if (current_.row_equals(row, previous_, static_cast<uint16_t>(y + k)) &&
          !current_.row_equals(row, previous_, row)) {
        if (first < 0) first = y;
        last = y;
      }
    }
    if (first < 0) continue;
    // Rows of the band that matched without the move would need rewriting after it.
    int gain = 0;
    for (int y = first; y <= last; ++y) {
      const auto row = static_cast<uint16_t>(y);
      if (current_.row_equals(row, previous_, static_cast<uint16_t>(y + k))) ++gain;
      if (current_.row_equals(row, previous_, row)) --gain;
    }
    gain -= std::abs(k);  // rows uncovered by the move start blank
    if (gain > best_gain) {
      best_gain = gain;
      best_lines = k;
      best_first = first;
      best_last = last;
    }
  }
  if (best_gain < kMinRowsSaved) return;
  const int top = best_lines > 0 ? best_first : best_first + best_lines;
  const int bottom = best_lines > 0 ? best_last + best_lines : best_last;
  // Lines the terminal uncovers take the current background: make it the default first.
  set_style(Style());
  out_.append("\x1b[");  // DECSTBM: scroll region top;bottom (moves the cursor home)
  out_.append_number(static_cast<uint32_t>(top + 1));
  out_.append(';');
  out_.append_number(static_cast<uint32_t>(bottom + 1));
  out_.append('r');
  out_.append("\x1b[");  // CUP to the region's edge where the index operations scroll
  out_.append_number(static_cast<uint32_t>((best_lines > 0 ? bottom : top) + 1));
  out_.append('H');
  for (int i = 0; i < std::abs(best_lines); ++i) {
    // IND at the bottom margin scrolls the region up; RI at the top margin scrolls it down.
    out_.append(best_lines > 0 ? "\x1b" "D" : "\x1b" "M");
  }
  out_.append("\x1b[r");  // DECSTBM without parameters: whole screen again (cursor home)
  cursor_ = std::nullopt;
  previous_.scroll_rows(static_cast<uint16_t>(top), static_cast<uint16_t>(bottom), best_lines);
}

void Terminal::write_changes() {
  const uint16_t width = current_.width();
  for (uint16_t y = 0; y < current_.height(); ++y) {
    for (uint16_t x = 0; x < width; ++x) {
      const Cell& cell = current_.unchecked_at(x, y);
      if (cell.is_continuation()) continue;  // written with its wide cell
      if (cell == previous_.unchecked_at(x, y)) continue;
      move_to(x, y);
      set_style(cell.style);
      write_symbol(cell);
      const uint32_t next = uint32_t{x} + (cell.width() == 2 ? 2u : 1u);
      // After the last column the terminal's cursor position depends on its wrap mode.
      cursor_ = next < width ? std::optional(Position{static_cast<uint16_t>(next), y})
                             : std::nullopt;
    }
  }
}

void Terminal::move_to(uint16_t x, uint16_t y) {
  if (cursor_ && cursor_->y == y && cursor_->x == x) return;
  if (cursor_ && cursor_->y == y && cursor_->x < x) {
    const auto gap = static_cast<uint16_t>(x - cursor_->x);
    // Rewriting a few unchanged single-width cells of the current style beats a jump.
    bool rewrite = gap <= kMaxRewriteGap;
    size_t bytes = 0;
    for (uint16_t i = cursor_->x; rewrite && i < x; ++i) {
      const Cell& c = current_.unchecked_at(i, y);
      bytes += c.symbol().size();
      rewrite = c.width() == 1 && style_ && c.style == *style_ && !has_control_bytes(c.symbol());
    }
    if (rewrite && bytes < (gap > 1 ? 4u : 3u)) {  // the length of the CUF below
      for (uint16_t i = cursor_->x; i < x; ++i) out_.append(current_.unchecked_at(i, y).symbol());
    } else {
      out_.append("\x1b[");  // CUF: cursor forward by gap columns
      if (gap > 1) out_.append_number(gap);
      out_.append('C');
    }
  } else if (cursor_ && x == 0 && y == cursor_->y + 1) {
    out_.append("\r\n");  // start of the next line
  } else {
    out_.append("\x1b[");  // CUP: absolute position, 1-based row;column
    out_.append_number(uint32_t{y} + 1);
    if (x > 0) {
      out_.append(';');
      out_.append_number(uint32_t{x} + 1);
    }
    out_.append('H');
  }
  cursor_ = Position{x, y};
}

void Terminal::set_style(const Style& style) {
  if (style_ && *style_ == style) return;
  std::string params;
  if (!style_ || (style_->bold && !style.bold) || (style_->underlined && !style.underlined)) {
    // Unknown state, or attributes to switch off: start from SGR 0 and set what is wanted.
    params = "0";
    if (style.bold) append_param(params, 1);
    if (style.underlined) append_param(params, 4);
    if (style.fg.kind != Color::Kind::Default) append_color(params, style.fg, 30);
    if (style.bg.kind != Color::Kind::Default) append_color(params, style.bg, 40);
  } else {
    if (style.bold && !style_->bold) append_param(params, 1);
    if (style.underlined && !style_->underlined) append_param(params, 4);
    if (style.fg != style_->fg) append_color(params, style.fg, 30);
    if (style.bg != style_->bg) append_color(params, style.bg, 40);
  }
  out_.append("\x1b[");  // SGR: select graphic rendition
  out_.append(params);
  out_.append('m');
  style_ = style;
}

void Terminal::write_symbol(const Cell& cell) {
  const std::string_view symbol = cell.symbol();
  if (symbol.empty()) {
    out_.append(' ');
  } else if (has_control_bytes(symbol)) {
    // Cells filled directly bypass the sanitising draw helpers; never pass controls on.
    out_.append(cell.width() == 2 ? "\xEF\xBF\xBD " : "\xEF\xBF\xBD");
  } else {
    out_.append(symbol);
  }
}

Status Terminal::show_cursor() {
  out_.append("\x1b[?25h");  // DECTCEM: show cursor
  cursor_visible_ = true;
  return out_.flush();
}

Status Terminal::hide_cursor() {
  out_.append("\x1b[?25l");  // DECTCEM: hide cursor
  cursor_visible_ = false;
  return out_.flush();
}

Status Terminal::reset_style() {
  out_.append("\x1b[0m");  // SGR 0: default colours and attributes
  style_ = Style();
  return out_.flush();
}

}  // namespace platform::terminal
