// Which kind of value a CSV field holds, for inferring a column's type from a sample of records,
// and how the kinds seen in a column combine into its type.
//
// The matchers are hand-written but accept exactly the texts of these patterns (RE2 syntax, \d
// ASCII digits, '.' never matching a newline):
//   boolean       (?i)^(true)$|^(false)$(?-i)
//   integer       ^-?(\d+)$
//   float         ^-?((\d*\.\d+|\d+\.\d*)([eE][-+]?\d+)?|\d+([eE][-+]?\d+))$
//   date          ^\d{4}-\d\d-\d\d$
//   timestamp s   ^\d{4}-\d\d-\d\d[T ]\d\d:\d\d:\d\d(?:[^\d\.].*)?$
//   timestamp ms  ^\d{4}-\d\d-\d\d[T ]\d\d:\d\d:\d\d\.\d{1,3}(?:[^\d].*)?$
//   timestamp us  ... \.\d{1,6}(?:[^\d].*)?$      timestamp ns  ... \.\d{1,9}(?:[^\d].*)?$
// A text matching several timestamp patterns takes the coarsest unit that fits it.
//
// Thread-safety: pure functions and a plain value type.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/columnar/types.hpp"

namespace platform::columnar {

enum class ValueKind : uint8_t {
  Boolean,
  Integer,
  Float,
  Date,
  TimestampSecond,
  TimestampMilli,
  TimestampMicro,
  TimestampNano,
  Text,
};

// The kind of one non-empty field.
ValueKind classify_value(std::string_view text);

// Whether `text` equals the ASCII lower-case `word` ignoring case the way (?i) does: besides the
// ASCII pairs, 's' also matches U+017F LATIN SMALL LETTER LONG S.
bool equals_folded(std::string_view text, std::string_view word);

// The set of kinds seen in one column; type() applies the mixing rules: nothing seen gives Null,
// only booleans Boolean, only integers Int64, floats with or without integers Float64, only
// dates and timestamps the finest of them (Date32 or Timestamp without zone), anything else Utf8.
class KindSet {
 public:
  void add(ValueKind kind) { bits_ |= static_cast<uint16_t>(1u << static_cast<unsigned>(kind)); }
  bool empty() const { return bits_ == 0; }
  TypePtr type() const;

 private:
  uint16_t bits_ = 0;
};

}  // namespace platform::columnar
