#include "platform/io/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Res<std::shared_ptr<RandomAccessFile>> RandomAccessFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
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
  return std::shared_ptr<RandomAccessFile>(
      new RandomAccessFile(fd, static_cast<uint64_t>(st.st_size), path));
}

RandomAccessFile::~RandomAccessFile() { ::close(fd_); }

Status RandomAccessFile::read_at(uint64_t offset, std::span<uint8_t> out) const {
  if (offset > size_ || out.size() > size_ - offset) {
    return Error::corruption("read of " + std::to_string(out.size()) + " bytes at offset " +
                             std::to_string(offset) + " goes past the end of the file (" +
                             std::to_string(size_) + " bytes)");
  }
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (n == 0) return Error::corruption("file " + path_ + " ended early");
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace platform
