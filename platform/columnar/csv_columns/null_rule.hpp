// Which fields of a CSV file are nulls rather than values, for type inference, the column reader
// and the column summary.
//
// Thread-safety: a plain value and a pure function.
#pragma once

#include <string_view>

namespace platform::columnar {

// A field written without quotes that reads NULL (the converter's marker) is a null, and so is
// an empty one unless the file's writer tells empty texts that way (the converter writes a null
// as NULL and an empty text as nothing). A quoted field is always a value: "NULL" is the text
// NULL.
struct NullRule {
  static constexpr std::string_view kMarker = "NULL";
  bool empty_is_null = true;
  bool operator==(const NullRule&) const = default;
};

// Whether an unquoted field of this text is a null under `rule`.
inline bool is_null_text(std::string_view text, const NullRule& rule) {
  return text.empty() ? rule.empty_is_null : text == NullRule::kMarker;
}

}  // namespace platform::columnar
