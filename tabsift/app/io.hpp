// InputSource: turns the viewer's input into a file that the CSV reader can reopen and position
// at will. A regular file is used by name; standard input and files that cannot be positioned
// (pipes, terminals) are copied into a private temporary file, deleted when the source is
// released.
//
// Thread-safety: used by the viewer's entry thread. The copy is complete before anyone else
// opens it and only read afterwards.
#pragma once

#include <optional>
#include <string>

#include "tabsift/input/options.hpp"

namespace tabsift {

// Copies go through one buffer of this many bytes.
inline constexpr size_t kCopyBufferBytes = 1'000'000;

// A new file "<dir>/.tmp" + six random letters or digits, created exclusively with mode 0600
// and unlinked at once where the system can reopen it through its descriptor (path() is then
// "/proc/self/fd/N"), so that nothing is left whatever ends the process; elsewhere the file is
// deleted when the object is released.
class TempFile {
 public:
  static ViewerResult<TempFile> create(const std::string& directory);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  TempFile(std::string path, int fd, bool linked)
      : path_(std::move(path)), fd_(fd), linked_(linked) {}
  void release();
  std::string path_;
  int fd_ = -1;
  bool linked_ = false;  // path_ names the file in its directory: remove it on release
};

class InputSource {
 public:
  // `filename` absent: read standard input. Errors: FileNotFound (the name as typed) or Io.
  static ViewerResult<InputSource> open(const std::optional<std::string>& filename);
  // The same with the standard-input descriptor and temporary directory given, for tests.
  static ViewerResult<InputSource> open_with(const std::optional<std::string>& filename,
                                             int stdin_fd, const std::string& temp_directory);

  const std::optional<std::string>& filename() const { return filename_; }
  bool has_copy() const { return copy_.has_value(); }
  // The copy's path when there is one, else the file name.
  std::string reader_path() const;

 private:
  InputSource(std::optional<std::string> filename, std::optional<TempFile> copy)
      : filename_(std::move(filename)), copy_(std::move(copy)) {}
  std::optional<std::string> filename_;
  std::optional<TempFile> copy_;
};

// The system's temporary directory: $TMPDIR when set, else /tmp.
std::string temp_directory();

}  // namespace tabsift
