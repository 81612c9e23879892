// Expression texts: literal escaping, the ignore-case rule, plain-literal detection and the
// removal of edge assertions, each a small scan over RE2's syntax.
#include "platform/regex/pattern.hpp"

#include <locale.h>
#include <wctype.h>

namespace platform::regex {

namespace {

// What an assertion ending just before `pattern[next]` becomes: nothing, which keeps RE2's
// literal-prefix scan (memchr) working, or the empty group when a repetition operator follows
// and needs something to repeat ("\\b{2}" must not become a repeat of the atom before it).
std::string_view assertion_replacement(std::string_view pattern, size_t next) {
  if (next < pattern.size() &&
      std::string_view("*+?{").find(pattern[next]) != std::string_view::npos) {
    return "(?:)";
  }
  return {};
}

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Decodes the valid UTF-8 character at `at`; nullopt for a byte that does not start one.
std::optional<char32_t> decode_utf8(std::string_view text, size_t at, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1:
      return byte(0) < 0x80 ? std::optional<char32_t>(byte(0)) : std::nullopt;
    case 2:
      return char32_t((byte(0) & 0x1F) << 6 | (byte(1) & 0x3F));
    case 3: {
      const char32_t c = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
      return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? std::optional<char32_t>(c) : std::nullopt;
    }
    default: {
      const char32_t c = (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                         (byte(3) & 0x3F);
      return c >= 0x10000 && c <= 0x10FFFF ? std::optional<char32_t>(c) : std::nullopt;
    }
  }
}

// The C library's Unicode case tables, through the built-in C.UTF-8 locale so the result does
// not depend on the user's locale settings. Created once; locale_t objects are never freed.
locale_t unicode_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const locale_t locale = unicode_locale();
  if (locale == locale_t{}) return c;  // without the tables only ASCII has case
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

// Copies `pattern[at]` and what belongs with it (an escape, \p{...}, \x{...}, \Q...\E) into
// `out`, returning the index after it. Used where the bytes are kept as they are.
size_t copy_escape(std::string_view pattern, size_t at, std::string& out) {
  size_t end = std::min(at + 2, pattern.size());
  if (end == at + 2) {
    const char kind = pattern[at + 1];
    if ((kind == 'p' || kind == 'P' || kind == 'x') && end < pattern.size() &&
        pattern[end] == '{') {
      const size_t close = pattern.find('}', end);
      end = close == std::string_view::npos ? pattern.size() : close + 1;
    } else if (kind == 'Q') {
      const size_t close = pattern.find("\\E", end);
      end = close == std::string_view::npos ? pattern.size() : close + 2;
    }
  }
  out.append(pattern.substr(at, end - at));
  return end;
}

// Copies the character class starting at `pattern[at]` == '[' into `out`; returns the index
// after its closing ']'.
size_t copy_class(std::string_view pattern, size_t at, std::string& out) {
  size_t i = at + 1;
  if (i < pattern.size() && pattern[i] == '^') ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading ']' is a member
  std::string ignored;
  while (i < pattern.size()) {
    if (pattern[i] == '\\') {
      i = copy_escape(pattern, i, ignored);
    } else if (pattern.substr(i, 2) == "[:") {
      const size_t close = pattern.find(":]", i + 2);
      i = close == std::string_view::npos ? i + 1 : close + 2;
    } else if (pattern[i] == ']') {
      ++i;
      break;
    } else {
      ++i;
    }
  }
  out.append(pattern.substr(at, i - at));
  return i;
}

}  // namespace

std::string escape_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 2);
  out += '^';
  for (char c : text) {
    if (kLiteralSpecials.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  out += '$';
  return out;
}

bool lower_case_unchanged(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_char_length(text, i);
    if (auto c = decode_utf8(text, i, length)) {
      // Changing any character changes the text's start, since the lower-case forms of the
      // characters before it were equal to themselves.
      if (to_lower(*c) != *c) return false;
    }
    i += length;
  }
  return true;
}

std::string build_pattern(std::string_view text, bool ignore_case, bool literal) {
  std::string pattern = literal ? escape_literal(text) : std::string(text);
  if (ignore_case && lower_case_unchanged(pattern)) pattern.insert(0, "(?i)");
  return pattern;
}

Res<Regex> compile_pattern(std::string_view text, bool ignore_case, bool literal) {
  return Regex::compile(build_pattern(text, ignore_case, literal));
}

std::optional<Literal> as_literal(std::string_view pattern) {
  Literal literal;
  size_t i = 0;
  size_t end = pattern.size();
  if (i < end && pattern[i] == '^') {
    literal.anchored_start = true;
    ++i;
  }
  // A final "$" anchors unless it is escaped, that is preceded by an odd run of backslashes.
  if (end > i && pattern[end - 1] == '$') {
    size_t backslashes = 0;
    while (end - 1 - backslashes > i && pattern[end - 2 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) {
      literal.anchored_end = true;
      --end;
    }
  }
  constexpr std::string_view kMeta = ".+*?()|[]{}^$";
  while (i < end) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 >= end || !is_ascii_punctuation(pattern[i + 1])) return std::nullopt;
      literal.text += pattern[i + 1];
      i += 2;
      continue;
    }
    if (kMeta.find(c) != std::string_view::npos) return std::nullopt;
    const size_t length = utf8_char_length(pattern, i);
    if (!decode_utf8(pattern, i, length)) return std::nullopt;
    literal.text.append(pattern.substr(i, length));
    i += length;
  }
  return literal;
}

std::string without_edge_assertions(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\\') {
      const char kind = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
      if (kind == 'A' || kind == 'z' || kind == 'b' || kind == 'B') {
        i += 2;
        out += assertion_replacement(pattern, i);
      } else {
        i = copy_escape(pattern, i, out);
      }
    } else if (c == '[') {
      i = copy_class(pattern, i, out);
    } else if (c == '^' || c == '$') {
      ++i;
      out += assertion_replacement(pattern, i);
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace platform::regex
