// AppLoop's two pages over the table: the record view of the selected row and the column
// summary. While one is open every command goes to it; closing it returns to the table as it
// was, except that the record view's next/previous row moves the table's selection.
#include <algorithm>

#include "tabsift/app/app_loop.hpp"

namespace tabsift {
namespace {

using Kind = ViewerCommand::Kind;

constexpr const char* kSelectColumnForSummary = "Press TAB and select a column before summarizing";

}  // namespace

// Index into the loaded rows, not into the file. The table's selection wins when it exists;
// record_index_ counts only while nothing is selected, so the two never need to be kept in step.
uint64_t AppLoop::record_row_index() const {
  return app_.row_window.selection().row.index.value_or(record_index_);
}

// Returns null when there is nothing to show: the index lies past the loaded rows, or the row
// there has number 0. Callers look the row up afresh after each step instead of keeping the
// pointer.
const TableRow* AppLoop::selected_row() const {
  const RowWindow& view = app_.row_window;
  const uint64_t index = record_row_index();
  if (index >= view.rows().size()) return nullptr;
  const TableRow& row = view.rows()[index];
  return row.row_number == 0 ? nullptr : &row;
}

void AppLoop::open_record_page() {
  const RowWindow& view = app_.row_window;
  record_page_.emplace();
  // Must come before show(): without a table selection selected_row() reads this index, and a
  // value left from the last time the page was open would pick the wrong row.
  record_index_ = 0;
  record_page_->show(selected_row(), view.headings());
  if (auto column = view.selection().column.index) {
    // The selected column counts from the first column on screen, while page entries count from
    // the first heading. With first_column() at 4 and column 2 selected, entry 6 is chosen.
    record_page_->select_entry(view.first_column() + *column);
  }
  keys_.enter_page(KeyMode::Record);
}

void AppLoop::open_summary_page() {
  const RowWindow& view = app_.row_window;
  const std::optional<ColumnHeading> heading = view.selected_column_heading();
  if (!heading) {
    app_.status_message = kSelectColumnForSummary;
    return;
  }
  if (refused("Summarising")) return;
  SummaryRequest request;
  request.settings = view.reader().settings();
  request.column = heading->source_index;
  request.column_name = heading->name;
  // A complete index lets the summary cut the file into parts scanned in parallel.
  if (view.reader().exact_row_count()) request.record_starts = view.reader().positions_snapshot();
  std::optional<std::string> filter_text;
  if (app_.where) {
    // The rows the condition keeps, as far as its scan has gone: the summary follows it.
    request.kept = app_.where->state()->kept;
    filter_text = app_.where->condition()->text;
  } else if (view.row_filter() && app_.finder) {
    request.filter = app_.finder->pattern();
    request.filter_column = app_.finder->column_restriction();
    request.filter_null = app_.finder->null_match();
    request.range = app_.finder->range();
    filter_text = request.range ? request.range->label : app_.finder->pattern().pattern();
  }
  summary_page_.emplace(ColumnSummarizer::start(std::move(request)),
                        view.reader().exact_row_count(), std::move(filter_text));
  keys_.enter_page(KeyMode::Summary);
}

// Yields an outcome only when fetching a row fails. `fetched` starts as success and only the two
// record steps assign it, so every other command keeps the loop running.
std::optional<AppLoop::Outcome> AppLoop::apply_record_command(const ViewerCommand& command) {
  RowWindow& view = app_.row_window;
  RecordPage& page = *record_page_;
  platform::Status fetched;
  switch (command.kind) {
    case Kind::ScrollDown:
      page.line_down();
      break;
    case Kind::ScrollUp:
      page.line_up();
      break;
    case Kind::WindowDown:
      page.page_down();
      break;
    case Kind::WindowUp:
      page.page_up();
      break;
    case Kind::HalfWindowDown:
      page.half_page_down();
      break;
    case Kind::HalfWindowUp:
      page.half_page_up();
      break;
    case Kind::GoToTop:
      page.to_top();
      break;
    case Kind::GoToBottom:
      page.to_bottom();
      break;
    case Kind::NextRecord:
      fetched = step_record(true);
      break;
    case Kind::PreviousRecord:
      fetched = step_record(false);
      break;
    case Kind::Copy:
      if (auto value = page.selected_value()) {
        copy_text(std::string(*value), "Copied " + std::string(*value) + " to clipboard");
      }
      break;
    case Kind::ClosePage:
      record_page_.reset();
      keys_.exit_page();
      // Returns at once because `page` refers into the optional just reset; falling through to
      // show() below would touch a destroyed page.
      return std::nullopt;
    default:
      break;
  }
  if (!fetched) return Outcome(ViewerError::csv(fetched.error()));
  // Runs after every command that leaves the page open, so a step to another row reaches the page
  // here.
  page.show(selected_row(), view.headings());
  return std::nullopt;
}

std::optional<AppLoop::Outcome> AppLoop::apply_summary_command(const ViewerCommand& command) {
  SummaryPage& page = *summary_page_;
  platform::Status fetched;
  switch (command.kind) {
    case Kind::ScrollDown:
      page.move(1);
      break;
    case Kind::ScrollUp:
      page.move(-1);
      break;
    case Kind::WindowDown:
      page.move_by_page(1);
      break;
    case Kind::WindowUp:
      page.move_by_page(-1);
      break;
    case Kind::HalfWindowDown:
      page.move_by_half_page(1);
      break;
    case Kind::HalfWindowUp:
      page.move_by_half_page(-1);
      break;
    case Kind::GoToTop:
      page.move_to_start();
      break;
    case Kind::GoToBottom:
      page.move_to_end();
      break;
    case Kind::Copy:
      if (auto value = page.selected_value()) {
        copy_text(*value, "Copied " + *value + " to clipboard");
      }
      break;
    case Kind::Choose:
      if (auto value = page.selected_value()) {
        const uint64_t column = page.column();
        const bool null = page.selected_value_is_null();
        summary_page_.reset();
        keys_.exit_page();
        fetched = filter_on_value(*value, null, column);
      } else if (auto bin = page.selected_bin()) {
        const uint64_t column = page.column();
        summary_page_.reset();
        keys_.exit_page();
        fetched = filter_on_range(std::move(*bin), column);
      }
      break;
    case Kind::ClosePage:
      summary_page_.reset();
      keys_.exit_page();
      break;
    default:
      break;
  }
  if (!fetched) return Outcome(ViewerError::csv(fetched.error()));
  return std::nullopt;
}

// With a row selected the table's own selection moves (and scrolls at its edges); without
// one, the record view walks the rows on screen first and scrolls the table past them.
platform::Status AppLoop::step_record(bool forward) {
  RowWindow& view = app_.row_window;
  if (view.selection().row.index) return forward ? view.step_down() : view.step_up();
  // The walk covers the rows that are both loaded and on screen. With 30 loaded and 20 visible,
  // record_index_ runs from 0 to 19; at 19 a further step goes to the table and the index stays
  // 19.
  uint64_t shown = std::min<uint64_t>(view.rows().size(), view.visible_rows());
  // A visible count of 0 falls back to all loaded rows, so the walk does not stop at the first
  // one.
  if (shown == 0) shown = view.rows().size();
  if (forward && record_index_ + 1 < shown) {
    ++record_index_;
    return {};
  }
  if (!forward && record_index_ > 0) {
    --record_index_;
    return {};
  }
  return forward ? view.step_down() : view.step_up();
}

// The cell filter's search, on the summary's column rather than the table's selection.
platform::Status AppLoop::filter_on_value(const std::string& value, bool null, uint64_t column) {
  frame_state_.prompt.reset();
  if (refused("Filtering")) return {};
  end_where_scan();  // a row filter replaces the condition
  FindRequest request;
  request.filter = true;
  request.literal = true;
  request.null_cell = null;
  request.ignore_case = app_.ignore_case;
  request.column_restriction = column;
  request.ranking = finished_sort();
  request.sort_descending = app_.sort_descending;
  auto message = start_finder(app_.row_window, app_.finder, app_.first_match_shown, value, request);
  if (!message) return message.error();
  if (*message) app_.status_message = std::move(**message);
  return {};
}

// The rows whose value in `column` lies in a histogram bin: one more pass over the file by the
// finder, shown and cleared like any row filter.
platform::Status AppLoop::filter_on_range(ValueRange range, uint64_t column) {
  frame_state_.prompt.reset();
  if (refused("Filtering")) return {};
  end_where_scan();
  FindRequest request;
  request.filter = true;
  request.column_restriction = column;
  request.ranking = finished_sort();
  request.sort_descending = app_.sort_descending;
  request.range = std::move(range);
  auto message = start_finder(app_.row_window, app_.finder, app_.first_match_shown, "", request);
  if (!message) return message.error();
  if (*message) app_.status_message = std::move(**message);
  return {};
}

void AppLoop::draw_record_page(platform::terminal::Buffer& buffer) {
  const RowWindow& view = app_.row_window;
  RecordPage& page = *record_page_;
  // update() can run between a command and the draw, so the row is looked up again rather than
  // trusting what the last command showed.
  page.show(selected_row(), view.headings());
  std::string status;
  if (app_.status_message) {
    status = *app_.status_message;
  } else if (!page.has_row()) {
    status = (app_.filename ? *app_.filename : std::string("stdin")) + " [No row]";
  } else {
    const uint64_t index = record_row_index();
    // Counts from 1 across the whole view: with first_row() at 100 and index 4, the position is
    // 105.
    const uint64_t position = view.first_row() + index + 1;
    // A finished filter's count is exact, though the table's status line marks any filter's.
    RowTotalKind kind = frame_state_.row_total_kind;
    if (view.row_filter() && app_.finder && app_.finder->is_complete()) kind = RowTotalKind::Exact;
    status = record_status(app_.filename, position, frame_state_.row_total, kind, page.row_number(),
                           page.cursor().entry, page.entry_count()) +
             conversion_status(frame_state_.conversion);
  }
  page.draw(buffer, status, frame_state_.search_summary);
}

void AppLoop::copy_text(const std::string& text, const std::string& success) {
  // The handle holds either a clipboard or the error from opening it. Both that error and a failed
  // copy end up in the status message and never end the loop.
  if (!clipboard_) {
    app_.status_message = "Failed to copy to clipboard: " + clipboard_.error().message();
    return;
  }
  auto done = (*clipboard_)->set_text(text);
  app_.status_message = done ? success : "Failed to copy to clipboard: " + done.error().message();
}

}  // namespace tabsift
