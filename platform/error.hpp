// Error: the error value of everything in platform/.
//
// A closed set of kinds plus a message that names what disagreed (the file, the column, the two
// sizes). The converter's ErrorChain and the viewer's ViewerError wrap it at their boundaries.
// errno is turned into an Error in exactly one place, io_error().
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

class Error {
 public:
  enum class Kind { NotFound, Corruption, NotSupported, InvalidArgument, IOError };

  Error() = default;
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static Error not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static Error corruption(std::string m) { return {Kind::Corruption, std::move(m)}; }
  static Error not_supported(std::string m) { return {Kind::NotSupported, std::move(m)}; }
  static Error invalid_argument(std::string m) { return {Kind::InvalidArgument, std::move(m)}; }
  static Error io(std::string m) { return {Kind::IOError, std::move(m)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // A copy whose message is "context: message"; for adding where an error happened.
  Error with_context(std::string_view context) const;

 private:
  Kind kind_ = Kind::Corruption;
  std::string message_;
};

// The operating system's text for errno value `err`, as strerror gives it, with the error
// code: "No such file or directory (os error 2)". Kind NotFound for ENOENT, else IOError.
Error io_error(int err);

template <typename T>
using Res = Result<T, Error>;
using Status = Result<void, Error>;

}  // namespace platform
