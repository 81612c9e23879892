// Byte sinks for terminal output and the fixed-size buffer in front of them.
#include "platform/terminal/output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace platform::terminal {

Status FdOutput::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno).with_context("writing to the terminal");
    }
    // A short write leaves the unsent tail in bytes, and the loop sends it next.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void BufferedOutput::append(std::string_view bytes) {
  total_ += bytes.size();
  while (!bytes.empty()) {
    if (used_ == kCapacity) {
      // Status tests true while it holds no error, so after a failure the sink is not called again
      // and full buffers are discarded.
      if (error_) error_ = sink_.write(std::string_view(buffer_.data(), used_));
      used_ = 0;
    }
    // With used_ at 1000, a 100-byte append copies 24, passes on the full 1024, then buffers the
    // other 76.
    const size_t n = std::min(bytes.size(), kCapacity - used_);
    std::copy_n(bytes.data(), n, buffer_.data() + used_);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void BufferedOutput::append_number(uint32_t value) {
  // Ten digits hold the largest uint32_t, 4294967295, so to_chars cannot run out of room.
  char digits[10];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

Status BufferedOutput::flush() {
  if (used_ > 0 && error_) error_ = sink_.write(std::string_view(buffer_.data(), used_));
  used_ = 0;
  Status result = error_;
  // Clearing the error lets output after this flush reach the sink again.
  error_ = Status();
  return result;
}

}  // namespace platform::terminal
