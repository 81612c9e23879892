// Column names as --where and --columns use them: which field a typed name means, the closest
// names for "did you mean", and a file's names made safe to show in an error.
//
//   auto index = resolve_column("Status", *schema);     // "status", when only it matches
//   if (!index) fail(index.error().message());          // "Unknown column ...; the closest are"
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/columnar/types.hpp"
#include "platform/error.hpp"

namespace platform::query {

// The field of `schema` that `name` means: the field of exactly that name, else the only one
// equal to it ignoring case. Errors name the closest names (an unknown column), the case
// (several match), or the struct (a nested "a.b": see resolve_path); the caller adds which
// option gave the name.
Res<int> resolve_column(const std::string& name, const columnar::Schema& schema);

// A top-level field, or a field nested in structs below it ("a.b.c").
struct ColumnPath {
  int column = -1;         // the top-level field
  // The field's name at each struct level below it, as the schema spells it; empty: the field.
  std::vector<std::string> path;
  columnar::TypePtr type;  // the type of the field named
};

// What `name` means as resolve_column reads it; where no top-level field has that name and it
// holds '.', a path through struct fields, each step matched as resolve_column matches (exact,
// else the only one equal ignoring case). Errors name the step that does not resolve: an
// unknown child (with the closest children), a step below a field that is not a struct.
Res<ColumnPath> resolve_path(const std::string& name, const columnar::Schema& schema);

// Suggesting names costs an edit distance per column: comparing only the first bytes of each
// name keeps a table of a hundred thousand columns with long names answering at once.
inline constexpr size_t kMaxComparedNameBytes = 64;
// Names in errors come from the file: longer ones are cut, so a hostile name cannot flood them.
inline constexpr size_t kMaxShownNameBytes = 80;

// A name or type text from a file as an error shows it: control bytes as \xHH (a name may hold
// terminal escapes), cut after kMaxShownNameBytes.
std::string shown_name(std::string_view name);

// The names in `names` closest to `name` by edit distance (case ignored), at most `count`,
// nearest first: for "did you mean" in errors.
std::vector<std::string> closest_names(const std::string& name,
                                       const std::vector<std::string>& names, size_t count = 3);

}  // namespace platform::query
