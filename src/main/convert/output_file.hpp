// The files the converter writes: the temporary CSV file (".tmp" plus six random letters or
// digits in $TMPDIR or /tmp, created exclusively with mode 0600, and unlinked at once where
// the system can reopen it through its descriptor) and the --export target.
//
// Each removes its file when released, and while it exists a SIGINT, SIGTERM or SIGHUP removes
// it too before the signal takes its usual effect, so an interrupted conversion leaves nothing.
//
// Thread-safety: owned by the main thread; only one file is guarded against signals at a time.
#pragma once

#include <memory>
#include <string>

#include "src/main/error_chain.hpp"

namespace gridpeek {

// Removes a registered path when the process gets SIGINT, SIGTERM or SIGHUP, then lets the
// signal take its usual effect. The path is copied into storage the handler can read.
class SignalCleanup {
 public:
  // Installs the handlers with nothing to remove yet: files are created after this, armed
  // just before, so no signal finds a file of ours that it would not remove.
  SignalCleanup();
  explicit SignalCleanup(const std::string& path);
  ~SignalCleanup();  // restores the previous handlers
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;
  // From now on a signal removes `path`.
  void arm(const std::string& path);
  // From now on a signal removes nothing.
  void disarm();
};

class TempFile {
 public:
  // "Failed to create temporary file" with the system's error as its cause.
  static ConvResult<std::unique_ptr<TempFile>> create();
  ~TempFile();  // closes the handle and deletes the file; a failure to delete is ignored
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Where the file is opened again: "/proc/self/fd/N" for a file already unlinked (nothing
  // can be left behind, even by kill -9), else its name in the temporary directory.
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  TempFile(std::string path, int fd, std::unique_ptr<SignalCleanup> cleanup, bool linked);
  std::string path_;
  int fd_;
  bool linked_;  // path_ names the file in the directory: delete it when released
  std::unique_ptr<SignalCleanup> cleanup_;
};

// The target of --export. "-" is standard output. A regular file, or a path where nothing is
// yet, is never opened itself: the CSV goes into a new file beside it (".<name>." plus six
// random letters or digits, created exclusively with mode 0600), which commit() gives the mode
// of a new file under the umask and renames onto FILE. Until then FILE is untouched, and a
// failure or a signal removes only the new file. A symbolic link is followed, so the file it
// names is replaced and the link kept. Devices and pipes (/dev/null, a FIFO) are written in place.
class ExportFile {
 public:
  // "Failed to create output file 'FILE'" with the system's error as its cause, or with the
  // cause "it is the input file 'INPUT'" when FILE is `input_path` itself (same device and
  // inode), checked before anything is written. An empty `input_path` names no input.
  static ConvResult<std::unique_ptr<ExportFile>> create(const std::string& path,
                                                        const std::string& input_path);
  ~ExportFile();  // without commit(): closes and removes the new file
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  int fd() const { return fd_; }
  // Every byte has been flushed to fd(): put the file in place.
  // "Failed to write output file 'FILE'" with the system's error as its cause.
  ConvStatus commit();

 private:
  ExportFile(std::string path, std::string target, std::string staging, int fd,
             std::unique_ptr<SignalCleanup> cleanup);
  std::string path_;     // as typed
  std::string target_;   // what the staging file is renamed onto (the link's file for a link)
  std::string staging_;  // the new file; empty when writing in place
  int fd_;
  std::unique_ptr<SignalCleanup> cleanup_;
};

// The temporary directory: $TMPDIR when set and not empty, else /tmp.
std::string temp_directory();

}  // namespace gridpeek
