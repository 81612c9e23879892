// Raw mode, window size, the resize flag and key input, on a pseudo-terminal and on pipes.
#include "platform/terminal/tty.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair, closed at the end of the test.
struct Pty {
  // A failure in any step leaves slave at -1, which the tests check before they use it. O_NOCTTY
  // keeps the pair from becoming the controlling terminal of the test process.
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after access has been granted and the pair unlocked, in this
    // order.
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
      slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    }
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  int master = -1;
  int slave = -1;
};

// A descriptor that is not a terminal, with bytes and end of input under the test's control.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  // Goes through close_write so that a write end the test has already closed is not closed a
  // second time.
  ~Pipe() {
    close_write();
    ::close(fds[0]);
  }
  // The inputs are a few bytes and fit into the pipe's buffer, so the write finishes although
  // nobody is reading yet.
  void write(std::string_view bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(RawMode, ClearsLineEchoSignalsAndKeepsTheRest) {
  termios cooked{};
  cooked.c_iflag = ICRNL | IXON | IUTF8 | BRKINT;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  cooked.c_cflag = CS7 | PARENB | CREAD;
  // Works on a plain settings value, so no terminal is needed here.
  const termios raw = raw_settings(cooked);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | BRKINT), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  // The character size is a field of several bits, so it is masked and compared as a whole: 7 bits
  // must have been replaced by 8, not merely combined with it.
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_cflag & PARENB, 0u);
  EXPECT_NE(raw.c_iflag & IUTF8, 0u) << "unrelated flags are kept";
  EXPECT_NE(raw.c_cflag & CREAD, 0u);
  EXPECT_NE(raw.c_lflag & ECHOE, 0u);
  // One byte minimum and no timer: a read blocks until something arrives and then returns at once.
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
}

TEST(RawMode, AppliesAndRestoresTheExactSettingsOnATerminal) {
  Pty pty;
  ASSERT_GE(pty.slave, 0) << "no pseudo-terminal available";
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  {
    Res<RawMode> raw = RawMode::enable(pty.slave);
    ASSERT_TRUE(raw.ok()) << raw.error().message();
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // Declared last, so it is destroyed first and restores the settings; the emptied object that
    // follows must do nothing.
    RawMode moved(std::move(*raw));  // only the moved-to object restores
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  // Compared with an explicit length because the control characters may include zero bytes.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(after.c_cc), NCCS),
            std::string_view(reinterpret_cast<const char*>(before.c_cc), NCCS));
}

TEST(RawMode, FailsOnSomethingThatIsNotATerminal) {
  Pipe pipe;
  Res<RawMode> raw = RawMode::enable(pipe.fds[0]);
  ASSERT_FALSE(raw.ok());
  // The message must name the step that failed, here reading the current mode, which a pipe does
  // not have.
  EXPECT_NE(raw.error().message().find("reading terminal mode"), std::string::npos);
}

TEST(AlternateScreen, EntersOnceAndLeavesOnce) {
  StringOutput out;
  {
    Res<AlternateScreen> screen = AlternateScreen::enter(out);
    ASSERT_TRUE(screen.ok());
    EXPECT_EQ(out.data, "\x1b[?1049h");
    AlternateScreen moved(std::move(*screen));
    // After this explicit leave two destructors still run, for moved and for the object it was
    // moved from. Neither may write the leave sequence again.
    EXPECT_TRUE(moved.leave().ok());
  }
  EXPECT_EQ(out.data, "\x1b[?1049h\x1b[?1049l");
}

TEST(WindowSize, ReadsTheTerminalSizeAndFailsOnAPipe) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  winsize ws{};
  ws.ws_col = 132;
  ws.ws_row = 43;
  // Both ends of the pair share one window size, so setting it on the master is visible through
  // the slave. Columns come first in Size.
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  Res<Size> size = window_size(pty.slave);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, (Size{132, 43}));
  Pipe pipe;
  EXPECT_FALSE(window_size(pipe.fds[0]).ok());
}

TEST(ResizeFlag, IsSetByTheSignalAndTakenOnce) {
  ASSERT_TRUE(install_resize_flag().ok());
  (void)take_resize_flag();
  // raise returns only after the handler has run, so the flag can be read without waiting.
  ASSERT_EQ(std::raise(SIGWINCH), 0);
  EXPECT_TRUE(take_resize_flag());
  EXPECT_FALSE(take_resize_flag());
}

TEST(TtyInput, DecodesWhatArrivesAndTimesOutWhenNothingDoes) {
  Pipe pipe;
  // The pipe keeps closing its own descriptor; it is declared first, so it outlives the input.
  TtyInput input = TtyInput::borrow(pipe.fds[0]);
  // A timeout is a success with no value, which keeps it apart from a read error.
  Res<std::optional<KeyEvent>> none = input.wait_event(10ms);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Seven bytes hold two keys. The first wait returns one and keeps the other, which the second
  // wait then delivers with a timeout of zero.
  pipe.write("a\x1b[1;5D");
  Res<std::optional<KeyEvent>> first = input.wait_event(1000ms);
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ(**first, char_key('a'));
  Res<std::optional<KeyEvent>> second = input.wait_event(0ms);
  ASSERT_TRUE(second.ok() && second->has_value()) << "queued keys need no wait";
  EXPECT_EQ(**second, key(KeyCode::Left, Modifiers::Ctrl));
}

TEST(TtyInput, PollLeavesTheKeyForRead) {
  Pipe pipe;
  TtyInput input = TtyInput::borrow(pipe.fds[0]);
  // Reading with no key queued fails instead of blocking.
  EXPECT_FALSE(input.read().ok()) << "nothing polled yet";
  pipe.write("xy");
  // The second poll must report the same key and not lose it, after which x and y are still read
  // in order.
  for (int i = 0; i < 2; ++i) {
    Res<bool> ready = input.poll(1000ms);
    ASSERT_TRUE(ready.ok() && *ready);
  }
  Res<KeyEvent> first = input.read();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, char_key('x'));
  Res<KeyEvent> second = input.read();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, char_key('y'));
  Res<bool> empty = input.poll(5ms);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(*empty);
}

TEST(TtyInput, LoneEscIsReportedAfterAShortPause) {
  Pipe pipe;
  TtyInput input = TtyInput::borrow(pipe.fds[0]);
  pipe.write("\x1b");
  // The pipe stays open and sends nothing more, so the pause itself has to settle the pending ESC
  // within this one wait.
  Res<std::optional<KeyEvent>> esc = input.wait_event(1000ms);
  ASSERT_TRUE(esc.ok() && esc->has_value());
  EXPECT_EQ(**esc, key(KeyCode::Esc));
}

TEST(TtyInput, ClosedInputIsAnError) {
  Pipe pipe;
  TtyInput input = TtyInput::borrow(pipe.fds[0]);
  // Closing the only write end makes the read report end of input. That must be an error, or a
  // caller would take it for a timeout and go on waiting.
  pipe.close_write();
  Res<std::optional<KeyEvent>> result = input.wait_event(1000ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "terminal input closed");
}

}  // namespace
}  // namespace platform::terminal
