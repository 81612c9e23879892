// AppLoop's column prompt: the prompt line with its count of matching columns, and the jump to
// the column a typed name picks among the columns shown.
#include <algorithm>

#include "tabsift/app/app_loop.hpp"
#include "tabsift/input/column_prompt.hpp"

namespace tabsift {

std::vector<std::string_view> AppLoop::shown_column_names() const {
  const std::vector<ColumnHeading>& headings = app_.row_window.headings();
  std::vector<std::string_view> names;
  names.reserve(headings.size());
  for (const ColumnHeading& heading : headings) names.push_back(heading.name);
  return names;
}

void AppLoop::show_prompt(const PromptInput& prompt) {
  PromptState state{prompt.text, static_cast<uint16_t>(std::min<size_t>(prompt.cursor, 0xFFFF)),
                    keys_.mode()};
  if (state.mode == KeyMode::GoToColumn) {
    state.column_matches = count_matching_columns(shown_column_names(), prompt.text);
  }
  frame_state_.prompt = std::move(state);
}

void AppLoop::go_to_column(std::string_view typed, const FrameFeedback& frame) {
  RowWindow& view = app_.row_window;
  if (auto picked = pick_column(shown_column_names(), typed)) {
    view.select_column(*picked, frame);
    return;
  }
  // A column the column filter hides is not a candidate, but a name that is there is told.
  const std::vector<std::string>& all = view.reader().column_names();
  if (all.size() > view.headings().size()) {
    const std::vector<std::string_view> names(all.begin(), all.end());
    if (auto hidden = pick_column(names, typed)) {
      app_.status_message = "Column '" + all[*hidden] + "' is hidden by the column filter";
      return;
    }
  }
  app_.status_message = "No column matches '" + std::string(typed) + "'";
}

}  // namespace tabsift
