// EventSource: key presses, ticks and the discarded-event rule, over a scripted terminal.
#include "tabsift/input/events.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace tabsift {
namespace {

using namespace std::chrono_literals;
using platform::terminal::char_key;
using platform::terminal::KeyKind;

// A terminal whose events each take `cost` of a fake clock to arrive.
struct ScriptedTerminal : TerminalEvents {
  struct Step {
    std::chrono::nanoseconds cost;
    TerminalEvent event;
  };
  std::deque<Step> steps;
  std::vector<std::chrono::nanoseconds> waits;
  std::chrono::steady_clock::time_point now{};
  bool fail_read = false;

  platform::Res<bool> poll(std::chrono::nanoseconds timeout) override {
    waits.push_back(timeout);
    if (steps.empty() || steps.front().cost > timeout) {
      now += timeout;
      return false;
    }
    now += steps.front().cost;
    return true;
  }
  platform::Res<TerminalEvent> read() override {
    if (fail_read) return platform::Error::io("read failed");
    TerminalEvent e = steps.front().event;
    steps.pop_front();
    return e;
  }
};

TerminalEvent key_event(char32_t c, KeyKind kind = KeyKind::Press) {
  auto k = char_key(c);
  k.kind = kind;
  return {TerminalEvent::Kind::Key, k};
}

TEST(EventSource, KeyPressTickAndDiscardedEvents) {
  ScriptedTerminal terminal;
  EventSource source(250ms, [&] { return terminal.now; });
  EXPECT_EQ(source.tick(), 250ms);

  terminal.steps.push_back({10ms, key_event('a')});
  auto press = source.next(terminal);
  ASSERT_TRUE(press.ok());
  EXPECT_EQ(press->kind, ViewerEvent::Kind::KeyPress);
  EXPECT_EQ(press->key, char_key('a'));

  // A release, a resize and a repeat are dropped; each shortens what is left of the tick.
  terminal.waits.clear();
  terminal.steps.push_back({100ms, key_event('a', KeyKind::Release)});
  terminal.steps.push_back({50ms, TerminalEvent{}});
  terminal.steps.push_back({50ms, key_event('b', KeyKind::Repeat)});
  auto tick = source.next(terminal);
  ASSERT_TRUE(tick.ok());
  EXPECT_EQ(tick->kind, ViewerEvent::Kind::Tick);
  EXPECT_EQ(terminal.waits,
            (std::vector<std::chrono::nanoseconds>{250ms, 150ms, 100ms, 50ms}));

  // When the dropped events used up the tick, a press already waiting is still taken.
  terminal.waits.clear();
  terminal.steps.push_back({300ms, key_event('x', KeyKind::Release)});
  auto idle = source.next(terminal);
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(idle->kind, ViewerEvent::Kind::Tick);
  terminal.steps.clear();
  terminal.steps.push_back({250ms, key_event('c', KeyKind::Release)});
  terminal.steps.push_back({0ms, key_event('d')});
  auto late = source.next(terminal);
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(late->kind, ViewerEvent::Kind::KeyPress);
  EXPECT_EQ(late->key, char_key('d'));
}

TEST(EventSource, ReadFailureIsIo) {
  ScriptedTerminal terminal;
  terminal.fail_read = true;
  terminal.steps.push_back({0ms, key_event('a')});
  EventSource source(250ms, [&] { return terminal.now; });
  auto got = source.next(terminal);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ViewerError::Kind::Io);
  EXPECT_EQ(got.error().display(), "read failed");
}

}  // namespace
}  // namespace tabsift
