// value_text: one array value as plain text, as stored: integers and shortest floats, decimal
// digits, dates as %Y-%m-%d, other times as their raw count, INT96 as "jd<day>+<nanos>", bytes
// with \xHH escapes, lists "[a,b]", structs "{f:a}", maps "{k:v}", nulls "NULL". For checking
// the reader by hand and in tests; the converter has its own cell text.
//
// Thread-safety: a pure function.
#pragma once

#include <cstdint>
#include <string>

#include "platform/columnar/array.hpp"

namespace platform::columnar {

std::string value_text(const Array& array, int64_t row);

}  // namespace platform::columnar
