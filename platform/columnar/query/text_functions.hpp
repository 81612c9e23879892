// The text functions of conditions, on UTF-8 bytes: LIKE matching, case folding, length in
// characters. Bytes that are not UTF-8 are taken one by one, never rejected.
//
//   like_match("Straße", "Stra_e")   -> true ('_' is one character, two bytes here)
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::query {

// Whether `text` matches the LIKE `pattern`: '%' any run of characters, '_' one character, no
// escape character (DuckDB's LIKE without ESCAPE). At most text length times pattern length
// steps.
bool like_match(std::string_view text, std::string_view pattern);

// `s` with Unicode's case mapping of each character appended to `out` (utf8proc, as DuckDB's
// lower and upper: "ß" upper-cases to "ẞ").
void fold_case(std::string_view s, bool upper, std::string& out);

// Characters of UTF-8 text (bytes that do not continue a character).
size_t utf8_length(std::string_view s);

// Bytes of the character starting at s[i]. REQUIRES: i < s.size().
size_t char_size(std::string_view s, size_t i);

}  // namespace platform::query
