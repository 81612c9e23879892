// The system clipboard: an interface that takes plain UTF-8 text, and the service that serves it
// on Linux, chosen once from the environment.
//
// The choice, first that serves: wl-copy under Wayland (WAYLAND_DISPLAY set); xclip, then xsel
// under X11 (DISPLAY set); each only when found on PATH. Otherwise the terminal itself through
// the OSC 52 escape sequence on standard error, which needs standard error to be a terminal.
// A helper program gets the text on its standard input; it is started directly with an argument
// vector (no shell), so the text never reaches a command line.
//
//   auto clipboard = open_clipboard(Environment::from_process());
//   if (!clipboard) report(clipboard.error().message());
//   else if (auto done = (*clipboard)->set_text("a\tb"); !done) report(done.error().message());
//
// Thread-safety: open_clipboard and Environment::from_process may run on any thread. A
// Clipboard is used by one thread at a time: set_text waits for its helper program or writes
// to the terminal.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::clipboard {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Makes `text` the clipboard's plain-text content. The error's message is displayable.
  virtual Status set_text(std::string_view text) = 0;
};

// What the choice depends on, as values so tests can drive it.
struct Environment {
  std::string wayland_display;      // WAYLAND_DISPLAY, empty when unset
  std::string display;              // DISPLAY
  std::string path;                 // PATH
  bool in_screen = false;           // STY set and TMUX not: GNU screen needs OSC 52 wrapped
  bool stderr_is_terminal = false;  // isatty(2)

  static Environment from_process();
};

enum class Method { WlCopy, Xclip, Xsel, Osc52 };

struct ServiceChoice {
  Method method = Method::Osc52;
  // For a helper: the program's full path, then its arguments. Empty for Osc52.
  std::vector<std::string> argv;
  bool wrap_for_screen = false;  // Osc52 only
};

// A helper that has not exited this long after getting its text is killed and reported; a
// clipboard helper normally hands the text to a background copy of itself and exits at once.
inline constexpr std::chrono::milliseconds kHelperTimeout{5000};

// The service for `env`, or an error saying why none can serve.
Res<ServiceChoice> choose_service(const Environment& env);

// A Clipboard for a choice; OSC 52 output goes to `terminal_fd`.
std::unique_ptr<Clipboard> make_clipboard(const ServiceChoice& choice, int terminal_fd = 2,
                                          std::chrono::milliseconds timeout = kHelperTimeout);

// choose_service, then make_clipboard.
Res<std::unique_ptr<Clipboard>> open_clipboard(const Environment& env);

// The full path of the first executable regular file called `name` in the ':'-separated
// directories of `path`. Empty entries (the current directory) are skipped on purpose.
std::string find_on_path(std::string_view name, std::string_view path);

}  // namespace platform::clipboard
