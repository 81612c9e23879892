#include "tabsift/app/terminal_session.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

namespace tabsift {

namespace {

namespace term = platform::terminal;

// What the hooks need, kept where a signal handler can reach it without locks.
struct HookState {
  std::atomic<bool> active{false};     // a session holds the terminal
  std::atomic<bool> repaint{false};    // the screen was given away (Ctrl-Z) and must be redrawn
  int tty_fd = -1;
  termios saved{};                      // settings before raw mode
  termios raw{};                        // raw mode settings
};
HookState g_hook;

// SIGINT is here too: raw mode turns Ctrl-C into a key, but `kill -INT` from elsewhere still
// arrives as a signal.
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL,
                                 SIGTERM, SIGHUP,  SIGQUIT, SIGINT};
struct sigaction g_previous[sizeof(kFatalSignals) / sizeof(int)];
struct sigaction g_previous_tstp;
std::terminate_handler g_previous_terminate = nullptr;
bool g_hooks_installed = false;

void write_all(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(2, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Async-signal-safe: gives the terminal back if a session holds it.
void give_terminal_back() {
  if (!g_hook.active.exchange(false)) return;
  ::tcsetattr(g_hook.tty_fd, TCSAFLUSH, &g_hook.saved);
  write_all("\x1b[0m");  // plain colours for what is printed next
  write_all(term::kShowCursor);
  write_all(term::kLeaveAlternateScreen);
}

void take_terminal_again() {
  ::tcsetattr(g_hook.tty_fd, TCSAFLUSH, &g_hook.raw);
  write_all(term::kEnterAlternateScreen);
  write_all(term::kHideCursor);
  g_hook.repaint.store(true);
  g_hook.active.store(true);
}

void on_fatal_signal(int sig) {
  const int saved_errno = errno;
  give_terminal_back();
  for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(int); ++i) {
    if (kFatalSignals[i] != sig) continue;
    const struct sigaction& prev = g_previous[i];
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
      if (prev.sa_flags & SA_SIGINFO) {
        // Handlers that want siginfo get none here; they must cope with a null pointer.
        prev.sa_sigaction(sig, nullptr, nullptr);
      } else {
        prev.sa_handler(sig);
      }
      errno = saved_errno;
      return;
    }
    // Default action: reinstate it and deliver the signal again, unblocked.
    ::sigaction(sig, &prev, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
  }
  errno = saved_errno;
}

void on_stop_signal(int) {
  const int saved_errno = errno;
  const bool was_active = g_hook.active.load();
  give_terminal_back();
  // Stop now with the default action; execution resumes here on SIGCONT.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  struct sigaction mine {};
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);
  ::sigaction(SIGTSTP, &mine, nullptr);
  if (was_active) take_terminal_again();
  errno = saved_errno;
}

void on_terminate() {
  give_terminal_back();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void install_hooks() {
  if (g_hooks_installed) return;
  g_hooks_installed = true;
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(int); ++i) {
    ::sigaction(kFatalSignals[i], &sa, &g_previous[i]);
    // A signal the process was told to ignore (nohup, a background job) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  }
  struct sigaction stop {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &stop, &g_previous_tstp);
  g_previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace

ViewerResult<std::unique_ptr<TerminalSession>> TerminalSession::open() {
  auto input = term::TtyInput::open();
  if (!input) return ViewerError::io(input.error());
  termios saved{};
  if (::tcgetattr(input->fd(), &saved) != 0) return ViewerError::io(platform::io_error(errno));
  install_hooks();
  g_hook.tty_fd = input->fd();
  g_hook.saved = saved;
  g_hook.raw = term::raw_settings(saved);
  std::unique_ptr<TerminalSession> session(new TerminalSession(std::move(*input)));
  if (::tcsetattr(g_hook.tty_fd, TCSAFLUSH, &g_hook.raw) != 0) {
    const int err = errno;
    session->open_ = false;
    return ViewerError::io(platform::io_error(err));
  }
  g_hook.active.store(true);
  if (auto s = session->output_.write(term::kEnterAlternateScreen); !s) {
    session->close();
    return ViewerError::io(s.error());
  }
  (void)term::install_resize_flag();
  return session;
}

TerminalSession::TerminalSession(term::TtyInput input)
    : input_(std::move(input)), terminal_(output_, [] { return term::window_size(2); }) {}

TerminalSession::~TerminalSession() { close(); }

void TerminalSession::close() {
  if (!open_) return;
  open_ = false;
  if (terminal_.cursor_hidden()) {
    auto shown = terminal_.show_cursor();
    if (shown) shown = terminal_.flush();
    if (!shown) write_all("Failed to show the cursor: " + shown.error().message() + "\n");
  }
  (void)terminal_.reset_style();
  (void)terminal_.flush();
  give_terminal_back();
}

platform::Res<bool> TerminalSession::poll(std::chrono::nanoseconds timeout) {
  if (g_hook.repaint.exchange(false)) terminal_.invalidate();
  return input_.poll(std::chrono::ceil<std::chrono::milliseconds>(timeout));
}

platform::Res<TerminalEvent> TerminalSession::read() {
  auto key = input_.read();
  if (!key) return key.error();
  TerminalEvent event;
  event.kind = TerminalEvent::Kind::Key;
  event.key = *key;
  return event;
}

}  // namespace tabsift
