// Key events and the push parser that decodes terminal input bytes into them.
//
// The decoder understands UTF-8 characters, C0 control bytes (Ctrl+letter), Alt as an ESC prefix,
// CSI and SS3 sequences with xterm modifier parameters ("\x1b[1;5D" is Ctrl+Left), function keys
// and bracketed paste (pasted text is delivered as characters). Unknown or malformed sequences are
// dropped without producing an event. A lone Esc cannot be told from the start of a sequence by
// the bytes alone: the caller calls `timeout()` when no byte arrived for `kEscTimeout`.
//
// Usage:
//   KeyDecoder decoder;
//   for (uint8_t byte : input) for (const KeyEvent& key : decoder.feed(byte)) handle(key);
//   if (nothing arrived for kEscTimeout) for (const KeyEvent& key : decoder.timeout()) handle(key);
//
// Thread-safety: a KeyDecoder is a plain value; use one from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::terminal {

enum class KeyCode : uint8_t {
  Char,  // a character; `KeyEvent::ch` holds its code point
  Enter,
  Esc,
  Backspace,
  Tab,
  BackTab,
  Delete,
  Insert,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};

// Bit set of modifier keys held with a key.
enum class Modifiers : uint8_t { None = 0, Shift = 1, Alt = 2, Ctrl = 4 };

constexpr Modifiers operator|(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr Modifiers operator&(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr Modifiers& operator|=(Modifiers& a, Modifiers b) { return a = a | b; }
// True when every bit of `wanted` is set in `set`.
constexpr bool has(Modifiers set, Modifiers wanted) { return (set & wanted) == wanted; }

// Terminals without the kitty keyboard protocol only ever report presses.
enum class KeyKind : uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;  // code point when code == Char, otherwise 0
  Modifiers modifiers = Modifiers::None;
  KeyKind kind = KeyKind::Press;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A character key; `c` is a code point as typed (an upper-case letter arrives as itself).
constexpr KeyEvent char_key(char32_t c, Modifiers m = Modifiers::None) {
  return KeyEvent{KeyCode::Char, c, m, KeyKind::Press};
}
constexpr KeyEvent key(KeyCode code, Modifiers m = Modifiers::None) {
  return KeyEvent{code, 0, m, KeyKind::Press};
}

// Readable form for tests and debugging, e.g. "Ctrl+Left", "Char('x')", "Alt+Char(U+00E9)".
std::string to_string(const KeyEvent& key);

// How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
inline constexpr std::chrono::milliseconds kEscTimeout{25};

class KeyDecoder {
 public:
  // Consumes one input byte; returns the events it completes (usually none or one).
  std::vector<KeyEvent> feed(uint8_t byte);
  // Convenience for tests: feeds every byte and collects the events.
  std::vector<KeyEvent> feed_all(std::span<const uint8_t> bytes);
  std::vector<KeyEvent> feed_all(std::string_view bytes);
  // Settles whatever is pending after a pause in the input: a lone Esc becomes the Esc key, an
  // ESC followed by '[' or 'O' becomes Alt+'[' or Alt+'O', an unfinished UTF-8 character or
  // sequence is dropped, and a bracketed paste without its end marker ends.
  std::vector<KeyEvent> timeout();
  // True while there is something `timeout()` would settle.
  bool pending() const;

 private:
  enum class State : uint8_t { Ground, Escape, Csi, Ss3, Utf8 };
  // Longest CSI parameter text kept; longer sequences are dropped without growing memory.
  static constexpr size_t kMaxSequence = 32;

  void on_ground(uint8_t byte, bool alt, std::vector<KeyEvent>& out);
  void finish_csi(uint8_t final_byte, std::vector<KeyEvent>& out);
  void emit_char(char32_t c, bool alt, std::vector<KeyEvent>& out);

  State state_ = State::Ground;
  bool alt_ = false;            // an ESC prefix was seen before the current sequence or character
  bool overflow_ = false;       // the current CSI sequence was too long and will be dropped
  bool in_paste_ = false;       // between "\x1b[200~" and "\x1b[201~"
  std::string params_;          // CSI parameter and intermediate bytes
  char32_t utf8_value_ = 0;
  uint8_t utf8_needed_ = 0;     // continuation bytes still expected
  uint8_t utf8_length_ = 0;     // total length of the character being read
};

}  // namespace platform::terminal
