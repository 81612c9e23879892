// Running the gridpeek binary in the CLI tests: a private scratch directory, the run with its
// standard output and error caught in files, and the exit status.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli_test {

namespace fs = std::filesystem;

inline const std::string kBinary = GRIDPEEK_BINARY_DIR "/gridpeek";
inline const fs::path kFixtures = fs::path(GRIDPEEK_SOURCE_DIR) / "tests" / "fixtures";

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private directory, used as TMPDIR of the runs, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "gridpeek-test-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~ScratchDir() { fs::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Starts gridpeek with `args`, TMPDIR `tmpdir`, standard output and error into `out` and `err`.
inline pid_t spawn(const std::vector<std::string>& args, const fs::path& tmpdir, const fs::path& out,
                   const fs::path& err) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kBinary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

inline Outcome finish(pid_t pid, const fs::path& out, const fs::path& err) {
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Outcome r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Runs gridpeek with `args`; TMPDIR is `tmpdir` (its own scratch directory when empty).
inline Outcome run(const std::vector<std::string>& args, const fs::path& tmpdir = {}) {
  ScratchDir io;
  const fs::path dir = tmpdir.empty() ? io.path() / "tmp" : tmpdir;
  if (tmpdir.empty()) fs::create_directories(dir);
  const fs::path out = io.path() / "stdout", err = io.path() / "stderr";
  return finish(spawn(args, dir, out, err), out, err);
}

// Runs gridpeek with `args` in exactly the environment `env` ("NAME=value" each, nothing
// inherited), standard input from /dev/null: for runs whose settings must not leak in from the
// machine (proxies, credentials).
inline Outcome run_in_env(const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
  ScratchDir io;
  const fs::path out = io.path() / "stdout", err = io.path() / "stderr";
  std::vector<std::string> env_text = env;
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    dup2(o, 1);
    dup2(e, 2);
    dup2(in, 0);
    std::vector<char*> argv{const_cast<char*>(kBinary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& kv : env_text) envp.push_back(kv.data());
    envp.push_back(nullptr);
    execve(kBinary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Outcome r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace cli_test
