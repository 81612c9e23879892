// Running a profile's credential_process (see credential_process.hpp).
#include "platform/remote/credentials/credential_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/credentials/credential_requests.hpp"
#include "platform/remote/presentable.hpp"

// Runs a command under a time and output limit and turns the JSON it prints into AWS keys.
// run_credential_process gets the words from split_command, or falls back to /bin/sh -c, and hands
// them to run, which spawns the child, drains both pipes and reaps it. The CommandOutput that
// comes back is checked for timeout, size and exit status, in that order, before its output is
// parsed. credential_process_keys wraps all this as a source that can be run again.
extern char** environ;

namespace platform::remote {

namespace {

// The standard error kept for a message: its first line is what a helper says went wrong.
constexpr size_t kKeptErrorBytes = 4096;

// Characters that mean something to a shell outside quotes (beyond blanks and quoting).
bool shell_operator(char c) { return std::strchr("|&;<>()$`*?[]#~{}\n", c) != nullptr; }

using Output = CommandOutput;

// An error is returned only when the pipes or the spawn fail. A timeout, too much output or a bad
// exit is reported in the Output, so callers must check its flags and status. argv must hold at
// least one word.
Res<Output> run(const std::vector<std::string>& argv, long timeout_ms) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of children that other threads spawn meanwhile; a stray
  // write end would hold back end of file. The copies that dup2 makes on 1 and 2 do not carry the
  // flag, so this child keeps them.
  if (pipe2(out_pipe, O_CLOEXEC) != 0)
    return Error::io(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Error::io(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write ends are closed right after this; while it held them, the reads below would
  // never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawnp returns the error number instead of setting errno, so the message is built from
  // rc.
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return Error::io("cannot run '" + argv[0] + "': " + std::strerror(rc));
  }
  Output o;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Both pipes are polled together: a child blocked on a full standard error pipe would never
  // finish its standard output.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    // Worked out afresh on each turn, so a child that keeps printing a little cannot stretch the
    // limit.
    const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
    if (left <= 0) {
      o.timed_out = true;
      break;
    }
    const int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(p.fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(p.fd);
        // poll skips negative descriptors, and the closing loop below does too, so nothing is
        // closed twice.
        p.fd = -1;
        --open_fds;
        continue;
      }
      // The chunk that would cross the bound is dropped whole: with 65,000 bytes held, 4,096 more
      // exceed 65,536 and end the run.
      if (p.fd == out_pipe[0]) {
        if (o.out.size() + static_cast<size_t>(got) > kMaxProcessOutputBytes)
          o.too_large = true;
        else
          o.out.append(buf, static_cast<size_t>(got));
      } else if (o.err.size() < kKeptErrorBytes) {
        // Past the kept bytes, standard error is still read but thrown away, so that a talkative
        // child does not block.
        o.err.append(buf, std::min(static_cast<size_t>(got), kKeptErrorBytes - o.err.size()));
      }
    }
    if (o.too_large) break;
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  // The kill comes before waitpid, which would otherwise wait for the child to end by itself. The
  // child is not yet reaped, so its pid cannot have passed to another process.
  if (o.timed_out || o.too_large) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.status = status;
  return o;
}

// The first line of what a command said on standard error, as a message may show it.
std::string first_line(const std::string& err) {
  std::string line = trim_text(err.substr(0, err.find('\n')));
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  return presentable_text(line);
}

}  // namespace

Res<CommandOutput> run_bounded_command(const std::vector<std::string>& argv, long timeout_ms) {
  return run(argv, timeout_ms);
}

// Walks the line once, adding to word until a blank outside quotes ends it. in_word is kept apart
// from word so that quotes with nothing between them still make a word: helper '' gives two words,
// the second empty.
std::optional<std::vector<std::string>> split_command(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const size_t end = command.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      // Text between single quotes is literal and joins what surrounds it: a'b c'd is the one word
      // "ab cd".
      word += command.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      // Starts past the opening quote and breaks on the closing one, which the outer loop's ++i
      // then steps over.
      for (++i;; ++i) {
        if (i >= command.size()) return std::nullopt;
        const char d = command[i];
        if (d == '"') break;
        if (d == '$' || d == '`') return std::nullopt;  // an expansion: the shell's job
        // Inside double quotes a backslash is dropped only before these four characters; in "a\b"
        // it stays.
        if (d == '\\' && i + 1 < command.size() && std::strchr("\"\\$`", command[i + 1])) {
          word += command[++i];
        } else {
          word += d;
        }
      }
    } else if (c == '\\') {
      if (i + 1 >= command.size() || command[i + 1] == '\n') return std::nullopt;
      word += command[++i];
    } else if (shell_operator(c) ||
               (c == '=' && words.empty() && word.find('/') == std::string::npos)) {
      // A first word like REGION=x is an assignment to a shell, while in /opt/a=b the slash before
      // the '=' marks a path.
      return std::nullopt;  // a pipe, a redirection, an expansion, or a leading assignment
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) return std::nullopt;
  return words;
}

Res<AccessKeys> run_credential_process(const std::string& command, const std::string& what,
                                       long timeout_ms) {
  const std::string named = what.empty() ? "credential_process" : what + ": credential_process";
  if (trim_text(command).empty()) return Error::invalid_argument(named + " is empty");
  auto argv = split_command(command);
  if (!argv) argv = std::vector<std::string>{"/bin/sh", "-c", command};
  auto o = run(*argv, timeout_ms);
  if (!o) return o.error().with_context(named);
  // Tested before the exit status, or the SIGKILL sent by run would be reported as "was killed by
  // signal 9".
  if (o->timed_out)
    return Error::io(named + " did not finish within " + std::to_string(timeout_ms) +
                     " ms (the limit for it); it was stopped");
  if (o->too_large)
    return Error::invalid_argument(named + " printed more than " +
                                   std::to_string(kMaxProcessOutputBytes) +
                                   " bytes (the limit for its answer)");
  if (!WIFEXITED(o->status) || WEXITSTATUS(o->status) != 0) {
    std::string how = WIFEXITED(o->status)
                          ? "exited with status " + std::to_string(WEXITSTATUS(o->status))
                          : "was killed by signal " + std::to_string(WTERMSIG(o->status));
    const std::string said = first_line(o->err);
    return Error::io(named + " " + how + (said.empty() ? "" : ": " + said));
  }
  // The output is never quoted: it is meant to hold secrets.
  auto doc = parse_json_object(o->out, named + "'s output");
  if (!doc) return doc.error();
  auto version = doc->find("Version");
  // The type is tested before get, and strictly: "1" as a string or 1.0 is refused.
  if (version == doc->end() || !version->is_number_integer() || version->get<int64_t>() != 1)
    return Error::corruption(named + "'s output has no \"Version\": 1 (the only version known)");
  AccessKeys k{json_text(*doc, "AccessKeyId"), json_text(*doc, "SecretAccessKey"),
               json_text(*doc, "SessionToken"), std::nullopt};
  // Done before the check below, so that half a pair is remembered as well.
  remember_keys(k);
  if (k.access_key.empty() || k.secret_key.empty())
    return Error::corruption(named + "'s output lacks AccessKeyId or SecretAccessKey");
  const std::string expiration = json_text(*doc, "Expiration");
  if (!expiration.empty()) {
    k.expires = parse_aws_time(expiration);
    if (!k.expires)
      return Error::corruption(named + "'s output has an Expiration that is not an ISO 8601 time");
  }
  return k;
}

Res<FoundKeys> credential_process_keys(const std::string& command, const std::string& profile) {
  // The command is captured by value because the source runs it again after this call has
  // returned.
  return refreshing_source("profile '" + profile + "' (credential_process)",
                           [command] { return run_credential_process(command, ""); });
}

}  // namespace platform::remote
