// Regex: a compiled regular expression over UTF-8 text, a thin layer over RE2.
//
// RE2 runs in time linear in the text for every pattern, so a pattern typed by the user can
// never hang a scan of a whole file; its memory is capped by kMaxRegexMemory. Searches are
// unanchored: "ab" matches anywhere, "^ab$" only the whole text.
//
//   auto re = Regex::compile("a+b");
//   if (!re) show("Invalid regex: " + re.error().message());   // RE2's own error text
//   MatchIterator it(*re, "aab xab");
//   while (auto m = it.next()) highlight(m->begin, m->end);   // [0,3) then [5,7)
//
// Thread-safety: a Regex is immutable once compiled; copies share the compiled program and may
// be used from any number of threads at once (RE2 locks its own lazily built automaton).
// A MatchIterator belongs to one thread and borrows its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace re2 {
class RE2;
}

namespace platform::regex {

// Compiled program plus the lazily built automaton, per compiled expression. RE2's default is
// 8 MiB; scanning gigabytes with a large pattern (long alternations, case folding over Unicode)
// keeps the automaton from thrashing at 64 MiB, while still bounding what one pattern can take.
inline constexpr int64_t kMaxRegexMemory = int64_t{64} << 20;

// A match as byte offsets into the searched text: [begin, end). Empty when begin == end.
struct ByteRange {
  size_t begin = 0;
  size_t end = 0;
  bool empty() const { return begin == end; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class Regex {
 public:
  // Compiles with RE2's default syntax (Perl-like classes, "(?i)" and other inline flags, UTF-8)
  // and nothing logged. On failure the error is InvalidArgument whose message is RE2's own text,
  // such as "missing ): (abc", meant to follow "Invalid regex: ".
  static Res<Regex> compile(std::string_view pattern);

  // The text the expression was compiled from, "(?i)" prefix included.
  const std::string& pattern() const;

  // Whether the expression matches anywhere in `text`. Uses only the automaton (no submatch
  // positions), the fastest question RE2 answers.
  bool is_match(std::string_view text) const;

  // The leftmost match starting at or after byte `start` (leftmost-first, as Perl picks among
  // alternatives). Assertions see the whole text: "^" never matches at a `start` above 0 and
  // "\b" looks at the byte before `start`. REQUIRES: start <= text.size().
  std::optional<ByteRange> find_at(std::string_view text, size_t start) const;

  // For scanning a raw block of CSV records before splitting them into fields: true whenever
  // is_match() would be true for some field whose text lies verbatim in `block` (any field
  // without a doubled quote inside; the caller must test records holding "" field by field).
  // May be true when no field matches. Assertions that look at a field's edges (^ $ \A \z \b
  // \B) are dropped for this scan, so "^a\.b$" still finds the record holding the field "a.b".
  bool block_may_match(std::string_view block) const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// The matches of `re` in `text`, left to right, never overlapping. An empty match right where
// the previous match ended is skipped (so "a*" over "baaac" gives [0,0) [1,4) [5,5)), and after
// an empty match the search moves on by one whole UTF-8 character (one byte where the text is
// not valid UTF-8), so iteration always ends.
class MatchIterator {
 public:
  MatchIterator(const Regex& re, std::string_view text) : re_(re), text_(text) {}
  std::optional<ByteRange> next();

 private:
  Regex re_;  // by value: shares the compiled program and stays valid on its own
  std::string_view text_;
  size_t position_ = 0;
  bool done_ = false;
  std::optional<size_t> last_end_;
};

// All matches of MatchIterator at once; for small texts such as one cell.
std::vector<ByteRange> find_all(const Regex& re, std::string_view text);

// Byte length of the UTF-8 character starting at `at` (1 for a byte that does not start a
// valid sequence, 0 at or past the end).
size_t utf8_char_length(std::string_view text, size_t at);

}  // namespace platform::regex
