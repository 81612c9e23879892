/*
 * Builds the /proc path of a descriptor and proves it by a trial open, comparing the two
 * descriptors with fstat and closing the trial one before the path is handed out.
 */
#include "platform/io/reopenable_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<std::string> reopenable_path(int fd) {
  if (fd < 0) return std::nullopt;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  struct stat held {};
  struct stat reached {};
  if (::fstat(fd, &held) != 0) return std::nullopt;
  // O_CLOEXEC keeps the trial descriptor from leaking into a program another thread may start
  // meanwhile.
  const int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (again < 0) return std::nullopt;
  const bool same = ::fstat(again, &reached) == 0 && reached.st_dev == held.st_dev &&
                    reached.st_ino == held.st_ino;
  ::close(again);
  if (!same) return std::nullopt;
  return path;
}

}  // namespace platform
