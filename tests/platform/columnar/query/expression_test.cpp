// The --where parser: precedence and the spelled-out forms of IN and BETWEEN, and syntax errors
// with their message and the caret's place.
#include "platform/columnar/query/expression.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::query {
namespace {

// Prefix form of a tree: (op args...), columns bare, literals as kind:text.
std::string show(const Expr& e) {
  // Arguments are rendered first, each with a leading space, so every form below can put them
  // straight after its operator; a call without arguments comes out as `(f)`.
  std::string args;
  for (const Expr& a : e.args) args += " " + show(a);
  switch (e.kind) {
    case ExprKind::Column:
      return e.text;
    case ExprKind::Literal: {
      // Indexed by the literal's enum value, so the names must stay in the order of the
      // enumerators. A new kind needs an entry at the same position.
      static constexpr const char* kKinds[] = {"null", "bool", "int", "dec",  "float",
                                               "text", "date", "ts",  "tstz", "time"};
      return std::string(kKinds[static_cast<int>(e.literal)]) + ":" + e.text;
    }
    case ExprKind::Not:
      return "(not" + args + ")";
    case ExprKind::Negate:
      return "(neg" + args + ")";
    case ExprKind::And:
      return "(and" + args + ")";
    case ExprKind::Or:
      return "(or" + args + ")";
    case ExprKind::Compare:
    case ExprKind::Arith:
      // The operator is printed from its parsed value, not as it was typed: `!=` shows as `<>` and
      // `==` as `=`.
      return "(" + std::string(op_text(e.op)) + args + ")";
    case ExprKind::IsNull:
      return std::string(e.negated ? "(notnull" : "(isnull") + args + ")";
    case ExprKind::Like:
      return std::string("(") + (e.negated ? "not" : "") + (e.ignore_case ? "ilike" : "like") +
             args + ")";
    case ExprKind::Function:
      return "(" + e.text + args + ")";
  }
  // For a kind that no case handles. The switch has no default label, so a compiler that checks
  // enum switches can point out a kind added later.
  return "?";
}

// IN and BETWEEN leave no node of their own: they become OR and AND over comparisons, and directly
// nested ORs or ANDs merge into one. `x BETWEEN 1 AND 2 AND y` is thus a single AND of three,
// while NOT BETWEEN keeps its AND apart under the NOT.
TEST(ParseExpression, PrecedenceAndSpelledOutForms) {
  const struct {
    const char* text;
    // Shows details the tree keeps: -1 is one literal while `-b` is a negation, 2.50 keeps its
    // last zero, function names are lowered and column names are not. Words such as date and
    // timestamp start a literal only before a quoted text; otherwise they name a column or a
    // function.
    const char* tree;
  } cases[] = {
      {"a OR b AND c", "(or a (and b c))"},
      {"NOT a = 1 AND b", "(and (not (= a int:1)) b)"},
      {"a + b * c > -1", "(> (+ a (* b c)) int:-1)"},
      {"a - -b <> 2.50", "(<> (- a (neg b)) dec:2.50)"},
      {"a != 1e3 OR a == .5", "(or (<> a float:1e3) (= a dec:.5))"},
      {"a IN (1, 'x', NULL)", "(or (= a int:1) (= a text:x) (= a null:NULL))"},
      {"a NOT IN (1)", "(not (= a int:1))"},
      {"x BETWEEN 1 AND 2 AND y", "(and (>= x int:1) (<= x int:2) y)"},
      {"a OR (b OR c) OR d AND e", "(or a b c (and d e))"},
      {"NOT (a AND b) AND c", "(and (not (and a b)) c)"},
      {"x NOT BETWEEN 1 AND 2", "(not (and (>= x int:1) (<= x int:2)))"},
      {"s = 'it''s'", "(= s text:it's)"},
      {"\"my \"\"col\"\"\" >= 1", "(>= my \"col\" int:1)"},
      {"s NOT ILIKE 'x%' OR s LIKE '_'", "(or (notilike s text:x%) (like s text:_))"},
      {"s IS NOT NULL AND t is null", "(and (notnull s) (isnull t))"},
      {"LOWER(\"A\") = upper(b)", "(= (lower A) (upper b))"},
      {"starts_with(s, 'a') AND f()", "(and (starts_with s text:a) (f))"},
      {"d = DATE '2024-01-01' OR t < TIMESTAMPTZ '2024-01-01 00:00:00+02'",
       "(or (= d date:2024-01-01) (< t tstz:2024-01-01 00:00:00+02))"},
      {"flag = TRUE OR NOT false", "(or (= flag bool:true) (not bool:false))"},
      {"a.b = 1 AND ((c))", "(and (= a.b int:1) c)"},
      {"t < TIME '12:00:00' OR time = 1", "(or (< t time:12:00:00) (= time int:1))"},
      {"date = DATE '2024-01-01' OR Timestamp > timestamp(x)",
       "(or (= date date:2024-01-01) (> Timestamp (timestamp x)))"},
      {"a % 2 = 0 AND a / 2 < 3", "(and (= (% a int:2) int:0) (< (/ a int:2) int:3))"},
  };
  for (const auto& c : cases) {
    auto e = parse_expression(c.text);
    ASSERT_TRUE(e.ok()) << c.text << ": " << e.error().message;
    EXPECT_EQ(show(*e), c.tree) << c.text;
  }
}

// An error at the end of the text points one past the last character: `id = (1` has seven, so the
// place is 8. An unterminated string or name is placed at its opening quote instead.
TEST(ParseExpression, SyntaxErrorsSayWhatWasExpectedAndWhere) {
  // 200 parentheses go well past the limit of 128 without fixing at which of them the parser gives
  // up, hence the 0 for its place below.
  const std::string deep = std::string(200, '(') + "1" + std::string(200, ')');
  const struct {
    // A std::string rather than a pointer, because the deep and the overlong texts are built at
    // run time.
    std::string text;
    const char* message;
    size_t character;  // 1-based, where the caret goes
  } cases[] = {
      {"", "expected an expression", 1},
      {"id = (1", "expected ')', not the end", 8},
      {"a = 'x", "unterminated string", 5},
      {"\"a = 1", "unterminated quoted name", 1},
      {"a = = 1", "expected an expression, not '='", 5},
      {"a IS 5", "expected NULL or NOT NULL after IS, not '5'", 6},
      {"a NOT 5", "expected IN, BETWEEN, LIKE or ILIKE after NOT, not '5'", 7},
      {"a BETWEEN 1 OR 2", "expected AND in BETWEEN, not 'OR'", 13},
      {"a IN 1", "expected '(' after IN, not '1'", 6},
      {"a IN (1 2)", "expected ',' or ')' in the IN list, not '2'", 9},
      {"a = 1 b", "expected an operator or the end, not 'b'", 7},
      {"a # 1", "unexpected character '#'", 3},
      {"é = 1 AND ?", "unexpected character '?'", 11},
      {"d = DATE 5", "expected an operator or the end, not '5'", 10},
      {"f(1,)", "expected an expression, not ')'", 5},
      {"a AND", "expected an expression, not the end", 6},
      {"a = 1 AND OR", "expected an expression, not 'OR'", 11},
      {deep, "the expression nests deeper than 128 levels", 0},
      {std::string(kMaxExpressionBytes + 1, ' '), "longer than 65536 bytes", 1},
  };
  for (const auto& c : cases) {
    auto e = parse_expression(c.text);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_NE(e.error().message.find(c.message), std::string::npos)
        << c.text << ": " << e.error().message;
    if (c.character == 0) continue;  // somewhere inside the parentheses
    const std::string shown = syntax_error_text(c.text, e.error());
    // Places count characters, not bytes: in `é = 1 AND ?` the question mark is character 11 but
    // byte 12.
    EXPECT_NE(shown.find("at character " + std::to_string(c.character)), std::string::npos)
        << shown;
    // This skips the run of kMaxExpressionBytes + 1 spaces, for which only the message and the
    // place are checked. For the short ones, place 3 means four spaces before the caret: two of
    // indent and two characters.
    if (c.text.size() < 100) {
      // The caret line: two spaces of indent, then one space per character before the place.
      EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), std::string(c.character + 1, ' ') + "^")
          << shown;
    }
  }
}

// The line break is shown as one space, which keeps every later character in its column. The text
// has 12 characters, so the end is character 13 and the caret follows 2 + 12 = 14 spaces.
TEST(ParseExpression, ErrorTextShowsTheExpressionOnOneLine) {
  const std::string text = "a = 1\nAND (b";
  auto e = parse_expression(text);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(syntax_error_text(text, e.error()),
            "expected ')', not the end at character 13\n  a = 1 AND (b\n              ^");
}

}  // namespace
}  // namespace platform::query
