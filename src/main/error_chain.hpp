// ErrorChain: the converter's error value, an outermost message and its causes (outermost
// first), and the failure report the entry prints for it.
//
//   auto file = RandomAccessFile::open(path);
//   if (!file) return context(file.error(), "Failed to open parquet file '" + path + "'");
//
// Thread-safety: a plain value.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/result.hpp"

namespace gridpeek {

class ErrorChain {
 public:
  ErrorChain() = default;
  explicit ErrorChain(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // This chain under a new outermost message: the old message becomes the first cause.
  ErrorChain context(std::string message) &&;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// `message` with a lower-level error as its single cause.
ErrorChain context(const platform::Error& error, std::string message);
ErrorChain context(ErrorChain error, std::string message);

template <typename T>
using ConvResult = platform::Result<T, ErrorChain>;
using ConvStatus = platform::Result<void, ErrorChain>;

// "Error: <message>", then "\n\nCaused by:" and the causes (four spaces before a single cause,
// "    0: " numbering for several, further lines of a cause indented to match), then "\n".
std::string format_report(const ErrorChain& error);

}  // namespace gridpeek
