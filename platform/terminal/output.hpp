// Where terminal bytes go: a small sink interface (a file descriptor, or a string in tests) and
// the 1024-byte buffer that gathers escape sequences and cell text into few write calls.
//
// Thread-safety: none; the viewer writes to the terminal from one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::terminal {

class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `bytes` or fails.
  virtual Status write(std::string_view bytes) = 0;
};

// Writes to a file descriptor it does not own (standard error for the viewer), retrying short
// writes and EINTR.
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override;

 private:
  int fd_;
};

// Keeps every byte, for tests and for measuring what a frame costs.
class StringOutput final : public Output {
 public:
  Status write(std::string_view bytes) override {
    data.append(bytes);
    ++writes;
    return {};
  }
  std::string data;
  size_t writes = 0;
};

// Gathers output in a fixed buffer and passes it on when full or on flush(). The first write
// error is kept and reported by flush(); later bytes are dropped.
class BufferedOutput {
 public:
  static constexpr size_t kCapacity = 1024;

  explicit BufferedOutput(Output& sink) : sink_(sink) {}

  void append(std::string_view bytes);
  void append(char c) { append(std::string_view(&c, 1)); }
  void append_number(uint32_t value);
  Status flush();
  // Bytes passed to append since construction (buffered or written).
  uint64_t total() const { return total_; }

 private:
  Output& sink_;
  std::array<char, kCapacity> buffer_{};
  size_t used_ = 0;
  uint64_t total_ = 0;
  Status error_;
};

}  // namespace platform::terminal
