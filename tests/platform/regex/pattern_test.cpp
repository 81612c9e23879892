// Expression building: literal escaping, the ignore-case rule, plain literals, edge assertions.
#include "platform/regex/pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::regex {
namespace {

TEST(EscapeLiteral, EscapesEachSpecialCharacterAndAnchors) {
  EXPECT_EQ(escape_literal("a.b"), "^a\\.b$");
  EXPECT_EQ(escape_literal(""), "^$");
  EXPECT_EQ(escape_literal("\\.+*?()|[]{}^$#&-~"),
            "^\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$\\#\\&\\-\\~$");
  // Everything else stays as it is, including other punctuation and UTF-8.
  EXPECT_EQ(escape_literal("a b,c\"d/\xc3\xa9"), "^a b,c\"d/\xc3\xa9$");
}

TEST(EscapeLiteral, EachSpecialCharacterMatchesOnlyItself) {
  for (char c : kLiteralSpecials) {
    const std::string text = std::string("x") + c + "y";
    auto re = Regex::compile(escape_literal(text));
    ASSERT_TRUE(re.ok()) << text << ": " << re.error().message();
    EXPECT_TRUE(re->is_match(text)) << text;
    EXPECT_FALSE(re->is_match("xzy")) << text;
    EXPECT_FALSE(re->is_match(text + "z")) << text;
    EXPECT_FALSE(re->is_match("z" + text)) << text;
  }
}

TEST(EscapeLiteral, CellLikeADotBetweenLetters) {
  auto re = compile_pattern("a.b", /*ignore_case=*/false, /*literal=*/true);
  ASSERT_TRUE(re.ok());
  EXPECT_TRUE(re->is_match("a.b"));
  EXPECT_FALSE(re->is_match("axb"));
  EXPECT_FALSE(re->is_match("a.bc"));
  EXPECT_FALSE(re->is_match("za.b"));
}

TEST(LowerCaseUnchanged, Cases) {
  struct Case {
    std::string_view text;
    bool unchanged;
  };
  const Case cases[] = {
      {"abc 123 .*", true},
      {"", true},
      {"abC", false},
      {"\xc3\xa9t\xc3\xa9", true},         // été
      {"\xc3\x89t\xc3\xa9", false},        // Été
      {"\xce\xa3", false},                 // Greek capital sigma
      {"\xd0\x96", false},                 // Cyrillic capital zhe
      {"\xe2\x85\xa0", false},             // Roman numeral one, a capital without being a letter
      {"\xc4\xb0", false},                 // capital I with dot above
      {"\xe2\x82\xac\xe6\x97\xa5", true},  // € and a CJK character have no case
      {"\xff\xfe", true},                  // not UTF-8: no character to lower-case
      {"\\D\\S", false},                   // a capital in an escape counts too
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case_unchanged(c.text), c.unchanged) << c.text;
}

TEST(BuildPattern, IgnoreCaseRule) {
  struct Case {
    std::string_view text;
    bool ignore_case;
    bool literal;
    std::string_view pattern;
  };
  const Case cases[] = {
      {"abc", true, false, "(?i)abc"}, {"abc", false, false, "abc"},
      {"aBc", true, false, "aBc"},     {"a.b", true, true, "(?i)^a\\.b$"},
      {"A.b", true, true, "^A\\.b$"},  {"a.b", false, true, "^a\\.b$"},
      {"", true, false, "(?i)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_pattern(c.text, c.ignore_case, c.literal), c.pattern) << c.text;
  }
}

TEST(BuildPattern, IgnoreCaseMatching) {
  auto lower = compile_pattern("name", true, false);
  ASSERT_TRUE(lower.ok());
  EXPECT_TRUE(lower->is_match("NAME"));
  EXPECT_TRUE(lower->is_match("Name"));
  auto capital = compile_pattern("Name", true, false);
  ASSERT_TRUE(capital.ok());
  EXPECT_TRUE(capital->is_match("Name"));
  EXPECT_FALSE(capital->is_match("name"));
  EXPECT_FALSE(capital->is_match("NAME"));
  auto accented = compile_pattern("\xc3\xa9t\xc3\xa9", true, false);  // été matches ÉTÉ
  ASSERT_TRUE(accented.ok());
  EXPECT_TRUE(accented->is_match("\xc3\x89T\xc3\x89"));
  auto invalid = compile_pattern("(a", true, false);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message(), "missing ): (?i)(a");
}

TEST(AsLiteral, Cases) {
  struct Case {
    std::string_view pattern;
    bool literal;
    std::string_view text;
    bool start;
    bool end;
  };
  const Case cases[] = {
      {"abc", true, "abc", false, false},
      {"^a\\.b$", true, "a.b", true, true},
      {"a b,c#&-~", true, "a b,c#&-~", false, false},
      {"\xc3\xa9t\xc3\xa9", true, "\xc3\xa9t\xc3\xa9", false, false},
      {"^", true, "", true, false},
      {"^$", true, "", true, true},
      {"a\\$", true, "a$", false, false},    // escaped dollar is text
      {"a\\\\$", true, "a\\", false, true},  // escaped backslash, then the anchor
      {"a.b", false, "", false, false},
      {"(?i)abc", false, "", false, false},
      {"ab*", false, "", false, false},
      {"a{2}", false, "", false, false},
      {"a|b", false, "", false, false},
      {"\\d", false, "", false, false},  // a class, not a character
      {"a^b", false, "", false, false},
      {"\xff", false, "", false, false},
  };
  for (const auto& c : cases) {
    auto literal = as_literal(c.pattern);
    ASSERT_EQ(literal.has_value(), c.literal) << c.pattern;
    if (!literal) continue;
    EXPECT_EQ(literal->text, c.text) << c.pattern;
    EXPECT_EQ(literal->anchored_start, c.start) << c.pattern;
    EXPECT_EQ(literal->anchored_end, c.end) << c.pattern;
  }
}

// Every escape_literal result is a literal standing for the original text.
TEST(AsLiteral, ReadsBackEscapedCells) {
  for (std::string_view text : {"a.b", "(x|y)*", "100$", "a\\b", "#&-~^"}) {
    auto literal = as_literal(escape_literal(text));
    ASSERT_TRUE(literal.has_value()) << text;
    EXPECT_EQ(literal->text, text);
    EXPECT_TRUE(literal->anchored_start && literal->anchored_end);
  }
}

TEST(WithoutEdgeAssertions, Cases) {
  struct Case {
    std::string_view pattern;
    std::string_view result;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"^a$", "a"},
      {"\\Aa\\z", "a"},
      {"\\bw\\B", "w"},
      {"x\\b{2}", "x(?:){2}"},       // a repeated assertion keeps something to repeat
      {"(^?i)$*", "((?:)?i)(?:)*"},  // and "(" + "?" must not turn into a flag group
      {"a|^", "a|"},
      {"[^$]", "[^$]"},     // inside a class ^ and $ are members
      {"[]^]x^", "[]^]x"},  // a leading ] is a member too
      {"[[:^alpha:]^]^", "[[:^alpha:]^]"},
      {"[\\]^]^", "[\\]^]"},
      {"\\^\\$", "\\^\\$"},
      {"\\Q^$\\E^", "\\Q^$\\E"},
      {"\\p{^Greek}$", "\\p{^Greek}"},
      {"\\\\b", "\\\\b"},  // an escaped backslash, then the letter b
      {"(?i)^x", "(?i)x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_edge_assertions(c.pattern), c.result) << c.pattern;
    auto re = Regex::compile(without_edge_assertions(c.pattern));
    EXPECT_TRUE(re.ok()) << c.pattern;
  }
}

}  // namespace
}  // namespace platform::regex
