// Percent-decoding of paths and URL parts: every %XX escape (hex digits in either case) becomes
// its byte; a '%' not followed by two hex digits is kept as it stands. '+' is left alone (the
// form encoding of S3 listings decodes it apart).
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string percent_decode(std::string_view text);

}  // namespace platform
