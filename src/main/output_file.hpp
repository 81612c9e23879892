// The files the converter writes: the temporary CSV file (".tmp" plus six random letters or
// digits in $TMPDIR or /tmp, created exclusively with mode 0600) and the --export target.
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
  explicit SignalCleanup(const std::string& path);
  ~SignalCleanup();  // restores the previous handlers
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;
};

class TempFile {
 public:
  // "Failed to create temporary file" with the system's error as its cause.
  static ConvResult<std::unique_ptr<TempFile>> create();
  ~TempFile();  // closes the handle and deletes the file; a failure to delete is ignored
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  TempFile(std::string path, int fd);
  std::string path_;
  int fd_;
  SignalCleanup cleanup_;
};

// The target of --export: standard output for "-", else FILE created or truncated. A regular
// file is deleted when released unless keep() was called.
class ExportFile {
 public:
  // "Failed to create output file 'FILE'" with the system's error as its cause.
  static ConvResult<std::unique_ptr<ExportFile>> create(const std::string& path);
  ~ExportFile();
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  int fd() const { return fd_; }
  // The file is complete: keep it.
  void keep();

 private:
  ExportFile(std::string path, int fd, bool removable);
  std::string path_;
  int fd_;
  bool removable_;
  std::unique_ptr<SignalCleanup> cleanup_;
};

// The temporary directory: $TMPDIR when set and not empty, else /tmp.
std::string temp_directory();

}  // namespace gridpeek
