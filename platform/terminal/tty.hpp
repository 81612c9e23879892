// The real terminal: raw input mode, the alternate screen, the window size, resize signals and
// key input from the controlling terminal.
//
// Input comes from /dev/tty rather than standard input, which may carry the data being viewed.
// Screen control sequences go to standard error; standard output is never written.
//
//   auto input = TtyInput::open();             // /dev/tty
//   auto raw = RawMode::enable(input->fd());   // restored when `raw` is destroyed
//   auto key = input->wait_event(250ms);       // absent on timeout
//
// Thread-safety: one thread owns these objects. The resize flag is set from a signal handler
// and read with take_resize_flag() from any thread.
#pragma once

#include <termios.h>

#include <chrono>
#include <deque>
#include <optional>

#include "platform/error.hpp"
#include "platform/terminal/keys.hpp"
#include "platform/terminal/output.hpp"
#include "platform/terminal/screen.hpp"

namespace platform::terminal {

inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";

// Raw input mode on a terminal; the exact saved settings come back on restore() or destruction.
class RawMode {
 public:
  static Res<RawMode> enable(int fd);
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  RawMode(const RawMode&) = delete;
  ~RawMode();

  // Restores the saved settings now; later calls and the destructor do nothing.
  Status restore();
  // The settings in force before enable(); for restoring from a signal or crash handler.
  const termios& saved() const { return saved_; }

 private:
  RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_;
  termios saved_;
  bool active_ = true;
};

// The alternate screen, left again by leave() or on destruction. `out` (standard error for the
// viewer) must outlive this object.
class AlternateScreen {
 public:
  static Res<AlternateScreen> enter(Output& out);
  AlternateScreen(AlternateScreen&& other) noexcept : out_(other.out_), active_(other.active_) {
    other.active_ = false;
  }
  AlternateScreen& operator=(AlternateScreen&&) = delete;
  ~AlternateScreen() { (void)leave(); }
  // Leaves now; later calls and the destructor do nothing.
  Status leave();

 private:
  explicit AlternateScreen(Output& out) : out_(out) {}
  Output& out_;
  bool active_ = true;
};

// The raw-mode settings derived from `original` (what enable() applies); exposed for tests.
termios raw_settings(const termios& original);

// Columns and rows of the terminal on `fd` (standard error for the viewer).
Res<Size> window_size(int fd);

// Installs a SIGWINCH handler that only sets a flag (the next frame picks up the new size).
Status install_resize_flag();
// True once per resize since the last call.
bool take_resize_flag();

// Keys from a terminal file descriptor, decoded with KeyDecoder.
class TtyInput {
 public:
  // Opens the controlling terminal.
  static Res<TtyInput> open();
  // Reads from `fd` without owning it (tests pass a pipe).
  static TtyInput borrow(int fd) { return TtyInput(fd, false); }
  TtyInput(TtyInput&& other) noexcept;
  TtyInput& operator=(TtyInput&&) = delete;
  ~TtyInput();

  int fd() const { return fd_; }
  // Waits up to `timeout` for a key; absent when none came. A lone Esc is reported after
  // kEscTimeout of silence. Interrupted waits (a resize signal) continue until the deadline.
  Res<std::optional<KeyEvent>> wait_event(std::chrono::milliseconds timeout);
  // The same split in two, for poll-then-read event sources: poll() waits like wait_event but
  // leaves the key queued; read() takes it, failing when poll() did not report one.
  Res<bool> poll(std::chrono::milliseconds timeout);
  Res<KeyEvent> read();

 private:
  TtyInput(int fd, bool owned) : fd_(fd), owned_(owned) {}
  // Polls for input for at most `wait`; reads and decodes what is there. False on timeout.
  Res<bool> read_some(std::chrono::milliseconds wait);

  int fd_;
  bool owned_;
  KeyDecoder decoder_;
  std::deque<KeyEvent> ready_;
};

}  // namespace platform::terminal
