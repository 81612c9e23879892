// Expression: the parsed form of a --where condition, a subset of DuckDB's SQL expressions.
//
//   auto e = parse_expression("status = 'failed' AND amount > 1000");
//   if (!e) show(syntax_error_text(text, e.error()));   // the text, a caret, what was expected
//
// The parser only checks the shape; names and types are checked by bind() (bind.hpp). IN and
// BETWEEN are spelled out here as comparisons joined by OR and AND, which is what SQL defines
// them to mean, NULLs included. Every node keeps the byte offset where it starts, for errors.
//
// Thread-safety: pure functions; an Expr is a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform::query {

// An expression longer than this is not a condition someone typed; refusing it bounds the
// parser's work and its errors' size.
inline constexpr size_t kMaxExpressionBytes = 64 * 1024;
// Parentheses, NOT, unary minus and function calls nest by recursion in the parser, the binder
// and the evaluator: a bound on the depth keeps each of them far from the stack's end. (Chains
// of AND or OR, IN lists among them, are flat and cost no depth.)
inline constexpr int kMaxExpressionDepth = 128;

enum class ExprKind : uint8_t {
  Column,   // text: the name
  Literal,  // literal, text: the literal's text (digits, the string's value...)
  Not,      // args[0]
  Negate,   // args[0]
  And,
  Or,        // args[0], args[1]
  Compare,   // op, args[0], args[1]
  Arith,     // op, args[0], args[1]
  IsNull,    // args[0]; negated: IS NOT NULL
  Like,      // args[0] LIKE args[1]; negated: NOT LIKE; ignore_case: ILIKE
  Function,  // text: the name in lower case, args
};

enum class LiteralKind : uint8_t {
  Null,
  Boolean,
  Integer,
  Decimal,
  Float,
  Text,
  Date,
  Timestamp,
  TimestampTz,
  Time,
};

enum class Op : uint8_t { None, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div, Mod };

struct Expr {
  ExprKind kind = ExprKind::Literal;
  LiteralKind literal = LiteralKind::Null;
  Op op = Op::None;
  bool negated = false;
  bool ignore_case = false;
  bool quoted = false;  // Column: written in double quotes, one name whatever it holds
  size_t position = 0;  // byte offset in the expression text
  std::string text;
  std::vector<Expr> args;
};

// A syntax error: what was expected and where (a byte offset into the text).
struct SyntaxError {
  std::string message;  // "expected ')'"
  size_t position = 0;
};

Result<Expr, SyntaxError> parse_expression(std::string_view text);

// The error as the user sees it: the message with the character position, then the text and a
// caret under the place on the next lines.
std::string syntax_error_text(std::string_view text, const SyntaxError& error);

// Operator spellings for messages ("=", "<=", "+").
std::string_view op_text(Op op);

}  // namespace platform::query
