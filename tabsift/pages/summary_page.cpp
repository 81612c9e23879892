// The column summary page: figure lines, the frequent-value table with share bars, progress.
#include "tabsift/pages/summary_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/terminal/draw.hpp"
#include "platform/terminal/width.hpp"

namespace tabsift {
namespace {

namespace term = platform::terminal;

constexpr term::Style kLineStyle{term::Color::rgb(64, 64, 64), {}, false, false};
constexpr term::Style kTitleStyle{term::Color::rgb(200, 200, 200), {}, true, false};
constexpr term::Style kPlainStyle{};
constexpr term::Style kDimStyle{term::Color::rgb(128, 128, 128), {}, false, false};
constexpr term::Style kSelectedStyle{term::Color::rgb(192, 192, 192), term::Color::rgb(64, 64, 64),
                                     true, false};
constexpr term::Style kStatusStyle{term::Color::rgb(128, 128, 128), {}, false, false};
constexpr std::string_view kEllipsis = "…";
// In place of the list when the values were counted by the sketch and none is sure to repeat.
constexpr std::string_view kNoRepeatedValues =
    "Most frequent values: none is certain to occur more than once";
// After the rows read while the file is still being converted: the summary waits for the rest.
constexpr std::string_view kFollowingNote = ", more as they are converted";
constexpr size_t kLabelWidth = 15;
constexpr size_t kCountWidth = 12;  // "≈" and 11 digits
constexpr size_t kShareWidth = 6;   // "100.0%"
constexpr uint16_t kMinValueWidth = 8;
// Eighths of a cell, for the bar's last cell.
constexpr std::string_view kPartialBlocks[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};

std::string percent(uint64_t part, uint64_t whole) {
  const double share =
      whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", share);
  return buf;
}

std::string labelled(std::string_view label, std::string_view value) {
  std::string line(label);
  line.resize(std::max(line.size(), kLabelWidth), ' ');
  line += value;
  return line;
}

std::string pad_left(std::string text, size_t width) {
  const size_t shown = term::display_width(text);
  if (shown < width) text.insert(0, width - shown, ' ');
  return text;
}

std::string seconds(std::chrono::nanoseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", std::chrono::duration<double>(d).count());
  return buf;
}

// Draws `text` in `width` cells, cut with "…" when longer.
uint16_t draw_cut(term::Buffer& buffer, uint16_t x, uint16_t y, std::string_view text,
                  const term::Style& style, uint16_t width) {
  if (term::display_width(text) <= width) return term::draw_text(buffer, x, y, text, style, width);
  if (width == 0) return 0;
  const uint16_t used = term::draw_text(buffer, x, y, text, style, width - 1);
  return used + term::draw_text(buffer, x + used, y, kEllipsis, style, 1);
}

}  // namespace

std::vector<std::string> figure_lines(const ColumnFigures& f, bool filtered) {
  std::vector<std::string> lines;
  lines.push_back(labelled(filtered ? "Rows (filter)" : "Rows", std::to_string(f.rows)));
  lines.push_back(
      labelled("NULL", std::to_string(f.null_text) + " (" + percent(f.null_text, f.rows) + ")"));
  lines.push_back(
      labelled("Empty", std::to_string(f.empty) + " (" + percent(f.empty, f.rows) + ")"));
  lines.push_back(labelled("Distinct", f.distinct_estimated
                                           ? "≈" + std::to_string(f.distinct) + " (estimate)"
                                           : std::to_string(f.distinct)));
  lines.push_back(labelled("Type", f.type_name));
  if (f.minimum) lines.push_back(labelled("Minimum", *f.minimum));
  if (f.maximum) lines.push_back(labelled("Maximum", *f.maximum));
  if (f.mean) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6g", *f.mean);
    lines.push_back(labelled("Mean", buf));
  }
  if (f.shortest && f.longest) {
    // "1 to 12 characters"; one length alone: "8 characters", "1 character".
    std::string length =
        std::to_string(*f.longest) + (*f.longest == 1 ? " character" : " characters");
    if (*f.shortest != *f.longest) length = std::to_string(*f.shortest) + " to " + length;
    lines.push_back(labelled("Length", length));
  }
  if (f.not_of_type > 0) {
    lines.push_back(labelled("Not " + f.type_name, std::to_string(f.not_of_type)));
  }
  return lines;
}

std::string share_text(const ValueCount& value, uint64_t rows, bool estimated, uint16_t bar_width) {
  std::string count = (estimated && value.error > 0 ? "≈" : "") + std::to_string(value.count);
  std::string text = pad_left(std::move(count), kCountWidth) + "  " +
                     pad_left(percent(value.count, rows), kShareWidth);
  if (bar_width == 0) return text;
  text += "  ";
  const double share =
      rows == 0 ? 0.0 : std::min(1.0, static_cast<double>(value.count) / static_cast<double>(rows));
  const auto eighths = static_cast<uint64_t>(std::llround(share * bar_width * 8));
  for (uint64_t i = 0; i < eighths / 8; ++i) text += "█";
  text += kPartialBlocks[eighths % 8];
  return text;
}

SummaryPage::SummaryPage(std::unique_ptr<ColumnSummarizer> summarizer,
                         std::optional<uint64_t> total_rows, std::optional<std::string> filter_text)
    : summarizer_(std::move(summarizer)),
      total_rows_(total_rows),
      filter_text_(std::move(filter_text)) {}

void SummaryPage::move(int64_t delta) {
  const SummarySnapshot now = snapshot();
  const size_t count = now.figures ? now.figures->top.size() : 0;
  if (count == 0) {
    cursor_ = 0;
    return;
  }
  const int64_t target = static_cast<int64_t>(cursor_) + delta;
  cursor_ = static_cast<size_t>(std::clamp<int64_t>(target, 0, static_cast<int64_t>(count) - 1));
}

void SummaryPage::move_to_end() { move(static_cast<int64_t>(kTopValues)); }
void SummaryPage::move_by_page(int64_t pages) { move(pages * std::max<int64_t>(list_height_, 1)); }
void SummaryPage::move_by_half_page(int64_t halves) {
  move(halves * std::max<int64_t>(list_height_ / 2, 1));
}

std::optional<std::string> SummaryPage::selected_value() const {
  const SummarySnapshot now = snapshot();
  if (!now.figures || cursor_ >= now.figures->top.size()) return std::nullopt;
  return now.figures->top[cursor_].value;
}

std::string SummaryPage::status() const {
  const SummarySnapshot now = snapshot();
  switch (now.phase) {
    case SummarySnapshot::Phase::Running: {
      if (total_rows_ && *total_rows_ > 0 && !filter_text_) {
        const uint64_t share = std::min<uint64_t>(99, now.records_scanned * 100 / *total_rows_);
        return "Summarizing " + column_name() + "... " + std::to_string(share) + "%";
      }
      std::string text = "Summarizing " + column_name() + "... " +
                         std::to_string(now.records_scanned) + " rows read";
      if (now.following) text += kFollowingNote;
      return text;
    }
    case SummarySnapshot::Phase::Failed:
      return "Summary of " + column_name() + " failed: " + now.error;
    case SummarySnapshot::Phase::Finished:
      break;
  }
  return "Summary of " + column_name() + " in " + seconds(now.elapsed) +
         " s. Enter: filter rows on the value, y: copy it, q: back to the table";
}

void SummaryPage::draw(term::Buffer& buffer, const std::optional<std::string>& message) {
  buffer.clear();
  const uint16_t w = buffer.width();
  const uint16_t h = buffer.height();
  if (w == 0 || h == 0) return;
  const SummarySnapshot now = snapshot();
  std::string title = "Summary of " + column_name();
  if (filter_text_) title += " (rows matching \"" + *filter_text_ + "\")";
  const term::Rect inner =
      term::draw_block(buffer, term::Rect{0, 0, w, static_cast<uint16_t>(h - 1)},
                       term::Block{term::Borders::All, kLineStyle, title, kTitleStyle});
  term::draw_text(buffer, 0, static_cast<uint16_t>(h - 1), message ? *message : status(),
                  kStatusStyle, w);
  if (inner.empty()) return;
  if (!now.figures) {
    term::draw_text(buffer, inner.x, inner.y,
                    now.phase == SummarySnapshot::Phase::Failed ? now.error : status(), kDimStyle,
                    inner.width);
    return;
  }
  const ColumnFigures& f = *now.figures;
  uint16_t y = inner.y;
  const uint16_t bottom = inner.bottom();
  for (const std::string& line : figure_lines(f, filter_text_.has_value())) {
    if (y >= bottom) break;
    term::draw_text(buffer, inner.x, y++, line, kPlainStyle, inner.width);
  }
  if (y + 2 >= bottom) return;
  if (f.top.empty()) {
    if (f.top_estimated) {
      term::draw_text(buffer, inner.x, y + 1, kNoRepeatedValues, kDimStyle, inner.width);
    }
    return;
  }
  ++y;
  const uint16_t share_width =
      static_cast<uint16_t>(kCountWidth + 2 + kShareWidth + 2 + kShareBarWidth);
  const uint16_t bar = inner.width >= share_width + kMinValueWidth + 2 ? kShareBarWidth : 0;
  const uint16_t right = bar ? share_width : static_cast<uint16_t>(kCountWidth + 2 + kShareWidth);
  const uint16_t value_width =
      inner.width > right + 2 ? static_cast<uint16_t>(inner.width - right - 2) : inner.width;
  term::draw_text(buffer, inner.x, y, "Most frequent values", kTitleStyle, value_width);
  if (inner.width > right) {
    term::draw_text(buffer, static_cast<uint16_t>(inner.x + value_width + 2), y,
                    pad_left("count", kCountWidth) + "  " + pad_left("share", kShareWidth),
                    kTitleStyle, right);
  }
  ++y;
  list_height_ = static_cast<uint16_t>(bottom - y);
  cursor_ = std::min(cursor_, f.top.size() - 1);
  if (cursor_ < scroll_) scroll_ = static_cast<uint16_t>(cursor_);
  if (cursor_ >= scroll_ + list_height_) {
    scroll_ = static_cast<uint16_t>(cursor_ + 1 - list_height_);
  }
  for (size_t i = scroll_; i < f.top.size() && y < bottom; ++i, ++y) {
    const ValueCount& v = f.top[i];
    const bool selected = i == cursor_;
    if (selected) {
      for (uint16_t x = inner.x; x < inner.right(); ++x) buffer.put(x, y, " ", 1, kSelectedStyle);
    }
    const term::Style style = selected ? kSelectedStyle : kPlainStyle;
    if (v.value.empty()) {
      term::draw_text(buffer, inner.x, y, "(empty)", selected ? kSelectedStyle : kDimStyle,
                      value_width);
    } else {
      draw_cut(buffer, inner.x, y, v.value, style, value_width);
    }
    if (inner.width > right) {
      term::draw_text(buffer, static_cast<uint16_t>(inner.x + value_width + 2), y,
                      share_text(v, f.rows, f.top_estimated, bar), style, right);
    }
  }
}

}  // namespace tabsift
