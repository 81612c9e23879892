// The OSC 52 escape sequence, with which a terminal (also over SSH, and tmux with
// "set-clipboard on") sets the system clipboard, and the base64 encoding it carries.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace platform::clipboard {

// Texts above this size are refused rather than sent: terminals drop or truncate long OSC
// strings silently (several cap them near 1 MB of payload), and a silent loss is worse than a
// clear failure message.
inline constexpr size_t kMaxOsc52Text = size_t{1} << 20;

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// "\x1b]52;c;" + base64(text) + "\x07". With `wrap_for_screen` the sequence is wrapped in a DCS
// string ("\x1bP" ... "\x1b\\"), which GNU screen passes through to the outer terminal. tmux
// handles the plain sequence itself when "set-clipboard" is on, so it is never wrapped for tmux.
std::string osc52_sequence(std::string_view text, bool wrap_for_screen);

}  // namespace platform::clipboard
