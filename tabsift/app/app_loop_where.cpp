// AppLoop's Where: prompt: a condition on the rows, sent to the embedding program (which reads
// its table again under it) or scanned over the CSV here, and the way back to the whole table.
#include <utility>

#include "tabsift/app/app_loop.hpp"
#include "tabsift/app/where_condition.hpp"
#include "tabsift/app/where_scan.hpp"

namespace tabsift {

void AppLoop::set_where_requery(WhereRequery requery) {
  if (requery.message) app_.status_message = std::exchange(requery.message, std::nullopt);
  where_requery_ = std::move(requery);
  keys_.set_where_applied(app_.where != nullptr || where_requery_->applied.has_value());
}

std::optional<AppLoop::Outcome> AppLoop::apply_where(const std::string& text) {
  frame_state_.prompt.reset();
  if (text.empty()) return std::nullopt;  // the prompt was left: the rows shown stay
  if (where_requery_) {
    if (std::optional<std::string> problem = where_requery_->submit(text)) {
      app_.status_message = where_problem_message(*problem);
      return std::nullopt;
    }
    return Outcome(std::optional<std::string>());  // the program shows the answer
  }
  auto condition = prepare_where(*app_.settings, app_.row_window.reader().column_names(), text);
  if (!condition) {
    app_.status_message = where_problem_message(condition.error());
    return std::nullopt;
  }
  if (auto s = start_where(std::move(*condition)); !s) return Outcome(ViewerError::csv(s.error()));
  return std::nullopt;
}

// The whole table again: r, or Esc while a condition is applied.
std::optional<AppLoop::Outcome> AppLoop::leave_where() {
  if (where_requery_ && where_requery_->applied) {
    if (std::optional<std::string> problem = where_requery_->submit("")) {
      app_.status_message = where_problem_message(*problem);
      return std::nullopt;
    }
    return Outcome(std::optional<std::string>());
  }
  if (!app_.where) return std::nullopt;
  end_where_scan();
  if (auto s = app_.row_window.clear_row_filter(); !s) return Outcome(ViewerError::csv(s.error()));
  return std::nullopt;
}

platform::Status AppLoop::start_where(std::shared_ptr<const WhereCondition> condition) {
  // The condition replaces a find or row filter: the two do not combine.
  end_where_scan();
  if (auto s = reset_search(); !s) return s;
  RowWindow& view = app_.row_window;
  app_.where =
      WhereScan::start(app_.settings, std::move(condition), finished_sort(), app_.sort_descending);
  keys_.set_where_applied(true);
  if (view.first_row() != 0) {
    if (auto s = view.set_first_row(0); !s) return s;
  }
  return apply_where_window(view, *app_.where);
}

void AppLoop::end_where_scan() {
  if (!app_.where) return;
  app_.where->stop();
  app_.where.reset();
  frame_state_.where.reset();
  keys_.set_where_applied(where_requery_ && where_requery_->applied);
}

platform::Status AppLoop::update_where() {
  if (!app_.where) return {};
  RowWindow& view = app_.row_window;
  // A sort that finished orders the matches anew, as a row filter's are; not while a summary
  // follows this scan's kept rows (the table is out of sight then; it is done on the way back).
  auto sorted = finished_sort();
  if (sorted && !summary_page_ &&
      (app_.where->ranking() != sorted || app_.where->sort_descending() != app_.sort_descending)) {
    std::shared_ptr<const WhereCondition> condition = app_.where->condition();
    app_.where->stop();
    app_.where = WhereScan::start(app_.settings, std::move(condition), std::move(sorted),
                                  app_.sort_descending);
    if (view.first_row() != 0) {
      if (auto s = view.set_first_row(0); !s) return s;
    }
  }
  return apply_where_window(view, *app_.where);
}

void AppLoop::copy_where_state() {
  if (app_.where) {
    frame_state_.where = WhereSummary{app_.where->condition()->text, app_.where->match_count(),
                                      app_.where->failure()};
    return;
  }
  if (where_requery_ && where_requery_->applied) {
    // The embedding program chose the rows: they are the file's, as far as it has written it.
    uint64_t rows = app_.row_window.total().value_or(0);
    if (frame_state_.conversion) rows = frame_state_.conversion->rows_done;
    frame_state_.where = WhereSummary{*where_requery_->applied, rows, std::nullopt};
    return;
  }
  frame_state_.where.reset();
}

}  // namespace tabsift
