// AppLoop: the running viewer. Each pass waits for one command (a key, or NoOp on a tick),
// applies it to the rows view, the sorter and the other controls, brings the frame state up to
// date with the background workers, and draws one frame: the table or the help page.
//
//   AppLoop loop(std::move(app), std::move(clipboard));
//   auto chosen = loop.run(terminal, events);   // ends on Quit, a chosen value or an error
//
// apply(), update() and draw() are the three steps of a pass, public so that tests can drive
// the loop command by command without a terminal.
//
// Thread-safety: the loop's thread only; background workers are read through their own locks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard/clipboard.hpp"
#include "platform/terminal/screen.hpp"
#include "tabsift/app/app.hpp"
#include "tabsift/app/where_requery.hpp"
#include "tabsift/pages/help.hpp"
#include "tabsift/pages/info_page.hpp"
#include "tabsift/input/input.hpp"
#include "tabsift/pages/record_view.hpp"
#include "tabsift/table/sort.hpp"
#include "tabsift/pages/summary_page.hpp"
#include "tabsift/pages/ui.hpp"
#include "tabsift/input/events.hpp"

namespace tabsift {

class SorterOrder;

// The status line's answer to Ctrl+C, which the terminal's raw mode delivers as a key.
inline constexpr const char* kQuitHint = "Press q to quit";

using ClipboardHandle = platform::Res<std::unique_ptr<platform::clipboard::Clipboard>>;

class AppLoop {
 public:
  // What ends the loop: a chosen value (empty optional: the user quit), or an error.
  using Outcome = ViewerResult<std::optional<std::string>>;

  AppLoop(App app, ClipboardHandle clipboard, std::unique_ptr<PromptHistory> history = nullptr);

  Outcome run(platform::terminal::Terminal& terminal, TerminalEvents& events);

  // One command: returns the outcome when it ends the loop.
  std::optional<Outcome> apply(const ViewerCommand& command);
  // One key press, interpreted and applied as run() does it.
  std::optional<Outcome> press(const platform::terminal::KeyEvent& key) {
    return apply(keys_.on_key(key));
  }
  // Brings the frame state up to date with the view, the sorter and the index thread.
  platform::Status update();
  // Draws the table or the help page into `frame`; a fetch error is returned.
  platform::Status draw(platform::terminal::Frame& frame);

  const App& app() const { return app_; }
  const FrameState& frame_state() const { return frame_state_; }
  const KeyInterpreter& keys() const { return keys_; }
  bool help_shown() const { return help_shown_; }
  // The information page's lines from the embedding program, instead of the CSV's own.
  void set_info_content(InfoPageContent content) { info_content_ = std::move(content); }
  // The help page's line saying what the program is, instead of tabsift's own.
  void set_help_about(std::string_view about) { help_lines_ = help_lines(about); }
  // The Where: prompt's conditions go to the embedding program instead of a scan of the CSV.
  void set_where_requery(WhereRequery requery);
  const std::optional<InfoPage>& info_page() const { return info_page_; }
  const std::shared_ptr<ColumnSorter>& sorter() const { return sorter_; }
  const std::optional<RecordPage>& record_page() const { return record_page_; }
  const std::optional<SummaryPage>& summary_page() const { return summary_page_; }

 private:
  std::optional<Outcome> apply_table_command(const ViewerCommand& command);
  // `null_cell`: with `literal`, the text is a null cell's, and only nulls match it.
  platform::Status start_search(std::string_view text, bool filter, bool literal,
                                bool null_cell = false);
  platform::Status filter_columns(std::string_view text);
  // The column prompt (app_loop_columns.cpp).
  std::vector<std::string_view> shown_column_names() const;
  void show_prompt(const PromptInput& prompt);
  void go_to_column(std::string_view typed, const FrameFeedback& frame);
  platform::Status step_match(bool forward);
  platform::Status reset_search();
  platform::Status update_finder();
  void copy_finder_state();
  std::shared_ptr<const MatchRanking> finished_sort() const;
  platform::Status sort_request();
  void copy_selection();
  std::optional<std::string> chosen_value() const;
  void toggle_wrap(WrapStyle mode);
  FrameFeedback feedback() const;
  // The record view and the column summary (app_loop_pages.cpp).
  std::optional<Outcome> apply_record_command(const ViewerCommand& command);
  std::optional<Outcome> apply_summary_command(const ViewerCommand& command);
  void open_record_page();
  void open_summary_page();
  platform::Status filter_on_value(const std::string& value, bool null, uint64_t column);
  platform::Status filter_on_range(ValueRange range, uint64_t column);
  const TableRow* selected_row() const;
  uint64_t record_row_index() const;
  platform::Status step_record(bool forward);
  void draw_record_page(platform::terminal::Buffer& buffer);
  void copy_text(const std::string& text, const std::string& success);
  void open_info_page();
  CsvFacts csv_facts();
  // The Where: prompt and its condition (app_loop_where.cpp).
  std::optional<Outcome> apply_where(const std::string& text);
  std::optional<Outcome> leave_where();
  platform::Status start_where(std::shared_ptr<const WhereCondition> condition);
  void end_where_scan();
  platform::Status update_where();
  void copy_where_state();
  // A conversion still writing the file (conversion_demand.hpp): whether it runs, the refusal
  // of a whole-table operation that would not fit (shown in the status line), and the demand
  // the view makes of it.
  bool still_converting() const;
  bool refused(std::string_view verb);
  platform::Status follow_demand();

  App app_;
  ClipboardHandle clipboard_;
  KeyInterpreter keys_;
  FrameState frame_state_;
  std::shared_ptr<ColumnSorter> sorter_;
  // The sorter as the rows view and the finder read it: one object per sorter, so the finder
  // can tell whether its order is the one shown.
  std::shared_ptr<SorterOrder> sorter_order_;
  std::optional<WrapStyle> wrap_;
  bool help_shown_ = false;
  uint16_t help_scroll_ = 0;
  bool help_at_end_ = true;
  bool help_to_bottom_ = false;  // G or End: the next frame ends on the help's last line
  std::vector<HelpLine> help_lines_ = help_lines();
  std::optional<uint16_t> frame_width_;
  std::optional<RecordPage> record_page_;
  // The record view's row in the window while the table has no row selected.
  uint64_t record_index_ = 0;
  std::optional<SummaryPage> summary_page_;
  std::optional<InfoPageContent> info_content_;
  std::optional<InfoPage> info_page_;  // shown while set
  bool info_at_end_ = true;
  // Column types as the sorter infers them, worked out when the CSV page first opens.
  std::optional<std::vector<std::string>> csv_types_;
  std::optional<std::string> csv_types_error_;
  std::optional<WhereRequery> where_requery_;
  // A jump (G: UINT64_MAX, or the line typed) beyond the rows converted, followed until the
  // rows are there; any other command ends it.
  std::optional<uint64_t> pending_jump_;
};

}  // namespace tabsift
