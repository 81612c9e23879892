// Key handling: KeyInterpreter turns each key press or tick into exactly one ViewerCommand,
// depending on the input mode (table, text prompts, the one-key option prompt, help page).
// Every key binding of the viewer is decided here; the application loop never looks at keys.
//
//   KeyInterpreter keys(std::move(history));      // a null history: Up/Down do nothing
//   auto c = keys.next_command(app.events, tty);  // waits at most one tick; a tick is NoOp
//   keys.on_key(char_key('/'));                    // opens the find prompt: PromptChanged
//   keys.mode();                                   // KeyMode::Find
//
// The column prompt ("c") completes names on Tab: the interpreter answers CompleteColumn, and
// the loop, which knows the columns shown, asks complete_column() for the edit. The condition
// prompt ("w") answers Where with the text typed, kept in a history list of its own.
//
// Thread-safety: used by the loop's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/terminal/keys.hpp"
#include "tabsift/input/column_prompt.hpp"
#include "tabsift/input/history.hpp"
#include "tabsift/input/options.hpp"
#include "tabsift/input/events.hpp"

namespace tabsift {

// Help: the help page or the information page, which take the same keys. GoToColumn: the
// prompt for a column's name. Where: the prompt for a condition on the rows.
enum class KeyMode : uint8_t {
  Default, GoToLine, Find, Filter, ColumnsRegex, Option, Help, Record, Summary, GoToColumn, Where,
};

enum class WrapStyle : uint8_t { ByCharacter, ByWord };

// A prompt's text and its cursor, counted in characters (Unicode scalar values) before the
// insertion point. Every edit returns whether it changed the text or the cursor.
struct PromptInput {
  std::string text;
  size_t cursor = 0;

  static PromptInput with_text(std::string text);  // cursor at the end
  size_t length() const;                           // in characters

  bool insert(char32_t c);
  bool delete_before();
  bool delete_at();
  bool move_left();
  bool move_right();
  bool move_home();
  bool move_end();
  bool move_word_left();
  bool move_word_right();
  bool delete_word_before();
  bool delete_word_after();
  bool delete_to_end();
  bool clear();

  // Word boundaries as Ctrl+Left and Ctrl+Right use them.
  size_t previous_word_position() const;
  size_t next_word_position() const;

  friend bool operator==(const PromptInput&, const PromptInput&) = default;
};

// A command for the application loop. `kind` lists the commands in dispatch order; the payload
// fields matter only for the kinds named beside them.
struct ViewerCommand {
  enum class Kind : uint8_t {
    ScrollUp, ScrollDown, ScrollLeft, ScrollRight, GoToTop, GoToBottom, WindowUp, WindowDown,
    HalfWindowUp, HalfWindowDown, WindowLeft, WindowRight, FirstColumn, LastColumn, GoToLine,
    NextMatch, PreviousMatch, WidenColumn, NarrowColumn, Find, FindCellValue, FilterRows,
    FilterColumns, FilterCellValue, Quit, PromptChanged, PromptClosed, Choose, Copy,
    CycleSelection, ToggleWrap, Sort, Reset, ShowHelp, ShowInfo, ShowRecord, ShowSummary,
    NextRecord, PreviousRecord, ClosePage, BadOption, Interrupt, GoToColumn, CompleteColumn,
    Where, ClearWhere, NoOp,
  };

  Kind kind = Kind::NoOp;
  uint64_t line = 0;                        // GoToLine
  // Find, FilterRows, FilterColumns; BadOption; GoToColumn and Where (empty: the prompt was left
  // without a text, by Esc or by Enter on an empty text).
  std::string text;
  PromptInput prompt;                       // PromptChanged
  WrapStyle wrap = WrapStyle::ByCharacter;  // ToggleWrap

  static ViewerCommand of(Kind kind) { return ViewerCommand{kind}; }
  static ViewerCommand go_to_line(uint64_t line);
  static ViewerCommand with_text(Kind kind, std::string text);
  static ViewerCommand prompt_changed(PromptInput prompt);
  static ViewerCommand toggle_wrap(WrapStyle wrap);

  friend bool operator==(const ViewerCommand&, const ViewerCommand&) = default;
};

std::string_view kind_name(ViewerCommand::Kind kind);

// Parses a go-to-line text: decimal digits with one optional leading "+", within 64 bits.
std::optional<uint64_t> parse_line_number(std::string_view text);

class KeyInterpreter {
 public:
  explicit KeyInterpreter(std::unique_ptr<PromptHistory> history = nullptr);

  // Waits for the next event from `source` (at most one tick) and interprets it. A failed
  // terminal wait or read is the Io error.
  ViewerResult<ViewerCommand> next_command(const EventSource& source, TerminalEvents& terminal);
  // One event: a tick yields NoOp, a key press goes to on_key.
  ViewerCommand on_event(const ViewerEvent& event);
  // One key press (the event source has dropped releases and repeats).
  ViewerCommand on_key(const platform::terminal::KeyEvent& key);
  // Tab in the column prompt, over the names of the columns shown in their order: the edited
  // prompt (PromptChanged), or NoOp when no name matches or no column prompt is open.
  ViewerCommand complete_column(std::span<const std::string_view> names);

  KeyMode mode() const { return mode_; }
  const std::optional<PromptInput>& prompt() const { return prompt_; }
  void enter_help() { mode_ = KeyMode::Help; }
  void exit_help() { mode_ = KeyMode::Default; }
  // The record view and the column summary: the loop enters a page once it has opened it.
  void enter_page(KeyMode page) { mode_ = page; }
  void exit_page() { mode_ = KeyMode::Default; }
  // While a condition chooses the rows shown, Esc in the table asks for the whole table again
  // (ClearWhere); otherwise Esc there does nothing.
  void set_where_applied(bool applied) { where_applied_ = applied; }

 private:
  ViewerCommand on_help_key(const platform::terminal::KeyEvent& key);
  ViewerCommand on_page_key(const platform::terminal::KeyEvent& key);
  ViewerCommand on_default_key(const platform::terminal::KeyEvent& key);
  ViewerCommand on_option_key(const platform::terminal::KeyEvent& key);
  ViewerCommand on_prompt_key(const platform::terminal::KeyEvent& key);
  ViewerCommand on_history_key(bool older);
  ViewerCommand edit(const platform::terminal::KeyEvent& key);
  ViewerCommand open_prompt(KeyMode mode, PromptInput input);
  void close_prompt();

  std::unique_ptr<PromptHistory> history_;
  KeyMode mode_ = KeyMode::Default;
  std::optional<PromptInput> prompt_;
  ColumnCompleter completer_;
  bool where_applied_ = false;
};

}  // namespace tabsift
