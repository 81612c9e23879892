/*
 * Builds error values: with_context copies an error under a longer message, and io_error turns an
 * errno value into a kind and text.
 */
#include "platform/error.hpp"

#include <cerrno>
#include <cstring>

namespace platform {

Error Error::with_context(std::string_view context) const {
  std::string m(context);
  m += ": ";
  m += message_;
  return {kind_, std::move(m)};
}

Error io_error(int err) {
  std::string text = std::strerror(err);
  text += " (os error ";
  text += std::to_string(err);
  text += ")";
  return {err == ENOENT ? Error::Kind::NotFound : Error::Kind::IOError, std::move(text)};
}

}  // namespace platform
