// RandomAccessFile: a read-only file read at explicit offsets, safe to share between threads:
// reads keep no position, so concurrent reads need no lock. It is the seam between the readers
// and where bytes live: LocalFile reads a local file with pread; a remote object
// (platform/remote/) is another implementation that fetches byte ranges over the network.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/error.hpp"

namespace platform {

struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// What a remote file has cost so far, for the describe output.
struct RemoteFileStats {
  std::string url;  // safe to show: no credentials, presigned signatures masked
  uint64_t size = 0;
  std::string etag;
  uint64_t requests = 0;
  uint64_t bytes = 0;
};

class RandomAccessFile {
 public:
  // Opens a local file for reading. The error is the operating system's (io_error), no
  // context added.
  static Res<std::shared_ptr<RandomAccessFile>> open(const std::string& path);
  virtual ~RandomAccessFile() = default;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

  // Reads exactly out.size() bytes at `offset`. Reading past the end is a Corruption error
  // naming the range, so callers can pass sizes taken from the file after a bounds check.
  virtual Status read_at(uint64_t offset, std::span<uint8_t> out) const = 0;

  // Reads every range into the buffer of the same index (outs[i].size() == ranges[i].length),
  // all at once: a remote file merges near ranges, splits large ones and fetches them in
  // parallel; a local file reads them in turn. `cancel`, when set, stops a long fetch early
  // (the result is then an error).
  virtual Status read_ranges(std::span<const ByteRange> ranges,
                             std::span<const std::span<uint8_t>> outs,
                             const std::atomic<bool>* cancel = nullptr) const;

  // A hint that these bytes will be read soon: a local file has the system read them from the
  // disk in the background (posix_fadvise WILLNEED), holding them in the page cache, not in
  // the process. Without effect elsewhere.
  virtual void will_need(std::span<const ByteRange> /*ranges*/) const {}

  // Whether every read is a round trip over a network: readers then ask for everything they
  // need at once and read ahead.
  virtual bool remote() const { return false; }
  // Whether reading these bytes costs no request (always, for a local file).
  virtual bool is_cached(uint64_t /*offset*/, uint64_t /*length*/) const { return true; }
  // For a remote file: its address, size, version tag and the requests and bytes so far.
  virtual std::optional<RemoteFileStats> remote_stats() const { return std::nullopt; }

 protected:
  RandomAccessFile(uint64_t size, std::string path) : size_(size), path_(std::move(path)) {}
  Status check_range(uint64_t offset, uint64_t length) const;
  void set_size(uint64_t size) { size_ = size; }  // for a size learnt while opening

 private:
  uint64_t size_;
  std::string path_;
};

// A local file read with pread.
class LocalFile final : public RandomAccessFile {
 public:
  // Opens `path`; a directory is an error (EISDIR).
  static Res<std::shared_ptr<LocalFile>> open(const std::string& path);
  // Opens `path` only when it is a regular file, for the files a table names: the open does not
  // wait (O_NONBLOCK, so a FIFO without a writer cannot block it), and a FIFO, a device, a
  // directory or a socket is refused (NotSupported, naming what it is) before a byte is read.
  static Res<std::shared_ptr<LocalFile>> open_regular(const std::string& path);
  // Takes over an open descriptor (closed by the destructor); `name` is what errors show.
  static Res<std::shared_ptr<LocalFile>> adopt(int fd, std::string name);
  ~LocalFile() override;
  Status read_at(uint64_t offset, std::span<uint8_t> out) const override;
  void will_need(std::span<const ByteRange> ranges) const override;

 private:
  LocalFile(int fd, uint64_t size, std::string path)
      : RandomAccessFile(size, std::move(path)), fd_(fd) {}
  int fd_;
};

}  // namespace platform
