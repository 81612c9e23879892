// EventSource: the viewer's source of key presses and ticks. It waits at most one tick for the
// terminal and turns what arrives into a ViewerEvent: a key press, or a Tick when nothing was
// pressed in time. Releases, repeats, resizes and other events are dropped without stretching
// the wait beyond the tick.
//
// The terminal is reached through TerminalEvents, which the terminal layer implements and tests
// feed directly.
//
// Thread-safety: used by the thread that runs the application loop.
#pragma once

#include <chrono>
#include <functional>

#include "platform/error.hpp"
#include "platform/terminal/keys.hpp"
#include "tabsift/input/options.hpp"

namespace tabsift {

using KeyEvent = platform::terminal::KeyEvent;

// One event read from the terminal. Only keys are used; everything else arrives as Other.
struct TerminalEvent {
  enum class Kind { Key, Other };
  Kind kind = Kind::Other;
  KeyEvent key{};
};

class TerminalEvents {
 public:
  virtual ~TerminalEvents() = default;
  // Waits up to `timeout` for an event to be ready; false when none came in time.
  virtual platform::Res<bool> poll(std::chrono::nanoseconds timeout) = 0;
  // Reads the ready event. REQUIRES: poll returned true.
  virtual platform::Res<TerminalEvent> read() = 0;
};

struct ViewerEvent {
  enum class Kind { KeyPress, Tick };
  Kind kind = Kind::Tick;
  KeyEvent key{};  // for KeyPress
};

class EventSource {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit EventSource(std::chrono::milliseconds tick, Clock now = std::chrono::steady_clock::now)
      : tick_(tick), now_(std::move(now)) {}

  std::chrono::milliseconds tick() const { return tick_; }

  // A key press, or Tick when none arrived within one tick. A failed wait or read is Io.
  ViewerResult<ViewerEvent> next(TerminalEvents& terminal) const;

 private:
  std::chrono::milliseconds tick_;
  Clock now_;
};

}  // namespace tabsift
