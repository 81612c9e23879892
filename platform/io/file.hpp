// RandomAccessFile: a read-only file read at explicit offsets (pread), safe to share between
// threads: read_at keeps no position, so concurrent reads need no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/error.hpp"

namespace platform {

class RandomAccessFile {
 public:
  // Opens `path` for reading. The error is the operating system's (io_error), no context added.
  static Res<std::shared_ptr<RandomAccessFile>> open(const std::string& path);
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

  // Reads exactly out.size() bytes at `offset`. Reading past the end is a Corruption error
  // naming the range, so callers can pass sizes taken from the file after a bounds check.
  Status read_at(uint64_t offset, std::span<uint8_t> out) const;

 private:
  RandomAccessFile(int fd, uint64_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_;
  uint64_t size_;
  std::string path_;
};

}  // namespace platform
