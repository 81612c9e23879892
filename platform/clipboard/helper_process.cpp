// run_with_input: spawn, feed standard input while collecting standard error, wait, judge.
#include "platform/clipboard/helper_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

// Runs a helper program with text on its standard input and turns the way it ended into a Status.
// run_with_input makes two pipes, spawn starts the child on their far ends, and one poll loop
// writes the input, gathers standard error and watches the deadline. The loop asks for the exit
// only once the input pipe is closed, either because all was written or because the helper stopped
// reading. The wait status is then judged before a cut-short input, with the first line of
// standard error added to the message.
extern char** environ;

namespace platform::clipboard {

namespace {

// Enough of standard error for the first line of a message.
constexpr size_t kMaxErrorText = 4096;
// How often to look for the program's exit once its input is closed. Helpers leave a background
// copy holding standard error open, so its end of file cannot be the signal.
constexpr int kExitPollMillis = 5;

// Owns one descriptor, so early returns close the pipes. -1 means empty, and copying is barred
// because two owners would close the same number twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void take(int fd) {
    reset();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Status make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // O_CLOEXEC is set at creation so that a program started by another thread does not inherit a
  // pipe end; a stray copy of the write end would keep the helper from seeing the end of its
  // input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return io_error(errno).with_context("cannot create a pipe");
  read_end.take(fds[0]);
  write_end.take(fds[1]);
  return {};
}

// Blocks SIGPIPE on this thread while alive, so a helper that exits without reading turns a
// write into EPIPE instead of ending the process; a SIGPIPE raised meanwhile is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    // A SIGPIPE already pending before the guard belongs to someone else, so the destructor must
    // leave it in place.
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
  }
  ~SigpipeGuard() {
    // Consumes the signal before the old mask returns, since unblocking a pending SIGPIPE would
    // deliver it at once. The zero timeout makes the call return immediately when none is pending.
    if (!was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
};

std::string program_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string first_line(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  text = text.substr(0, text.find_first_of("\r\n"));
  return std::string(text);
}

Res<pid_t> spawn(const std::vector<std::string>& argv, int stdin_fd, int stderr_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The actions run in the child in this order: the pipe ends must be copied onto 0 and 2 before
  // everything from 3 up is closed. The copies made by dup2 do not carry close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The helper starts with no signal blocked and the usual dispositions, whatever ours are.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the signal mask and the default set stored above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) return io_error(rc).with_context("cannot run " + argv[0]);
  return pid;
}

}  // namespace

Status run_with_input(const std::vector<std::string>& argv, std::string_view input,
                      std::chrono::milliseconds timeout) {
  const std::string name = program_name(argv.at(0));
  Fd in_read, in_write, err_read, err_write;
  if (auto s = make_pipe(in_read, in_write); !s) return s;
  if (auto s = make_pipe(err_read, err_write); !s) return s;
  auto pid = spawn(argv, in_read.get(), err_write.get());
  if (!pid) return pid.error();
  // The parent must drop the child's ends: holding in_read would hide the helper's exit from our
  // writes (no EPIPE), and holding err_write would keep standard error from reaching end of file.
  in_read.reset();
  err_write.reset();
  ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);

  SigpipeGuard sigpipe_guard;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t written = 0;
  bool input_cut = false;  // the helper closed its input before taking all of it
  std::string error_text;
  int status = 0;
  bool exited = false;
  // With no input the pipe is closed here, because a zero-length write returns 0, matches no
  // branch in the loop and would leave it open until the deadline.
  if (input.empty()) in_write.reset();

  char buffer[4096];
  // Reads what standard error holds now, without waiting for more.
  const auto drain_stderr = [&] {
    while (err_read.open()) {
      const ssize_t n = ::read(err_read.get(), buffer, sizeof buffer);
      if (n > 0) {
        // Text over the limit is still read but dropped, so the helper does not block on a full
        // pipe. With 4000 bytes kept and 500 read, room is 96 and 404 are discarded.
        const size_t room = kMaxErrorText - std::min(kMaxErrorText, error_text.size());
        error_text.append(buffer, std::min(room, static_cast<size_t>(n)));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // EAGAIN only means empty for now, so the pipe stays open; end of file or another error
        // closes it and later polls leave it out.
        if (n == 0 || errno != EAGAIN) err_read.reset();
        return;
      }
    }
  };

  while (!exited) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::kill(*pid, SIGKILL);
      while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return Error::io(name + " did not finish within " + std::to_string(timeout.count()) +
                       " ms and was stopped");
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (in_write.open()) fds[count++] = {in_write.get(), POLLOUT, 0};
    if (err_read.open()) fds[count++] = {err_read.get(), POLLIN, 0};
    // The cast rounds down, so 1 is added: with 0.4 ms left the wait is 1 ms, not a 0 that would
    // spin until the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // While input remains, the pipe itself wakes poll, so the wait may last until the deadline.
    // Afterwards an exit may raise no event, hence the short wait.
    const int wait_ms =
        static_cast<int>(in_write.open() ? left : std::min<long>(left, kExitPollMillis));
    if (::poll(fds, count, wait_ms) < 0 && errno != EINTR) {
      const Error e = io_error(errno).with_context("waiting for " + name);
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, nullptr, 0);
      return e;
    }
    if (in_write.open()) {
      // Tried after each poll without checking its events: a full pipe just gives EAGAIN and is
      // tried again next turn.
      const ssize_t n = ::write(in_write.get(), input.data() + written, input.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
        if (written == input.size()) in_write.reset();
      } else if (n < 0 && errno == EPIPE) {
        input_cut = true;
        in_write.reset();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        const Error e = io_error(errno).with_context("writing to " + name);
        in_write.reset();
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
        return e;
      }
    }
    drain_stderr();
    if (!in_write.open()) {
      const pid_t done = ::waitpid(*pid, &status, WNOHANG);
      if (done == *pid) exited = true;
      if (done < 0 && errno == ECHILD) {
        // Someone set SIGCHLD to be ignored, so the exit status is gone; judge by the input.
        status = 0;
        exited = true;
      }
    }
  }
  // Picks up what the program wrote between the last drain and its exit, which may hold the reason
  // for a failure.
  drain_stderr();

  const std::string detail = first_line(error_text);
  const std::string suffix = detail.empty() ? std::string() : ": " + detail;
  if (WIFSIGNALED(status)) {
    return Error::io(name + " was killed by signal " + std::to_string(WTERMSIG(status)) + suffix);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return Error::io(name + " exited with status " + std::to_string(WEXITSTATUS(status)) + suffix);
  }
  // Catches a helper that took only part of the text yet exited with status 0. The lost-status
  // case above also ends here, as a status of 0 passes both earlier tests.
  if (input_cut) {
    return Error::io(name + " stopped reading after " + std::to_string(written) + " of " +
                     std::to_string(input.size()) + " bytes" + suffix);
  }
  return {};
}

}  // namespace platform::clipboard
