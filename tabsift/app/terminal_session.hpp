// TerminalSession: the viewer's hold on the terminal. Opening it switches the controlling
// terminal to raw input and standard error to the alternate screen; closing it (or destroying
// it) gives both back exactly as they were. Keys come from /dev/tty, so standard input may carry
// the data being viewed.
//
// Process-wide hooks, installed on the first open and kept for the rest of the process:
//   - a fatal error (std::terminate, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) or SIGTERM,
//     SIGHUP, SIGQUIT or SIGINT while a session is open first restores the terminal, then runs the
//     previous handler (which reports the error, or removes temporary files and ends the process);
//   - Ctrl-Z (SIGTSTP) leaves the alternate screen and raw mode before the process stops, and
//     takes the terminal back when it continues (the next frame then repaints everything).
// Ctrl-C arrives as a key: raw mode turns off the terminal's signal characters.
//
// Thread-safety: open and close on the loop's thread; the hooks run on whichever thread faults
// and use only async-signal-safe calls.
#pragma once

#include <memory>

#include "platform/terminal/output.hpp"
#include "platform/terminal/screen.hpp"
#include "platform/terminal/tty.hpp"
#include "tabsift/input/options.hpp"
#include "tabsift/input/events.hpp"

namespace tabsift {

class TerminalSession final : public TerminalEvents {
 public:
  // Raw mode, alternate screen, the drawing terminal. An Io error leaves the terminal as it was.
  static ViewerResult<std::unique_ptr<TerminalSession>> open();
  ~TerminalSession() override;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  platform::terminal::Terminal& terminal() { return terminal_; }

  // Shows the cursor (reporting a failure on standard error), flushes, leaves raw mode and the
  // alternate screen. Later calls do nothing.
  void close();

  // TerminalEvents: key presses from the terminal.
  platform::Res<bool> poll(std::chrono::nanoseconds timeout) override;
  platform::Res<TerminalEvent> read() override;

 private:
  explicit TerminalSession(platform::terminal::TtyInput input);

  platform::terminal::TtyInput input_;
  platform::terminal::FdOutput output_{2};
  platform::terminal::Terminal terminal_;
  bool open_ = true;
};

}  // namespace tabsift
