// The --where parser: a tokenizer and a recursive descent over DuckDB's precedence levels
// (OR, AND, NOT, comparisons and the other predicates, + -, * / %, unary minus).
#include "platform/columnar/query/expression.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace platform::query {

namespace {

// Keywords have no kind of their own: they arrive as Ident and keyword() tells them apart, so a
// name in double quotes can't act as one. A Bad token carries its error message in its text.
enum class Tok : uint8_t {
  End,
  Ident,
  QuotedIdent,
  String,
  Number,
  LParen,
  RParen,
  Comma,
  Symbol,
  Bad,
};

struct Token {
  Tok kind = Tok::End;
  size_t position = 0;
  std::string text;  // identifier (as typed), string value, number digits, symbol
};

// Every byte from 0x80 up counts as a letter, so UTF-8 names work without quotes. The parameter is
// unsigned because isalpha() is undefined for negative values.
bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || std::isdigit(c) || c == '$'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Works with one current token: tok_ holds it and pos_ is the offset just after it. Each grammar
// method starts with tok_ on its first token and leaves it on the first token it doesn't use.
// Errors don't unwind: fail() records the first one in error_, the loops stop on it, and the
// methods return whatever partial Expr they have, which run() then discards.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Expr, SyntaxError> run() {
    if (text_.size() > kMaxExpressionBytes)
      return SyntaxError{
          "the expression is longer than " + std::to_string(kMaxExpressionBytes) + " bytes", 0};
    advance();
    if (tok_.kind == Tok::End) return SyntaxError{"expected an expression", tok_.position};
    Expr e = parse_or(0);
    // The grammar stops quietly at a token it can't use, so leftovers must be caught here: in "a =
    // 1 b" the descent returns after 1 and b is reported.
    if (!error_ && tok_.kind != Tok::End) fail("expected an operator or the end, not " + shown());
    if (error_) return *error_;
    return e;
  }

 private:
  // ---- tokens ----
  void advance() {
    size_t i = pos_;
    while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i]))) ++i;
    tok_ = Token{Tok::End, i, {}};
    if (i >= text_.size()) {
      pos_ = i;
      return;
    }
    const auto c = static_cast<unsigned char>(text_[i]);
    if (ident_start(c)) {
      size_t j = i;
      // "a.b" names a nested field: one name, so the binder can say what it is.
      while (j < text_.size() && (ident_char(static_cast<unsigned char>(text_[j])) ||
                                  (text_[j] == '.' && j + 1 < text_.size() &&
                                   ident_start(static_cast<unsigned char>(text_[j + 1])))))
        ++j;
      tok_ = {Tok::Ident, i, std::string(text_.substr(i, j - i))};
      pos_ = j;
      return;
    }
    if (std::isdigit(c) || (c == '.' && i + 1 < text_.size() &&
                            std::isdigit(static_cast<unsigned char>(text_[i + 1])))) {
      size_t j = i;
      while (j < text_.size() && std::isdigit(static_cast<unsigned char>(text_[j]))) ++j;
      if (j < text_.size() && text_[j] == '.') {
        ++j;
        while (j < text_.size() && std::isdigit(static_cast<unsigned char>(text_[j]))) ++j;
      }
      // The exponent is looked at through k and taken only if a digit follows: "1e5" is one
      // number, while "1e" gives the number 1 and then the name e.
      if (j < text_.size() && (text_[j] == 'e' || text_[j] == 'E')) {
        size_t k = j + 1;
        if (k < text_.size() && (text_[k] == '+' || text_[k] == '-')) ++k;
        if (k < text_.size() && std::isdigit(static_cast<unsigned char>(text_[k]))) {
          while (k < text_.size() && std::isdigit(static_cast<unsigned char>(text_[k]))) ++k;
          j = k;
        }
      }
      tok_ = {Tok::Number, i, std::string(text_.substr(i, j - i))};
      pos_ = j;
      return;
    }
    if (c == '\'' || c == '"') {
      std::string value;
      size_t j = i + 1;
      for (;;) {
        // The position is that of the opening quote, not the end of the text, and pos_ moves to
        // the end because nothing after that quote can be read reliably.
        if (j >= text_.size()) {
          tok_ = {Tok::Bad, i, c == '\'' ? "unterminated string" : "unterminated quoted name"};
          pos_ = text_.size();
          return;
        }
        // A quote closes the text unless the same quote follows at once: 'it''s' yields it's, and
        // '' alone yields an empty string. The other kind of quote is an ordinary character here.
        if (static_cast<unsigned char>(text_[j]) == c) {
          if (j + 1 < text_.size() && static_cast<unsigned char>(text_[j + 1]) == c) {
            value.push_back(static_cast<char>(c));  // '' inside '...', "" inside "..."
            j += 2;
            continue;
          }
          break;
        }
        value.push_back(text_[j++]);
      }
      tok_ = {c == '\'' ? Tok::String : Tok::QuotedIdent, i, std::move(value)};
      pos_ = j + 1;
      return;
    }
    if (c == '(' || c == ')' || c == ',') {
      tok_ = {c == '(' ? Tok::LParen : c == ')' ? Tok::RParen : Tok::Comma, i, std::string(1, c)};
      pos_ = i + 1;
      return;
    }
    // The first match wins, so the two-character symbols must come before their one-character
    // beginnings; otherwise "<=" would be read as "<" and then "=".
    static constexpr std::string_view kSymbols[] = {"<>", "!=", "<=", ">=", "==", "=", "<",
                                                    ">",  "+",  "-",  "*",  "/",  "%"};
    for (std::string_view s : kSymbols) {
      if (text_.substr(i, s.size()) == s) {
        tok_ = {Tok::Symbol, i, std::string(s)};
        pos_ = i + s.size();
        return;
      }
    }
    // One whole UTF-8 character, so the message shows it as typed.
    size_t j = i + 1;
    while (j < text_.size() && (static_cast<unsigned char>(text_[j]) & 0xC0) == 0x80) ++j;
    tok_ = {Tok::Bad, i, "unexpected character '" + std::string(text_.substr(i, j - i)) + "'"};
    pos_ = j;
  }

  // Whether the token after the current one is a quoted text, without consuming anything.
  bool next_is_string() {
    // advance() overwrites both pos_ and tok_, so both are put back. It doesn't touch error_
    // either, so a Bad token met while peeking is reported only if the parser really reaches it.
    const size_t saved_pos = pos_;
    const Token saved = tok_;
    advance();
    const bool string = tok_.kind == Tok::String;
    pos_ = saved_pos;
    tok_ = saved;
    return string;
  }

  // The word must be given in lower case, since only the token's side is lowered.
  bool keyword(std::string_view word) const {
    return tok_.kind == Tok::Ident && lower(tok_.text) == word;
  }
  bool symbol(std::string_view s) const { return tok_.kind == Tok::Symbol && tok_.text == s; }

  std::string shown() const {
    switch (tok_.kind) {
      case Tok::End:
        return "the end";
      case Tok::String:
        return "'" + tok_.text + "'";
      case Tok::QuotedIdent:
        return "\"" + tok_.text + "\"";
      default:
        return "'" + tok_.text + "'";
    }
  }

  void fail(std::string message) {
    // The first error wins: later ones are usually consequences of it, raised while the callers
    // return.
    if (error_) return;
    // A Bad token knows better what is wrong than the grammar does, so its own text replaces the
    // "expected ..." message.
    if (tok_.kind == Tok::Bad) message = tok_.text;
    error_ = SyntaxError{std::move(message), tok_.position};
  }
  bool expect(Tok kind, std::string_view what) {
    if (tok_.kind == kind) {
      advance();
      return true;
    }
    // The token isn't consumed, so the error points at the one that didn't fit.
    fail("expected " + std::string(what) + ", not " + shown());
    return false;
  }

  // ---- grammar ----
  static Expr node(ExprKind kind, size_t position, std::vector<Expr> args) {
    Expr e;
    e.kind = kind;
    e.position = position;
    e.args = std::move(args);
    return e;
  }
  static Expr compare(Op op, size_t position, Expr a, Expr b) {
    Expr e = node(ExprKind::Compare, position, {});
    e.op = op;
    // Operands are pushed one at a time because a braced list would copy the whole subtrees: the
    // elements of an initializer_list are const and can't be moved from.
    e.args.push_back(std::move(a));
    e.args.push_back(std::move(b));
    return e;
  }
  static Expr both(ExprKind kind, size_t position, Expr a, Expr b) {
    Expr e = node(kind, position, {});
    e.args.push_back(std::move(a));
    e.args.push_back(std::move(b));
    return e;
  }
  // AND and OR are associative in three-valued logic too: a chain of them (an IN list of any
  // length) is one node with many operands, not a deep tree.
  static Expr join(ExprKind kind, size_t position, Expr a, Expr b) {
    Expr out;
    // Extends the left node in place: for "a OR b OR c" the first call makes Or[a, b] and the
    // second appends c, giving Or[a, b, c] at the position of the first OR. Code that reads And or
    // Or must therefore loop over args and not stop at the second.
    if (a.kind == kind) {
      out = std::move(a);
    } else {
      out = node(kind, position, {});
      out.args.push_back(std::move(a));
    }
    if (b.kind == kind) {
      for (Expr& operand : b.args) out.args.push_back(std::move(operand));
    } else {
      out.args.push_back(std::move(b));
    }
    return out;
  }
  static Expr negate_if(bool negated, size_t position, Expr e) {
    if (!negated) return e;
    std::vector<Expr> args;
    args.push_back(std::move(e));
    return node(ExprKind::Not, position, std::move(args));
  }

  // Records the error itself, so a caller only has to return. Depth grows by one for each NOT,
  // unary sign, parenthesis or argument list entered; 128 passes and 129 fails.
  bool too_deep(int depth) {
    if (depth <= kMaxExpressionDepth) return false;
    fail("the expression nests deeper than " + std::to_string(kMaxExpressionDepth) + " levels");
    return true;
  }

  Expr parse_or(int depth) {
    if (too_deep(depth)) return {};
    Expr left = parse_and(depth);
    while (!error_ && keyword("or")) {
      // Taken before advance() replaces tok_. The node's position is that of the operator, not of
      // its left operand.
      const size_t at = tok_.position;
      advance();
      left = join(ExprKind::Or, at, std::move(left), parse_and(depth));
    }
    return left;
  }
  Expr parse_and(int depth) {
    Expr left = parse_not(depth);
    while (!error_ && keyword("and")) {
      const size_t at = tok_.position;
      advance();
      left = join(ExprKind::And, at, std::move(left), parse_not(depth));
    }
    return left;
  }
  // NOT takes a whole predicate as its operand, so "NOT a = 1" is Not(a = 1), not (NOT a) = 1.
  Expr parse_not(int depth) {
    if (too_deep(depth)) return {};
    if (keyword("not")) {
      const size_t at = tok_.position;
      advance();
      return negate_if(true, at, parse_not(depth + 1));
    }
    return parse_predicate(depth);
  }

  // Takes at most one comparison, IN, BETWEEN or LIKE: in "a = b = c" the second "=" is left over
  // and run() reports it. Operands come from parse_additive, which can't swallow an AND, OR or IS
  // that belongs to a level above.
  Expr parse_predicate(int depth) {
    Expr left = parse_additive(depth);
    if (error_) return left;
    static constexpr std::pair<std::string_view, Op> kCompare[] = {
        {"=", Op::Eq}, {"==", Op::Eq}, {"<>", Op::Ne}, {"!=", Op::Ne},
        {"<", Op::Lt}, {"<=", Op::Le}, {">", Op::Gt},  {">=", Op::Ge}};
    for (const auto& [s, op] : kCompare) {
      if (symbol(s)) {
        const size_t at = tok_.position;
        advance();
        left = compare(op, at, std::move(left), parse_additive(depth));
        // IS applies to the finished comparison: "a = b IS NULL" asks whether a = b is NULL.
        return parse_is(std::move(left));
      }
    }
    const size_t at = tok_.position;
    bool negated = false;
    if (keyword("not")) {
      negated = true;
      advance();
      if (!keyword("in") && !keyword("between") && !keyword("like") && !keyword("ilike")) {
        fail("expected IN, BETWEEN, LIKE or ILIKE after NOT, not " + shown());
        return left;
      }
    }
    if (keyword("in")) {
      advance();
      if (!expect(Tok::LParen, "'(' after IN")) return left;
      std::optional<Expr> any;
      do {
        Expr value = parse_additive(depth);
        if (error_) return left;
        // The left operand is copied for each value, as the next one needs it again: "x IN (1, 2)"
        // becomes Or[x = 1, x = 2], and a list of one value is just the comparison. An empty list
        // fails in parse_additive, so any holds a value once the loop ends.
        Expr eq = compare(Op::Eq, value.position, left, std::move(value));
        any = any ? join(ExprKind::Or, at, std::move(*any), std::move(eq)) : std::move(eq);
      } while (tok_.kind == Tok::Comma && (advance(), true));
      if (!expect(Tok::RParen, "',' or ')' in the IN list")) return left;
      return parse_is(negate_if(negated, at, std::move(*any)));
    }
    if (keyword("between")) {
      advance();
      Expr low = parse_additive(depth);
      // This AND belongs to BETWEEN. In "x BETWEEN 1 AND 5 AND y" the bounds are 1 and 5, and the
      // second AND is left for parse_and.
      if (!error_ && !keyword("and")) fail("expected AND in BETWEEN, not " + shown());
      if (error_) return left;
      advance();
      Expr high = parse_additive(depth);
      // Here too the left operand is copied, once for each bound: "x BETWEEN 1 AND 5" becomes
      // And[x >= 1, x <= 5], both ends included.
      Expr in_range = both(ExprKind::And, at, compare(Op::Ge, at, left, std::move(low)),
                           compare(Op::Le, at, left, std::move(high)));
      return parse_is(negate_if(negated, at, std::move(in_range)));
    }
    if (keyword("like") || keyword("ilike")) {
      const bool ignore_case = keyword("ilike");
      advance();
      Expr like = both(ExprKind::Like, at, std::move(left), parse_additive(depth));
      // NOT LIKE is a flag on the node, whereas NOT IN and NOT BETWEEN are wrapped in a Not node.
      like.negated = negated;
      like.ignore_case = ignore_case;
      return parse_is(std::move(like));
    }
    return parse_is(std::move(left));
  }

  Expr parse_is(Expr left) {
    while (!error_ && keyword("is")) {
      const size_t at = tok_.position;
      advance();
      bool negated = false;
      if (keyword("not")) {
        negated = true;
        advance();
      }
      if (!keyword("null")) {
        fail("expected NULL or NOT NULL after IS, not " + shown());
        return left;
      }
      advance();
      std::vector<Expr> args;
      args.push_back(std::move(left));
      left = node(ExprKind::IsNull, at, std::move(args));
      left.negated = negated;
    }
    return left;
  }

  Expr parse_additive(int depth) {
    if (too_deep(depth)) return {};
    Expr left = parse_multiplicative(depth);
    // Looping instead of recursing on the right makes the operators left-associative: "10 - 3 - 2"
    // is (10 - 3) - 2.
    while (!error_ && (symbol("+") || symbol("-"))) {
      const Op op = symbol("+") ? Op::Add : Op::Sub;
      const size_t at = tok_.position;
      advance();
      left = both(ExprKind::Arith, at, std::move(left), parse_multiplicative(depth));
      left.op = op;
    }
    return left;
  }
  // Binds tighter than + and - because parse_additive asks it for each operand: in "1 + 2 * 3" the
  // right side of + is the complete 2 * 3.
  Expr parse_multiplicative(int depth) {
    Expr left = parse_unary(depth);
    while (!error_ && (symbol("*") || symbol("/") || symbol("%"))) {
      const Op op = symbol("*") ? Op::Mul : symbol("/") ? Op::Div : Op::Mod;
      const size_t at = tok_.position;
      advance();
      left = both(ExprKind::Arith, at, std::move(left), parse_unary(depth));
      left.op = op;
    }
    return left;
  }
  Expr parse_unary(int depth) {
    if (too_deep(depth)) return {};
    if (symbol("-") || symbol("+")) {
      const bool minus = symbol("-");
      const size_t at = tok_.position;
      advance();
      // Keeping the sign in the text lets -9223372036854775808 be read as one value; its digits
      // alone exceed a signed 64-bit integer. Only a sign right before the number counts: "- -5"
      // is Negate around the literal -5.
      if (minus && tok_.kind == Tok::Number) {  // a negative literal, as its own text
        Expr e = parse_primary(depth);
        e.text.insert(0, "-");
        e.position = at;
        return e;
      }
      Expr operand = parse_unary(depth + 1);
      if (!minus) return operand;
      std::vector<Expr> args;
      args.push_back(std::move(operand));
      return node(ExprKind::Negate, at, std::move(args));
    }
    return parse_primary(depth);
  }

  // The text is taken by value because callers pass tok_.text, which advance() overwrites; the
  // position must be read before that call too.
  Expr literal(LiteralKind kind, std::string text) {
    Expr e;
    e.kind = ExprKind::Literal;
    e.literal = kind;
    e.position = tok_.position;
    e.text = std::move(text);
    advance();
    return e;
  }

  Expr parse_primary(int depth) {
    switch (tok_.kind) {
      case Tok::Number: {
        const std::string& t = tok_.text;
        const bool exponent = t.find_first_of("eE") != std::string::npos;
        const bool point = t.find('.') != std::string::npos;
        // The exponent is tested first, since "1.5e3" has a point as well: it is a Float, 1.5 a
        // Decimal and 42 an Integer.
        return literal(exponent ? LiteralKind::Float
                       : point  ? LiteralKind::Decimal
                                : LiteralKind::Integer,
                       t);
      }
      case Tok::String:
        return literal(LiteralKind::Text, tok_.text);
      // Handled apart from the word checks below, so "null" or "date" in double quotes is a
      // column, and a parenthesis after a quoted name doesn't make it a call.
      case Tok::QuotedIdent: {
        Expr e;
        e.kind = ExprKind::Column;
        e.quoted = true;
        e.position = tok_.position;
        e.text = tok_.text;
        advance();
        return e;
      }
      // Parentheses leave no node of their own; they only steer the shape of the tree and cost one
      // level of depth.
      case Tok::LParen: {
        advance();
        Expr inner = parse_or(depth + 1);
        if (!error_) expect(Tok::RParen, "')'");
        return inner;
      }
      case Tok::Ident:
        break;
      default:
        fail("expected an expression, not " + shown());
        return {};
    }
    const std::string word = lower(tok_.text);
    if (word == "null") return literal(LiteralKind::Null, "NULL");
    if (word == "true" || word == "false") return literal(LiteralKind::Boolean, word);
    // DATE '...' is a literal; DATE alone is a column of that name, as DuckDB reads it.
    if ((word == "date" || word == "time" || word == "timestamp" || word == "timestamptz") &&
        next_is_string()) {
      const size_t at = tok_.position;
      advance();
      Expr e = literal(word == "date"        ? LiteralKind::Date
                       : word == "time"      ? LiteralKind::Time
                       : word == "timestamp" ? LiteralKind::Timestamp
                                             : LiteralKind::TimestampTz,
                       tok_.text);
      // literal() recorded where the quoted text starts; the node should start at the type word.
      e.position = at;
      return e;
    }
    static constexpr std::string_view kReserved[] = {"and", "or",      "not",  "is",
                                                     "in",  "between", "like", "ilike"};
    // Without this check "a AND AND b" would read the second AND as a column. A column with such a
    // name has to be written in double quotes.
    if (std::find(std::begin(kReserved), std::end(kReserved), word) != std::end(kReserved)) {
      fail("expected an expression, not " + shown());
      return {};
    }
    Expr e;
    e.position = tok_.position;
    e.text = tok_.text;
    advance();
    // Only the token after the name separates a column from a call. A column keeps its spelling as
    // typed; a function name is lowered.
    if (tok_.kind != Tok::LParen) {
      e.kind = ExprKind::Column;
      return e;
    }
    e.kind = ExprKind::Function;
    e.text = word;
    advance();
    if (tok_.kind == Tok::RParen) {
      advance();
      return e;
    }
    do {
      e.args.push_back(parse_or(depth + 1));
      if (error_) return e;
    } while (tok_.kind == Tok::Comma && (advance(), true));
    expect(Tok::RParen, "',' or ')' in the arguments of " + word);
    return e;
  }

  // A view, so the text must outlive the parser; the resulting Expr owns copies of its strings.
  std::string_view text_;
  size_t pos_ = 0;
  Token tok_;
  std::optional<SyntaxError> error_;
};

}  // namespace

Result<Expr, SyntaxError> parse_expression(std::string_view text) { return Parser(text).run(); }

std::string syntax_error_text(std::string_view text, const SyntaxError& error) {
  // An error at the end has a position equal to the text's size; the clamp also keeps the loop
  // below in range for a larger one.
  const size_t at = std::min(error.position, text.size());
  // The caret goes under the character: count characters, not bytes, before it.
  size_t column = 0;
  // Skips UTF-8 continuation bytes: in "é ?" the question mark is at byte 3 but two characters
  // precede it, so it is reported as character 3.
  for (size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  std::string shown(text);
  for (char& c : shown)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';  // one line, so the caret lines up
  return error.message + " at character " + std::to_string(column + 1) + "\n  " + shown + "\n  " +
         std::string(column, ' ') + "^";
}

// Gives one spelling per operator, not the one typed: "==" comes back as "=" and "!=" as "<>".
std::string_view op_text(Op op) {
  switch (op) {
    case Op::Eq:
      return "=";
    case Op::Ne:
      return "<>";
    case Op::Lt:
      return "<";
    case Op::Le:
      return "<=";
    case Op::Gt:
      return ">";
    case Op::Ge:
      return ">=";
    case Op::Add:
      return "+";
    case Op::Sub:
      return "-";
    case Op::Mul:
      return "*";
    case Op::Div:
      return "/";
    case Op::Mod:
      return "%";
    case Op::None:
      break;
  }
  return "?";
}

}  // namespace platform::query
