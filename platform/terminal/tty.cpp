// Raw mode, window size, resize flag and key input on the real terminal (POSIX).
#include "platform/terminal/tty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace platform::terminal {
namespace {

// Set by the SIGWINCH handler; a lock-free atomic is safe to touch from a signal handler.
std::atomic<bool> g_resized{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_resize(int) { g_resized.store(true, std::memory_order_relaxed); }

using Clock = std::chrono::steady_clock;

int poll_millis(Clock::duration remaining) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

}  // namespace

termios raw_settings(const termios& original) {
  termios t = original;
  // Input: no break-to-SIGINT (BRKINT) or ignoring of breaks (IGNBRK), no marking of parity
  // errors (PARMRK), no stripping of the 8th bit (ISTRIP, it would break UTF-8), no CR/NL
  // translation (INLCR, IGNCR, ICRNL: Enter must arrive as CR), no XON/XOFF flow control
  // (IXON, so Ctrl+S and Ctrl+Q are keys).
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  // Output: no post-processing (OPOST), so "\n" is a plain line feed and every byte of a frame
  // reaches the screen as written.
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Local: no echo of typed keys (ECHO, ECHONL), byte-at-a-time input instead of lines
  // (ICANON), Ctrl+C, Ctrl+Z and Ctrl+\ arrive as keys instead of signals (ISIG), and no
  // Ctrl+V literal-next processing (IEXTEN).
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Control: 8-bit characters without parity (CS8, PARENB off).
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // A read returns as soon as one byte is there; poll() does the waiting.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

Res<RawMode> RawMode::enable(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return io_error(errno).with_context("reading terminal mode");
  const termios raw = raw_settings(saved);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    return io_error(errno).with_context("setting raw terminal mode");
  }
  return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept
    : fd_(other.fd_), saved_(other.saved_), active_(other.active_) {
  other.active_ = false;
}

RawMode::~RawMode() { (void)restore(); }

Status RawMode::restore() {
  if (!active_) return {};
  active_ = false;
  if (tcsetattr(fd_, TCSANOW, &saved_) != 0) {
    return io_error(errno).with_context("restoring terminal mode");
  }
  return {};
}

Res<AlternateScreen> AlternateScreen::enter(Output& out) {
  Status status = out.write(kEnterAlternateScreen);
  if (!status) return status.error();
  return AlternateScreen(out);
}

Status AlternateScreen::leave() {
  if (!active_) return {};
  active_ = false;
  return out_.write(kLeaveAlternateScreen);
}

Res<Size> window_size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return io_error(errno).with_context("reading window size");
  return Size{ws.ws_col, ws.ws_row};
}

Status install_resize_flag() {
  struct sigaction action {};
  action.sa_handler = on_resize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGWINCH, &action, nullptr) != 0) {
    return io_error(errno).with_context("installing the resize handler");
  }
  return {};
}

bool take_resize_flag() { return g_resized.exchange(false, std::memory_order_relaxed); }

Res<TtyInput> TtyInput::open() {
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return io_error(errno).with_context("opening /dev/tty");
  return TtyInput(fd, true);
}

TtyInput::TtyInput(TtyInput&& other) noexcept
    : fd_(other.fd_), owned_(other.owned_), decoder_(other.decoder_),
      ready_(std::move(other.ready_)) {
  other.owned_ = false;
}

TtyInput::~TtyInput() {
  if (owned_) ::close(fd_);
}

Res<bool> TtyInput::read_some(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, poll_millis(deadline - Clock::now()));
    if (n < 0) {
      if (errno == EINTR) continue;  // a resize signal; keep waiting until the deadline
      return io_error(errno).with_context("waiting for terminal input");
    }
    if (n == 0) return false;
    break;
  }
  if ((p.revents & POLLIN) == 0) return Error::io("terminal input closed");
  uint8_t bytes[256];
  const ssize_t got = ::read(fd_, bytes, sizeof bytes);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    return io_error(errno).with_context("reading terminal input");
  }
  if (got == 0) return Error::io("terminal input closed");
  for (ssize_t i = 0; i < got; ++i) {
    for (const KeyEvent& k : decoder_.feed(bytes[i])) ready_.push_back(k);
  }
  return true;
}

Res<std::optional<KeyEvent>> TtyInput::wait_event(std::chrono::milliseconds timeout) {
  Res<bool> ready = poll(timeout);
  if (!ready) return ready.error();
  if (!*ready) return std::optional<KeyEvent>();
  return std::optional(*read());
}

Res<KeyEvent> TtyInput::read() {
  if (ready_.empty()) return Error::invalid_argument("no key is ready to read");
  const KeyEvent k = ready_.front();
  ready_.pop_front();
  return k;
}

Res<bool> TtyInput::poll(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!ready_.empty()) return true;
    if (decoder_.pending()) {
      // Half a sequence or a lone Esc: give the rest a short time to arrive.
      Res<bool> got = read_some(kEscTimeout);
      if (!got) return got.error();
      if (!*got) {
        for (const KeyEvent& k : decoder_.timeout()) ready_.push_back(k);
      }
      continue;
    }
    const auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return false;
    Res<bool> got = read_some(std::chrono::ceil<std::chrono::milliseconds>(remaining));
    if (!got) return got.error();
    if (!*got) return false;
  }
}

}  // namespace platform::terminal
