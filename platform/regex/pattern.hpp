// Building expression texts: the literal form of a cell's text, the ignore-case rule, and the
// small analyses a scanner uses to pick a faster search (plain literals, edge assertions).
//
//   build_pattern("a.b", /*ignore_case=*/true, /*literal=*/true)  ->  "(?i)^a\.b$"
//   build_pattern("Foo", /*ignore_case=*/true, /*literal=*/false) ->  "Foo" (has a capital)
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/regex/regex.hpp"

namespace platform::regex {

// The characters escaped by escape_literal, each with a backslash in front.
inline constexpr std::string_view kLiteralSpecials = "\\.+*?()|[]{}^$#&-~";

// `text` with every character of kLiteralSpecials escaped, enclosed in "^" and "$": the
// expression matching exactly the texts equal to `text`.
std::string escape_literal(std::string_view text);

// Whether lower-casing leaves `text` as it is, that is its lower-case form begins with it
// (Unicode simple case mapping; bytes that are not valid UTF-8 count as unchanged). This is
// what lets "(?i)" in: a pattern with a capital letter stays case-sensitive.
bool lower_case_unchanged(std::string_view text);

// The expression text for what the user typed: escape_literal() when `literal`, then "(?i)" in
// front when `ignore_case` is on and lower_case_unchanged() holds for the result.
std::string build_pattern(std::string_view text, bool ignore_case, bool literal);

// Regex::compile(build_pattern(...)); the error is the engine's text.
Res<Regex> compile_pattern(std::string_view text, bool ignore_case, bool literal);

// The text a pattern stands for when it needs no regular-expression machinery: an optional
// leading "^", then ordinary characters or backslash-escaped ASCII punctuation, then an
// optional trailing "$". "^a\.b$" is the literal "a.b" anchored at both ends. Anything else,
// an inline flag such as "(?i)" included, gives nullopt; so does text that is not valid UTF-8.
struct Literal {
  std::string text;
  bool anchored_start = false;
  bool anchored_end = false;
};
std::optional<Literal> as_literal(std::string_view pattern);

// `pattern` without the assertions that look at the edges of the searched text or at word
// boundaries (^ $ \A \z \b \B, outside character classes and \Q...\E); one followed by a
// repetition operator becomes the empty group "(?:)". The result matches wherever the pattern
// does and possibly more: RE2 has no negation, so dropping an assertion only widens the language.
std::string without_edge_assertions(std::string_view pattern);

}  // namespace platform::regex
