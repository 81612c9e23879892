// Resolving, suggesting and showing column names (see column_names.hpp).
#include "platform/columnar/query/column_names.hpp"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <utility>

namespace platform::query {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char holding a byte from 0x80 up may have. Folding works byte by byte, so the length never
// changes.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Levenshtein distance kept in one row instead of a full table: before step i, row[j] is the cost
// of turning the first i - 1 bytes of `a` into the first j bytes of `b`. For "cat" and "cut" the
// rows run 0123, 1012, 2112, 3221, and the last entry, 1, is the answer.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // row[j] is about to be overwritten, yet the next column needs its old value as the
      // diagonal, so it is saved first.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string shown_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // The limit counts input bytes, not output: a name of exactly 80 bytes is shown whole, and 80
    // control bytes grow to 320 characters.
    if (i == kMaxShownNameBytes) return out + "...";
    // Without the unsigned cast, UTF-8 bytes from 0x80 up could compare as negative and be escaped
    // as control bytes.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      // High half first: 0x1B gives 1 and then 11, shown as \x1B.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Res<int> resolve_column(const std::string& name, const columnar::Schema& schema) {
  const auto& fields = schema.fields;
  // Exact matches are tried first, so a schema holding both "id" and "ID" stays usable when the
  // case is typed precisely.
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == name) return static_cast<int>(i);
  const std::string wanted = lower(name);
  // `found` ends as the last match and is used only when `matches` is 1. With columns "ID" and
  // "Id", the name "id" counts two and is refused.
  int found = -1, matches = 0;
  for (size_t i = 0; i < fields.size(); ++i)
    if (lower(fields[i].name) == wanted) {
      found = static_cast<int>(i);
      ++matches;
    }
  if (matches > 1)
    return Error::invalid_argument("Column name '" + name +
                                   "' is ambiguous: several columns differ from it only in case");
  if (found >= 0) return found;
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.name);
  std::string message = "Unknown column '" + shown_name(name) + "'";
  const auto near = closest_names(name, names);
  if (!near.empty()) {
    message += "; the closest are ";
    for (size_t i = 0; i < near.size(); ++i)
      message += (i ? ", '" : "'") + shown_name(near[i]) + "'";
  }
  return Error::invalid_argument(message);
}

namespace {

// The child of `fields` named `name` (exact, else the only one equal ignoring case), -1 when
// none is, -2 when several are.
int child_named(const std::vector<columnar::Field>& fields, const std::string& name) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == name) return static_cast<int>(i);
  int found = -1;
  for (size_t i = 0; i < fields.size(); ++i)
    if (lower(fields[i].name) == lower(name)) {
      // A second match ignoring case settles the ambiguity, so the scan stops here.
      if (found >= 0) return -2;
      found = static_cast<int>(i);
    }
  return found;
}

}  // namespace

Res<ColumnPath> resolve_path(const std::string& name, const columnar::Schema& schema) {
  // The whole name is tried first, dots included, so a top-level field really called "a.b" wins
  // over field b of struct a.
  auto top = resolve_column(name, schema);
  if (top) return ColumnPath{*top, {}, schema.fields[static_cast<size_t>(*top)].type};
  size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return top.error();
  auto head = resolve_column(name.substr(0, dot), schema);
  // When the part before the dot is unknown too, the error returned is the one for the full name
  // as typed.
  if (!head) return top.error();
  ColumnPath out{*head, {}, schema.fields[static_cast<size_t>(*head)].type};
  std::string reached = schema.fields[static_cast<size_t>(*head)].name;
  while (dot != std::string::npos) {
    const size_t next = name.find('.', dot + 1);
    // For "a.b.c" the first turn has dot 1 and next 3, giving substr(2, 1) = "b"; the second has
    // no next dot, and npos as the length takes the rest, "c".
    const std::string step = name.substr(dot + 1, next == std::string::npos ? next : next - dot - 1);
    if (out.type->id != columnar::TypeId::Struct)
      return Error::invalid_argument("Column '" + shown_name(reached) + "' is " +
                                     shown_name(out.type->to_string()) +
                                     ", not a struct: it has no field '" + shown_name(step) + "'");
    const auto& children = out.type->children;
    const int child = child_named(children, step);
    if (child == -2)
      return Error::invalid_argument("Field name '" + shown_name(step) + "' of '" +
                                     shown_name(reached) +
                                     "' is ambiguous: several fields differ from it only in case");
    if (child < 0) {
      std::vector<std::string> names;
      for (const auto& f : children) names.push_back(f.name);
      std::string message =
          "Struct '" + shown_name(reached) + "' has no field '" + shown_name(step) + "'";
      const auto near = closest_names(step, names);
      for (size_t i = 0; i < near.size(); ++i)
        message += (i ? ", '" : "; its closest fields are '") + shown_name(near[i]) + "'";
      return Error::invalid_argument(message);
    }
    // The schema's spelling is stored rather than the typed one, because nested_array compares
    // field names exactly.
    out.path.push_back(children[static_cast<size_t>(child)].name);
    reached += "." + children[static_cast<size_t>(child)].name;
    out.type = children[static_cast<size_t>(child)].type;
    dot = next;
  }
  return out;
}

std::vector<std::string> closest_names(const std::string& name,
                                       const std::vector<std::string>& names, size_t count) {
  // Cutting both sides to 64 bytes bounds the work at 64 by 64 table cells per name.
  const std::string wanted = lower(name.substr(0, kMaxComparedNameBytes));
  std::vector<std::pair<size_t, size_t>> ranked;  // distance, index
  for (size_t i = 0; i < names.size(); ++i)
    ranked.emplace_back(edit_distance(wanted, lower(names[i].substr(0, kMaxComparedNameBytes))), i);
  // Stability keeps equally distant names in their input order; the index leads back to the full,
  // uncut name with its own case.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (size_t i = 0; i < ranked.size() && out.size() < count; ++i)
    out.push_back(names[ranked[i].second]);
  return out;
}

}  // namespace platform::query
