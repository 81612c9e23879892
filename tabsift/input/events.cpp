// EventSource: the wait with a shrinking allowance.
#include "tabsift/input/events.hpp"

namespace tabsift {

ViewerResult<ViewerEvent> EventSource::next(TerminalEvents& terminal) const {
  std::chrono::nanoseconds allowed = tick_;
  while (true) {
    auto started = now_();
    auto ready = terminal.poll(allowed);
    if (!ready) return ViewerError::io(ready.error());
    if (!*ready) return ViewerEvent{ViewerEvent::Kind::Tick, {}};
    auto event = terminal.read();
    if (!event) return ViewerError::io(event.error());
    if (event->kind == TerminalEvent::Kind::Key &&
        event->key.kind == platform::terminal::KeyKind::Press) {
      return ViewerEvent{ViewerEvent::Kind::KeyPress, event->key};
    }
    // A dropped event must not stretch the wait: only what is left of it remains.
    auto spent = now_() - started;
    allowed = spent >= allowed ? std::chrono::nanoseconds(0) : allowed - spent;
  }
}

}  // namespace tabsift
