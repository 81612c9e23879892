// Temporary and export files, and their removal on signals.
#include "src/main/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace gridpeek {

namespace {

// A signal handler can read only plain static storage: the path to remove lives here while a
// SignalCleanup is alive.
char g_cleanup_path[4096];
volatile sig_atomic_t g_cleanup_armed = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
bool g_installed[3] = {false, false, false};

// Only async-signal-safe calls: unlink, sigaction, raise.
void on_signal(int sig) {
  if (g_cleanup_armed) unlink(g_cleanup_path);
  g_cleanup_armed = 0;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered when this handler returns, with the default effect
}

// Name clashes are redrawn; this many in a row means something else is wrong.
constexpr int kMaxNameAttempts = 1000;

}  // namespace

SignalCleanup::SignalCleanup(const std::string& path) {
  const size_t n = std::min(path.size(), sizeof g_cleanup_path - 1);
  std::memcpy(g_cleanup_path, path.data(), n);
  g_cleanup_path[n] = '\0';
  g_cleanup_armed = path.size() < sizeof g_cleanup_path ? 1 : 0;
  for (size_t i = 0; i < 3; ++i) {
    struct sigaction old {};
    sigaction(kSignals[i], nullptr, &old);
    // A signal the process was told to ignore (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    g_installed[i] = sigaction(kSignals[i], &act, &g_previous[i]) == 0;
  }
}

SignalCleanup::~SignalCleanup() {
  for (size_t i = 0; i < 3; ++i) {
    if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  g_cleanup_armed = 0;
}

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

TempFile::TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd), cleanup_(path_) {}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
  unlink(path_.c_str());
}

ConvResult<std::unique_ptr<TempFile>> TempFile::create() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937_64 rng(seed());
  std::uniform_int_distribution<int> pick(0, 61);
  std::string dir = temp_directory();
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  int err = EEXIST;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string path = dir + "/.tmp";
    for (int i = 0; i < 6; ++i) path += kAlphabet[pick(rng)];
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::unique_ptr<TempFile>(new TempFile(std::move(path), fd));
    err = errno;
    if (err != EEXIST) break;
  }
  return context(platform::io_error(err), "Failed to create temporary file");
}

ExportFile::ExportFile(std::string path, int fd, bool removable)
    : path_(std::move(path)), fd_(fd), removable_(removable) {
  if (removable_) cleanup_ = std::make_unique<SignalCleanup>(path_);
}

ExportFile::~ExportFile() {
  cleanup_.reset();
  if (fd_ > 2) close(fd_);
  if (removable_) unlink(path_.c_str());
}

void ExportFile::keep() {
  cleanup_.reset();
  removable_ = false;
}

ConvResult<std::unique_ptr<ExportFile>> ExportFile::create(const std::string& path) {
  if (path == "-") return std::unique_ptr<ExportFile>(new ExportFile(path, STDOUT_FILENO, false));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return context(platform::io_error(errno), "Failed to create output file '" + path + "'");
  struct stat st {};
  // Only a regular file can be half written; /dev/null and pipes are left alone.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return std::unique_ptr<ExportFile>(new ExportFile(path, fd, regular));
}

}  // namespace gridpeek
