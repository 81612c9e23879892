/*
 * Opens local files and reads byte ranges from them at explicit offsets. The ways of opening a
 * file end in a LocalFile that owns its descriptor and remembers the size fstat gave at that
 * moment. Reads are checked against this size first and then repeated until the buffer is full, so
 * a read either delivers all its bytes or returns an error. Reading several ranges is built on the
 * single read, one after the other.
 */
#include "platform/io/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Res<std::shared_ptr<RandomAccessFile>> RandomAccessFile::open(const std::string& path) {
  auto f = LocalFile::open(path);
  if (!f) return f.error();
  return std::shared_ptr<RandomAccessFile>(std::move(*f));
}

Status RandomAccessFile::check_range(uint64_t offset, uint64_t length) const {
  // Subtracting instead of adding avoids overflow with huge values. For a size of 100, offset 90
  // and length 20 fail because 20 is more than the 10 bytes left, while offset 100 with length 0
  // passes.
  if (offset > size_ || length > size_ - offset) {
    return Error::corruption("read of " + std::to_string(length) + " bytes at offset " +
                             std::to_string(offset) + " goes past the end of the file (" +
                             std::to_string(size_) + " bytes)");
  }
  return {};
}

Status RandomAccessFile::read_ranges(std::span<const ByteRange> ranges,
                                     std::span<const std::span<uint8_t>> outs,
                                     const std::atomic<bool>* cancel) const {
  if (ranges.size() != outs.size())
    return Error::invalid_argument("read_ranges: ranges and buffers differ in number");
  for (size_t i = 0; i < ranges.size(); ++i) {
    // Looked at only between ranges, so a read already under way is finished first. Relaxed order
    // is enough for a bare stop flag. After an error, earlier buffers may already be filled.
    if (cancel && cancel->load(std::memory_order_relaxed))
      return Error::io("reading was cancelled");
    if (outs[i].size() != ranges[i].length)
      return Error::invalid_argument("read_ranges: a buffer differs from its range in size");
    if (auto s = read_at(ranges[i].offset, outs[i]); !s) return s;
  }
  return {};
}

Res<std::shared_ptr<LocalFile>> LocalFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  return adopt(fd, path);
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

Res<std::shared_ptr<LocalFile>> LocalFile::open_regular(const std::string& path) {
  // O_NONBLOCK only matters for what is refused below: reads of a regular file ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return io_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved because close() may change errno.
    int err = errno;
    ::close(fd);
    return io_error(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error::not_supported(std::string("not a regular file (") + kind_of(st.st_mode) + ")");
  }
  return std::shared_ptr<LocalFile>(new LocalFile(fd, static_cast<uint64_t>(st.st_size), path));
}

// Owns `fd` from the moment of the call: it is closed on failure too, so the caller must not close
// it again.
Res<std::shared_ptr<LocalFile>> LocalFile::adopt(int fd, std::string name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return io_error(err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return io_error(EISDIR);
  }
  return std::shared_ptr<LocalFile>(
      new LocalFile(fd, static_cast<uint64_t>(st.st_size), std::move(name)));
}

LocalFile::~LocalFile() { ::close(fd_); }

void LocalFile::will_need(std::span<const ByteRange> ranges) const {
  // Only a hint: a failure costs the read-ahead, never the read.
  for (const ByteRange& r : ranges)
    (void)::posix_fadvise(fd_, static_cast<off_t>(r.offset), static_cast<off_t>(r.length),
                          POSIX_FADV_WILLNEED);
}

Status LocalFile::read_at(uint64_t offset, std::span<uint8_t> out) const {
  if (auto s = check_range(offset, out.size()); !s) return s;
  size_t done = 0;
  // pread may return fewer bytes than asked for, so the loop continues from `done` until the
  // buffer is full.
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    // The range did fit the size recorded at opening, so no bytes here means that the file has
    // become shorter since.
    if (n == 0) return Error::corruption("file " + path() + " ended early");
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace platform
