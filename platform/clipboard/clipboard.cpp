// The clipboard service: choosing it from the environment, and the two kinds of Clipboard (a
// helper program fed on standard input, and OSC 52 written to the terminal).
#include "platform/clipboard/clipboard.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/clipboard/helper_process.hpp"
#include "platform/clipboard/osc52.hpp"

namespace platform::clipboard {

namespace {

// Picks how text reaches the system clipboard and builds the object that carries it there.
// open_clipboard hands an Environment to choose_service, which looks for helper programs with
// find_on_path and falls back to the terminal; make_clipboard turns the resulting choice into one
// of the two Clipboard classes. Nothing is started or written before set_text, which runs the
// helper anew on each call or writes one escape sequence. A missing service is therefore reported
// on opening, but a failing helper or terminal only by set_text.
class HelperClipboard final : public Clipboard {
 public:
  HelperClipboard(std::vector<std::string> argv, std::chrono::milliseconds timeout)
      : argv_(std::move(argv)), timeout_(timeout) {}
  Status set_text(std::string_view text) override { return run_with_input(argv_, text, timeout_); }

 private:
  std::vector<std::string> argv_;
  std::chrono::milliseconds timeout_;
};

// Writes all of `bytes` to `fd`, waiting while a non-blocking descriptor is full.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      // The wait ends when the descriptor has room or after 100 ms; either way the next write
      // decides, so poll's result is not needed.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (n < 0 && errno != EINTR) {
      return io_error(errno).with_context("cannot write to the terminal");
    }
  }
  return {};
}

class TerminalClipboard final : public Clipboard {
 public:
  TerminalClipboard(int fd, bool wrap_for_screen) : fd_(fd), wrap_for_screen_(wrap_for_screen) {}
  Status set_text(std::string_view text) override {
    // Checked before any output, so a text over the limit leaves the terminal untouched instead of
    // sending part of a sequence.
    if (text.size() > kMaxOsc52Text) {
      return Error::invalid_argument("the text is too long for the terminal's clipboard (" +
                                     std::to_string(text.size()) + " bytes, at most " +
                                     std::to_string(kMaxOsc52Text) + ")");
    }
    return write_all(fd_, osc52_sequence(text, wrap_for_screen_));
  }

 private:
  int fd_;
  bool wrap_for_screen_;
};

// getenv returns null for an unset variable, from which a std::string must not be built. Unset and
// empty look the same to the callers.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

Environment Environment::from_process() {
  Environment env;
  env.wayland_display = variable("WAYLAND_DISPLAY");
  env.display = variable("DISPLAY");
  env.path = variable("PATH");
  // With both variables set this is false, so tmux running inside screen gets the unwrapped
  // sequence.
  env.in_screen = !variable("STY").empty() && variable("TMUX").empty();
  env.stderr_is_terminal = ::isatty(2) == 1;
  return env;
}

std::string find_on_path(std::string_view name, std::string_view path) {
  // Cuts one entry off the front per turn. For "/a::/b" it tries /a, skips the empty entry, tries
  // /b and stops because no colon is left.
  for (;;) {
    const size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      candidate += '/';
      candidate += name;
      struct stat info {};
      // The regular-file test is needed because a searchable directory also passes X_OK. stat
      // follows symbolic links, so a link to a program counts.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return {};
}

Res<ServiceChoice> choose_service(const Environment& env) {
  struct Helper {
    Method method;
    const char* program;
    std::vector<std::string> arguments;
    bool wayland;
  };
  // wl-copy guesses a MIME type from the content unless told; the clipboard holds plain text.
  const Helper helpers[] = {
      {Method::WlCopy, "wl-copy", {"--type", "text/plain;charset=utf-8"}, true},
      {Method::Xclip, "xclip", {"-selection", "clipboard"}, false},
      {Method::Xsel, "xsel", {"--clipboard", "--input"}, false},
  };
  // The array's order is the order of preference. With both session variables set, a missing
  // wl-copy still lets xclip or xsel be chosen.
  for (const auto& helper : helpers) {
    const std::string& session = helper.wayland ? env.wayland_display : env.display;
    if (session.empty()) continue;
    std::string program = find_on_path(helper.program, env.path);
    if (program.empty()) continue;
    ServiceChoice choice{helper.method, {std::move(program)}, false};
    choice.argv.insert(choice.argv.end(), helper.arguments.begin(), helper.arguments.end());
    return choice;
  }
  if (env.stderr_is_terminal) return ServiceChoice{Method::Osc52, {}, env.in_screen};

  std::string why;
  if (env.wayland_display.empty() && env.display.empty()) {
    why = "no graphical session (WAYLAND_DISPLAY and DISPLAY are unset)";
  } else if (env.display.empty()) {
    // Only Wayland is set here, so wl-copy was the one program looked for; each message names just
    // the helpers that were tried.
    why = "wl-copy is not on PATH";
  } else if (env.wayland_display.empty()) {
    why = "neither xclip nor xsel is on PATH";
  } else {
    why = "none of wl-copy, xclip and xsel is on PATH";
  }
  return Error::not_found("no clipboard service: " + why +
                          ", and standard error is not a terminal for OSC 52");
}

std::unique_ptr<Clipboard> make_clipboard(const ServiceChoice& choice, int terminal_fd,
                                          std::chrono::milliseconds timeout) {
  // The descriptor stays the caller's: the clipboard keeps its number and does not close it, so it
  // must stay open while the clipboard is in use. The timeout applies to helpers only.
  if (choice.method == Method::Osc52) {
    return std::make_unique<TerminalClipboard>(terminal_fd, choice.wrap_for_screen);
  }
  return std::make_unique<HelperClipboard>(choice.argv, timeout);
}

Res<std::unique_ptr<Clipboard>> open_clipboard(const Environment& env) {
  auto choice = choose_service(env);
  if (!choice) return choice.error();
  return make_clipboard(*choice);
}

}  // namespace platform::clipboard
