// can_match: interval reasoning over a bound condition. Every node is judged for two questions at
// once: can it be true somewhere in the place, and can it be false there. NULL is neither, which
// is what makes NOT exact: NOT x can be true only where x can be false. A comparison of a column
// with a constant asks the column's bounds (through the casts that keep order); anything not
// understood can be both.
#include "platform/columnar/query/prune.hpp"

#include <cmath>
#include <string_view>

#include "platform/columnar/query/text_functions.hpp"
#include "platform/columnar/query/value_order.hpp"

namespace platform::query {

namespace {

constexpr Int128 kNanosPerDay = Int128{86400} * 1000000000;

struct Outcome {
  bool can_true = true, can_false = true;
};
constexpr Outcome kUnknown{true, true};
constexpr Outcome kNeither{false, false};  // NULL wherever it is evaluated

int compare(const Scalar& a, const ValueType& ta, const Scalar& b, const ValueType& tb) {
  if (ta.kind == Kind::Float) return compare_real(a.real, b.real);
  if (ta.kind == Kind::Text || ta.kind == Kind::Bytes) {
    const int c = std::string_view(a.bytes).compare(b.bytes);
    return (c > 0) - (c < 0);
  }
  return compare_scaled(a.exact, ta.scale, b.exact, tb.scale);
}

bool holds(Op op, int c) {
  switch (op) {
    case Op::Eq:
      return c == 0;
    case Op::Ne:
      return c != 0;
    case Op::Lt:
      return c < 0;
    case Op::Le:
      return c <= 0;
    case Op::Gt:
      return c > 0;
    case Op::Ge:
      return c >= 0;
    default:
      return true;
  }
}

// The comparison true exactly where `op` is false, for non-NULL operands (the order is total:
// NaN is one value above every number).
Op complement(Op op) {
  switch (op) {
    case Op::Eq:
      return Op::Ne;
    case Op::Ne:
      return Op::Eq;
    case Op::Lt:
      return Op::Ge;
    case Op::Le:
      return Op::Gt;
    case Op::Gt:
      return Op::Le;
    case Op::Ge:
      return Op::Lt;
    default:
      return Op::None;
  }
}

// `c op x` as `x op' c`.
Op flipped(Op op) {
  switch (op) {
    case Op::Lt:
      return Op::Gt;
    case Op::Le:
      return Op::Ge;
    case Op::Gt:
      return Op::Lt;
    case Op::Ge:
      return Op::Le;
    default:
      return op;
  }
}

bool is_comparison(Op op) { return complement(op) != Op::None; }

// A value of `from` as the cast to `to` makes it, for the casts that keep order (a <= b gives
// cast(a) <= cast(b)); nullopt for any other cast, which then tells nothing.
std::optional<Scalar> cast_value(Scalar s, const ValueType& from, const ValueType& to) {
  if (s.is_null) return s;
  const bool numeric = from.kind == Kind::Int || from.kind == Kind::Decimal;
  if (to.kind == Kind::Float && (numeric || from.kind == Kind::Float)) {
    double d = from.kind == Kind::Float ? s.real
               : from.scale == 0
                   ? static_cast<double>(s.exact)
                   : static_cast<double>(s.exact) / static_cast<double>(pow10(from.scale));
    if (to.float32) d = static_cast<float>(d);
    s.real = d;
    return s;
  }
  if (to.kind == Kind::Timestamp && from.kind == Kind::Date) {
    s.exact *= kNanosPerDay;
    return s;
  }
  if (to.kind == Kind::Timestamp && from.kind == Kind::Timestamp) return s;  // both instants
  if (to.kind == Kind::Decimal && numeric && to.scale >= from.scale) {
    if (__builtin_mul_overflow(s.exact, pow10(to.scale - from.scale), &s.exact))
      return std::nullopt;
    return s;
  }
  return std::nullopt;
}

bool cast_keeps_order(const ValueType& from, const ValueType& to) {
  Scalar probe;
  probe.is_null = false;
  return cast_value(probe, from, to).has_value();
}

// A column seen through the casts around it: its bounds and the type it is compared as.
struct ColumnSide {
  const ColumnBounds* bounds = nullptr;
  ValueType stored;    // the column's own type, the bounds' type
  ValueType compared;  // after the casts
  std::vector<ValueType> casts;
  bool nan_possible() const { return stored.kind == Kind::Float && bounds->nan_possible; }
  std::optional<Scalar> value(const Scalar& s) const {
    std::optional<Scalar> v = s;
    ValueType at = stored;
    for (const ValueType& to : casts) {
      v = cast_value(std::move(*v), at, to);
      if (!v) return v;
      at = to;
    }
    return v;
  }
};

// The column under order-keeping casts, or nullopt.
std::optional<ColumnSide> column_side(const Bound& b, const BoundsLookup& lookup) {
  std::vector<ValueType> casts;
  const Bound* at = &b;
  while (at->kind == BoundKind::Cast && at->args.size() == 1) {
    if (!cast_keeps_order(at->args[0].type, at->type)) return std::nullopt;
    casts.insert(casts.begin(), at->type);
    at = &at->args[0];
  }
  // A field nested in a struct has no bounds of its own here: what is known is the struct's.
  if (at->kind != BoundKind::Column || !at->path.empty()) return std::nullopt;
  const ColumnBounds* bounds = lookup ? lookup(at->column) : nullptr;
  if (!bounds) return std::nullopt;
  return ColumnSide{bounds, at->type, b.type, std::move(casts)};
}

// The constant under casts, as the evaluator would compute it, or nullopt.
std::optional<Scalar> constant_side(const Bound& b) {
  if (b.kind == BoundKind::Constant) return b.constant;
  if (b.kind != BoundKind::Cast || b.args.size() != 1) return std::nullopt;
  auto inner = constant_side(b.args[0]);
  if (!inner) return inner;
  return cast_value(std::move(*inner), b.args[0].type, b.type);
}

bool all_null(const ColumnBounds& b) {
  if (b.rows && b.null_count && *b.null_count >= *b.rows) return true;
  return b.values && b.values->empty();
}

// `c` in the column's own type when it is exactly a value of it, for the membership test.
std::optional<Scalar> in_stored_type(const Scalar& c, const ValueType& ct, const ColumnSide& col) {
  if (!col.casts.empty()) return std::nullopt;
  const ValueType& t = col.stored;
  const bool textual = t.kind == Kind::Text || t.kind == Kind::Bytes;
  if (textual && (ct.kind == Kind::Text || ct.kind == Kind::Bytes)) return c;
  if (t.kind == Kind::Float || textual) return ct.kind == t.kind ? std::optional(c) : std::nullopt;
  if ((t.kind == Kind::Int || t.kind == Kind::Decimal) &&
      (ct.kind == Kind::Int || ct.kind == Kind::Decimal)) {
    Scalar out = c;
    if (t.scale >= ct.scale) {
      if (__builtin_mul_overflow(c.exact, pow10(t.scale - ct.scale), &out.exact))
        return std::nullopt;
      return out;
    }
    const Int128 p = pow10(ct.scale - t.scale);
    if (c.exact % p != 0) return std::nullopt;
    out.exact = c.exact / p;
    return out;
  }
  return ct.kind == t.kind ? std::optional(c) : std::nullopt;
}

// Whether some row of the place may have `column op c`, for a non-NULL `c` of type `ct`.
bool may_hold(const ColumnSide& col, Op op, const Scalar& c, const ValueType& ct) {
  const ColumnBounds& b = *col.bounds;
  const ValueType& t = col.compared;
  if (b.values) {
    bool any = false;
    for (const Scalar& v : *b.values) {
      auto seen = col.value(v);
      if (!seen || holds(op, compare(*seen, t, c, ct))) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  if (op == Op::Eq && b.may_contain) {
    if (auto stored = in_stored_type(c, ct, col); stored && !b.may_contain(*stored)) return false;
  }
  std::optional<Scalar> min, max;
  if (b.has_min) min = col.value(b.min);
  if (b.has_max) max = col.value(b.max);
  const bool nan = col.nan_possible();
  const bool c_nan = t.kind == Kind::Float && std::isnan(c.real);
  const auto cmp = [&](const Scalar& v) { return compare(v, t, c, ct); };
  switch (op) {
    case Op::Eq:
      if (c_nan) return nan;
      return (!min || cmp(*min) <= 0) && (!max || cmp(*max) >= 0);
    case Op::Ne:
      return c_nan || nan || !min || !max || cmp(*min) != 0 || cmp(*max) != 0;
    case Op::Lt:
      return !min || cmp(*min) < 0;
    case Op::Le:
      return !min || cmp(*min) <= 0 || (nan && c_nan);
    case Op::Gt:
      return !max || cmp(*max) > 0 || (nan && !c_nan);
    case Op::Ge:
      return !max || cmp(*max) >= 0 || nan;
    default:
      return true;
  }
}

Outcome judge_compare(Op op, const Bound& left, const Bound& right, const BoundsLookup& lookup) {
  if (!is_comparison(op)) return kUnknown;
  const Bound* column = &left;
  const Bound* value = &right;
  auto c = constant_side(*value);
  if (!c) {
    std::swap(column, value);
    op = flipped(op);
    c = constant_side(*value);
  }
  if (c && c->is_null) return kNeither;
  if (!c) return kUnknown;
  auto col = column_side(*column, lookup);
  if (!col) return kUnknown;
  if (all_null(*col->bounds)) return kNeither;
  return {may_hold(*col, op, *c, value->type), may_hold(*col, complement(op), *c, value->type)};
}

// The bytes every match of a LIKE pattern starts with: those before its first wildcard.
std::string_view like_prefix(std::string_view pattern) {
  return pattern.substr(0, std::min(pattern.find_first_of("%_"), pattern.size()));
}

// Whether a text value starting with `prefix` may lie within the bounds: it is >= prefix, and
// its first bytes are >= those of min.
bool prefix_in_bounds(const ColumnBounds& b, std::string_view prefix) {
  if (b.has_max && std::string_view(b.max.bytes) < prefix) return false;
  if (b.has_min && std::string_view(b.min.bytes).substr(0, prefix.size()) > prefix) return false;
  return true;
}

// LIKE (or starts_with when `starts` is set) of a text column with a constant pattern.
Outcome judge_text_match(const Bound& node, bool starts, const BoundsLookup& lookup) {
  if (node.args.size() != 2 || node.ignore_case) return kUnknown;
  auto pattern = constant_side(node.args[1]);
  if (pattern && pattern->is_null) return kNeither;
  if (!pattern || node.args[0].kind != BoundKind::Column) return kUnknown;
  auto col = column_side(node.args[0], lookup);
  if (!col) return kUnknown;
  const ColumnBounds& b = *col->bounds;
  if (all_null(b)) return kNeither;
  const std::string& p = pattern->bytes;
  const auto matches = [&](std::string_view s) {
    return starts ? s.substr(0, p.size()) == p : like_match(s, p);
  };
  Outcome out;
  if (b.values) {
    out = {false, false};
    for (const Scalar& v : *b.values) (matches(v.bytes) ? out.can_true : out.can_false) = true;
  }
  if (!prefix_in_bounds(b, starts ? std::string_view(p) : like_prefix(p))) out.can_true = false;
  if (node.negated) std::swap(out.can_true, out.can_false);
  return out;
}

Outcome judge_is_null(const Bound& node, const BoundsLookup& lookup) {
  if (node.args.size() != 1) return kUnknown;
  const Bound* arg = &node.args[0];
  while (arg->kind == BoundKind::Cast && arg->args.size() == 1) arg = &arg->args[0];
  Outcome out = kUnknown;
  if (arg->kind == BoundKind::Constant) {
    out = {arg->constant.is_null, !arg->constant.is_null};
  } else if (arg->kind == BoundKind::Column && arg->path.empty()) {
    const ColumnBounds* b = lookup ? lookup(arg->column) : nullptr;
    if (b && b->null_count) {
      out.can_true = *b->null_count > 0;
      out.can_false = !b->rows || *b->null_count < *b->rows;
    }
  }
  if (node.negated) std::swap(out.can_true, out.can_false);
  return out;
}

Outcome judge(const Bound& node, const BoundsLookup& lookup) {
  switch (node.kind) {
    case BoundKind::Constant:
      if (node.constant.is_null) return kNeither;
      if (node.type.kind == Kind::Bool) return {node.constant.exact != 0, node.constant.exact == 0};
      return kUnknown;
    case BoundKind::Column: {
      if (node.type.kind != Kind::Bool) return kUnknown;
      Bound truth;
      truth.kind = BoundKind::Constant;
      truth.type = node.type;
      truth.constant.is_null = false;
      truth.constant.exact = 1;
      return judge_compare(Op::Eq, node, truth, lookup);
    }
    case BoundKind::Compare:
      if (node.args.size() != 2) return kUnknown;
      return judge_compare(node.op, node.args[0], node.args[1], lookup);
    case BoundKind::And: {
      Outcome out{true, false};
      for (const Bound& arg : node.args) {
        const Outcome o = judge(arg, lookup);
        out.can_true = out.can_true && o.can_true;
        out.can_false = out.can_false || o.can_false;
      }
      return out;
    }
    case BoundKind::Or: {
      Outcome out{false, true};
      for (const Bound& arg : node.args) {
        const Outcome o = judge(arg, lookup);
        out.can_true = out.can_true || o.can_true;
        out.can_false = out.can_false && o.can_false;
      }
      return out;
    }
    case BoundKind::Not: {
      if (node.args.size() != 1) return kUnknown;
      const Outcome o = judge(node.args[0], lookup);
      return {o.can_false, o.can_true};
    }
    case BoundKind::IsNull:
      return judge_is_null(node, lookup);
    case BoundKind::Like:
      return judge_text_match(node, false, lookup);
    case BoundKind::StartsWith:
      return judge_text_match(node, true, lookup);
    default:
      return kUnknown;
  }
}

void remap(Bound& b, const std::vector<int>& to) {
  if (b.kind == BoundKind::Column)
    b.column = b.column >= 0 && static_cast<size_t>(b.column) < to.size()
                   ? to[static_cast<size_t>(b.column)]
                   : -1;
  for (Bound& arg : b.args) remap(arg, to);
}

}  // namespace

Bound remap_columns(const Bound& condition, const std::vector<int>& to) {
  Bound out = condition;
  remap(out, to);
  return out;
}

bool can_match(const Bound& condition, const BoundsLookup& bounds) {
  if (!judge(condition, bounds).can_true) return false;
  // A condition of one column whose every value is known is decided value by value: judged
  // node by node, NOT (x IN (3, 7)) could be true over {3, 7}, as each side alone can be false.
  const std::vector<int> columns = referenced_columns(condition);
  const ColumnBounds* all = columns.size() == 1 && bounds ? bounds(columns[0]) : nullptr;
  if (!all || !all->values) return true;
  const auto one_row = [&](const ColumnBounds& row) {
    return judge(condition, [&](int column) { return column == columns[0] ? &row : nullptr; })
        .can_true;
  };
  if (!all->null_count || *all->null_count > 0) {
    ColumnBounds null_row;
    null_row.null_count = null_row.rows = 1;
    if (one_row(null_row)) return true;
  }
  for (const Scalar& v : *all->values) {
    ColumnBounds row;
    row.null_count = 0;
    row.rows = 1;
    // NaN lies outside every bound: a NaN value is a row of unknown bounds that may be NaN.
    const bool nan = std::isnan(v.real);
    row.has_min = row.has_max = !nan;
    row.min = row.max = v;
    row.nan_possible = nan;
    if (one_row(row)) return true;
  }
  return false;
}

}  // namespace platform::query
