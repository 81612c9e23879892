// Regex: compilation errors, unanchored tests, match iteration and the block pre-scan.
#include "platform/regex/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/regex/pattern.hpp"

namespace platform::regex {
namespace {

Regex must_compile(std::string_view pattern) {
  auto re = Regex::compile(pattern);
  EXPECT_TRUE(re.ok()) << pattern << ": " << (re.ok() ? "" : re.error().message());
  return std::move(re).value();
}

TEST(RegexCompile, InvalidPatternsGiveTheEnginesText) {
  struct Case {
    std::string_view pattern;
    std::string_view message;
  };
  const Case cases[] = {
      {"(abc", "missing ): (abc"},
      {"a**", "bad repetition operator: **"},
      {"[z-a]", "invalid character class range: z-a"},
      {"a\\", "trailing \\"},
      {"a{1001}", "invalid repetition size: {1001}"},
      {"(?=a)", "invalid perl operator: (?="},
      {"\xff", "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_FALSE(re.ok()) << c.pattern;
    EXPECT_EQ(re.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(re.error().message(), c.message);
  }
}

TEST(RegexCompile, KeepsPatternText) { EXPECT_EQ(must_compile("(?i)a.b").pattern(), "(?i)a.b"); }

TEST(RegexMatch, UnanchoredUnlessAnchorsAreWritten) {
  const Regex two = must_compile("ab");
  EXPECT_TRUE(two.is_match("xxabyy"));
  EXPECT_FALSE(two.is_match("a b"));
  const Regex whole = must_compile("^ab$");
  EXPECT_TRUE(whole.is_match("ab"));
  EXPECT_FALSE(whole.is_match("abc"));
  EXPECT_FALSE(whole.is_match("xab"));
  // A pattern with an embedded NUL byte is matched byte for byte.
  const Regex nul = must_compile(std::string_view("a\0b", 3));
  EXPECT_TRUE(nul.is_match(std::string_view("xa\0by", 5)));
  EXPECT_FALSE(nul.is_match("ab"));
}

TEST(RegexMatch, FindAtSeesTheWholeText) {
  const Regex start = must_compile("^a");
  EXPECT_EQ(start.find_at("aa", 0), (ByteRange{0, 1}));
  EXPECT_EQ(start.find_at("aa", 1), std::nullopt);  // "^" is the text's start, not `start`
  const Regex word = must_compile("\\bb");
  EXPECT_EQ(word.find_at("ab b", 1), (ByteRange{3, 4}));  // "b" at 1 follows a word character
  EXPECT_EQ(word.find_at("ab", 2), std::nullopt);
  EXPECT_EQ(word.find_at("ab", 3), std::nullopt);  // past the end
}

TEST(MatchIteration, Cases) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    std::vector<ByteRange> expected;
  };
  const Case cases[] = {
      // Non-overlapping, left to right: "aa" twice in "aaaa", not three times.
      {"aa", "aaaa", {{0, 2}, {2, 4}}},
      {"aa", "aaa", {{0, 2}}},
      {"ab|a", "aab", {{0, 1}, {1, 3}}},  // leftmost-first: "a" at 0 before "ab" at 1
      {"x", "abc", {}},
      // Empty matches: one at every character boundary not touching a previous match.
      {"a*", "baaac", {{0, 0}, {1, 4}, {5, 5}}},
      {"", "ab", {{0, 0}, {1, 1}, {2, 2}}},
      {"", "", {{0, 0}}},
      {"b*", "a", {{0, 0}, {1, 1}}},
      // After an empty match the search steps over whole UTF-8 characters.
      {"", "\xc3\xa9\xe2\x82\xac", {{0, 0}, {2, 2}, {5, 5}}},
      {"\xc3\xa9", "\xc3\xa9t\xc3\xa9", {{0, 2}, {3, 5}}},
      {"(?i)\xc3\x89", "\xc3\xa9-\xc3\x89", {{0, 2}, {3, 5}}},
      {".", "a\xe2\x82\xac", {{0, 1}, {1, 4}}},
      // Invalid UTF-8 moves on byte by byte, and a truncated sequence is one byte too.
      {"", "\xff\xe2\x82", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"z*", "\xc3z", {{0, 0}, {1, 2}}},
  };
  for (const auto& c : cases) {
    const Regex re = must_compile(c.pattern);
    EXPECT_EQ(find_all(re, c.text), c.expected) << "pattern " << c.pattern << " on " << c.text;
  }
}

TEST(MatchIteration, IteratorEndsAndStaysEnded) {
  const Regex re = must_compile("b");
  MatchIterator it(re, "abcb");
  EXPECT_EQ(it.next(), (ByteRange{1, 2}));
  EXPECT_EQ(it.next(), (ByteRange{3, 4}));
  EXPECT_EQ(it.next(), std::nullopt);
  EXPECT_EQ(it.next(), std::nullopt);
}

TEST(Utf8CharLength, Cases) {
  struct Case {
    std::string_view text;
    size_t at;
    size_t length;
  };
  const Case cases[] = {
      {"a", 0, 1},
      {"\xc3\xa9", 0, 2},
      {"\xe2\x82\xac", 0, 3},
      {"\xf0\x9f\x98\x80", 0, 4},
      {"\xc3\xa9", 1, 1},  // a continuation byte alone
      {"\xe2\x82", 0, 1},  // cut short
      {"\xc3"
       "a",
       0, 1},              // lead byte without its continuation
      {"\xc0\x80", 0, 1},  // overlong lead byte
      {"ab", 2, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_char_length(c.text, c.at), c.length) << c.at;
}

// A block of raw CSV records; the field texts below lie in it verbatim.
constexpr std::string_view kBlock = "id,name\n1,a.b\n2,\"x,y\"\n3,Word\n";

TEST(BlockPreScan, FindsFieldsThatOnlyMatchAlone) {
  const char* field_patterns[] = {"^a\\.b$", "\\Aa\\.b\\z", "^x,y$",      "^Word\\b",
                                  "^3$",     "(?i)^word$",  "^[^,]\\.b$", "^\\Qa.b\\E$"};
  for (const char* p : field_patterns) {
    const Regex re = must_compile(p);
    EXPECT_FALSE(re.is_match(kBlock)) << p;  // the plain test misses them in a block
    EXPECT_TRUE(re.block_may_match(kBlock)) << p;
  }
}

TEST(BlockPreScan, StillRejectsBlocksWithoutTheText) {
  const char* patterns[] = {"^a\\.c$", "zz", "^[0-9]{2}$", "\\bwor", "[$^]", "\\Q^\\E"};
  for (const char* p : patterns) {
    EXPECT_FALSE(must_compile(p).block_may_match(kBlock)) << p;
  }
}

}  // namespace
}  // namespace platform::regex
