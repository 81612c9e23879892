// Temporary and export files, and their removal on signals.
#include "src/main/convert/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/io/reopenable_path.hpp"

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

SignalCleanup::SignalCleanup(const std::string& path) : SignalCleanup() { arm(path); }

void SignalCleanup::arm(const std::string& path) {
  g_cleanup_armed = 0;
  const size_t n = std::min(path.size(), sizeof g_cleanup_path - 1);
  std::memcpy(g_cleanup_path, path.data(), n);
  g_cleanup_path[n] = '\0';
  g_cleanup_armed = path.size() < sizeof g_cleanup_path ? 1 : 0;
}

void SignalCleanup::disarm() { g_cleanup_armed = 0; }

SignalCleanup::SignalCleanup() {
  g_cleanup_armed = 0;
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

TempFile::TempFile(std::string path, int fd, std::unique_ptr<SignalCleanup> cleanup, bool linked)
    : path_(std::move(path)), fd_(fd), linked_(linked), cleanup_(std::move(cleanup)) {}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
  if (linked_) unlink(path_.c_str());
}

namespace {

// A new file "<dir>/<prefix>" + six random letters or digits, created exclusively with mode
// 0600; name clashes are drawn again. Returns the path and the descriptor, or errno.
struct CreatedFile {
  std::string path;
  int fd = -1;
  int error = 0;
};

// `cleanup` is armed with each name before the file is created: armed after open(), a signal
// taken between the two would leave the new file behind. A name that is already taken is
// disarmed as soon as open() says so.
CreatedFile create_exclusive(const std::string& directory, const std::string& prefix,
                             SignalCleanup& cleanup) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937_64 rng(seed());
  std::uniform_int_distribution<int> pick(0, 61);
  std::string dir = directory;
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  int err = EEXIST;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string path = dir + "/" + prefix;
    for (int i = 0; i < 6; ++i) path += kAlphabet[pick(rng)];
    cleanup.arm(path);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return {std::move(path), fd, 0};
    err = errno;
    cleanup.disarm();
    if (err != EEXIST) break;
  }
  return {"", -1, err};
}

// The mode open(2) gives a new file: 0666 less the umask. The umask can only be read by
// setting it, so it is set back at once (the converter creates no files on other threads).
mode_t new_file_mode() {
  const mode_t mask = umask(022);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

ConvResult<std::unique_ptr<TempFile>> TempFile::create() {
  auto cleanup = std::make_unique<SignalCleanup>();
  CreatedFile created = create_exclusive(temp_directory(), ".tmp", *cleanup);
  if (created.fd < 0)
    return context(platform::io_error(created.error), "Failed to create temporary file");
  // Reached through its descriptor, the file needs no name: unlinked now, it is gone with the
  // process however that ends. The signal guard covered the moment it had one.
  if (auto reopen = platform::reopenable_path(created.fd);
      reopen && unlink(created.path.c_str()) == 0) {
    cleanup->disarm();
    return std::unique_ptr<TempFile>(
        new TempFile(*std::move(reopen), created.fd, std::move(cleanup), /*linked=*/false));
  }
  return std::unique_ptr<TempFile>(
      new TempFile(std::move(created.path), created.fd, std::move(cleanup), /*linked=*/true));
}

ExportFile::ExportFile(std::string path, std::string target, std::string staging, int fd,
                       std::unique_ptr<SignalCleanup> cleanup)
    : path_(std::move(path)),
      target_(std::move(target)),
      staging_(std::move(staging)),
      fd_(fd),
      cleanup_(std::move(cleanup)) {}

ExportFile::~ExportFile() {
  cleanup_.reset();
  if (fd_ > 2) close(fd_);
  if (!staging_.empty()) unlink(staging_.c_str());
}

ConvStatus ExportFile::commit() {
  const std::string message = "Failed to write output file '" + path_ + "'";
  if (staging_.empty()) return {};
  if (fchmod(fd_, new_file_mode()) != 0) return context(platform::io_error(errno), message);
  const int fd = fd_;
  fd_ = -1;
  // close() is where some file systems report a failed write.
  if (close(fd) != 0) return context(platform::io_error(errno), message);
  if (rename(staging_.c_str(), target_.c_str()) != 0)
    return context(platform::io_error(errno), message);
  cleanup_.reset();
  staging_.clear();
  return {};
}

ConvResult<std::unique_ptr<ExportFile>> ExportFile::create(const std::string& path,
                                                           const std::string& input_path) {
  if (path == "-")
    return std::unique_ptr<ExportFile>(new ExportFile(path, path, "", STDOUT_FILENO, nullptr));
  const std::string message = "Failed to create output file '" + path + "'";
  struct stat target_st {};
  const bool exists = stat(path.c_str(), &target_st) == 0;
  if (exists) {
    struct stat input_st {};
    if (!input_path.empty() && stat(input_path.c_str(), &input_st) == 0 &&
        input_st.st_dev == target_st.st_dev && input_st.st_ino == target_st.st_ino)
      return ErrorChain("it is the input file '" + input_path + "'").context(message);
    if (S_ISDIR(target_st.st_mode)) return context(platform::io_error(EISDIR), message);
    if (!S_ISREG(target_st.st_mode)) {
      // A device or a pipe cannot be half written or replaced: write to it directly.
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return context(platform::io_error(errno), message);
      return std::unique_ptr<ExportFile>(new ExportFile(path, path, "", fd, nullptr));
    }
  }
  // Through a symbolic link, the file it names is the one replaced.
  std::string target = path;
  if (exists) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  const size_t slash = target.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  auto cleanup = std::make_unique<SignalCleanup>();
  CreatedFile staging = create_exclusive(directory, "." + name + ".", *cleanup);
  if (staging.fd < 0) return context(platform::io_error(staging.error), message);
  return std::unique_ptr<ExportFile>(new ExportFile(path, std::move(target),
                                                    std::move(staging.path), staging.fd,
                                                    std::move(cleanup)));
}

}  // namespace gridpeek
