// Column-at-a-time evaluation of bound conditions (see evaluate.hpp).
#include "platform/columnar/query/evaluate.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "platform/columnar/query/text_functions.hpp"
#include "platform/columnar/query/value_order.hpp"

namespace platform::query {

namespace {

using columnar::Array;
using columnar::TimeUnit;
using columnar::TypeId;

// One evaluated value per row, or a single value for every row (`constant`).
struct Vec {
  ValueType type;
  bool constant = false;
  std::vector<uint8_t> valid;  // one byte per entry; empty when every entry is valid
  // The kind in `type` decides which of the three vectors is read: `real` for Float, `text` for
  // Text and Bytes, `exact` for the other kinds that carry values, booleans included as 0 or 1.
  std::vector<Int128> exact;
  std::vector<double> real;
  std::vector<std::string_view> text;
  std::shared_ptr<std::string> owned;  // the bytes `text` views when a function made them
  columnar::ArrayPtr array;  // the array `text` views when it is not the batch's (a nested field)

  // Lets a loop over rows read constants and columns alike: a constant stores one entry, so each
  // row maps to index 0.
  size_t at(size_t i) const { return constant ? 0 : i; }
  bool ok(size_t i) const { return valid.empty() || valid[at(i)] != 0; }
};

// The product needs 128 bits downstream: a 32-bit day count times 86400000000000 can far exceed a
// 64-bit integer.
constexpr Int128 kNanosPerDay = Int128{86400} * 1000000000;

// Each value vector gets one placeholder entry, so code that reads index 0 before looking at
// validity stays in bounds whatever kind `type` names.
Vec null_vec(ValueType type) {
  Vec v;
  v.type = type;
  v.constant = true;
  v.valid = {0};
  v.exact = {0};
  v.real = {0};
  v.text = {{}};
  return v;
}

// A result vector of `n` entries with the validity of `a` and `b` combined.
Vec result_of(ValueType type, size_t n, const Vec& a, const Vec* b) {
  Vec out;
  out.type = type;
  // One non-constant operand is enough to make the result per row. Only validity is filled here;
  // the caller sizes the value vector that fits the type.
  const bool constant = a.constant && (!b || b->constant);
  out.constant = constant;
  const size_t len = constant ? 1 : n;
  if (!a.valid.empty() || (b && !b->valid.empty())) {
    out.valid.resize(len);
    for (size_t i = 0; i < len; ++i) out.valid[i] = a.ok(i) && (!b || b->ok(i));
  }
  return out;
}

// The number of entries `v` really stores, which is what a loop indexing its vectors directly must
// use instead of `n`.
size_t length_of(const Vec& v, size_t n) { return v.constant ? 1 : n; }

// Widens a 16-bit float: 1 sign bit, 5 exponent bits, 10 mantissa bits. Exponent 0 means no
// implicit leading bit, and 31 means infinity or NaN. Otherwise 0x400 restores the leading bit,
// and 25 is the bias 15 plus the 10 mantissa bits. 0xC000 has sign 1, exponent 16 and mantissa 0:
// 1024 * 2^-9 = 2, negated to -2.
float half_to_float(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float magnitude;
  if (exponent == 0)
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31)
    magnitude = mantissa ? std::nanf("") : HUGE_VALF;
  else
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  return sign ? -magnitude : magnitude;
}

// Widens stored integers of type T to 128 bits. Rows that are NULL are copied too, so their
// entries mean nothing without `valid`. The caller must have sized `exact` to the array's length.
template <typename T>
void load_exact(const Array& a, Vec& v) {
  for (int64_t i = 0; i < a.length; ++i) v.exact[static_cast<size_t>(i)] = a.value<T>(i);
}

// Turns a batch column, or a field nested in it, into a Vec. Text is viewed in place while numbers
// are widened, so columns of different integer widths take the same path afterwards. The checks
// before the copying guard the loops that trust the length and the bound type.
Res<Vec> load_column(const Bound& b, const columnar::RecordBatch& batch) {
  columnar::ArrayPtr held = batch.columns[static_cast<size_t>(b.column)];
  if (!b.path.empty()) {
    auto nested = nested_array(held, b.path);
    if (!nested) return nested.error().with_context("column '" + shown_name(b.name) + "'");
    held = std::move(*nested);
  }
  const Array& a = *held;
  // Later loops index each non-constant Vec by batch row, so a shorter array would be read past
  // its end.
  if (a.length != batch.num_rows)
    return Error::corruption("Column '" + shown_name(b.name) + "' has " + std::to_string(a.length) +
                             " values in a batch of " + std::to_string(batch.num_rows) + " rows");
  const ValueType has = value_type_of(*a.type);
  // A part without the column, or a partition value __HIVE_DEFAULT_PARTITION__: all NULL.
  if (has.kind == Kind::Null) return null_vec(b.type);
  // Kind and scale must agree with what was bound, but width need not: an Int32 array can serve a
  // condition bound to Int64, as both become Int128. A different decimal scale would silently
  // change the meaning of the raw integers.
  if (has.kind != b.type.kind || has.scale != b.type.scale)
    return Error::invalid_argument("Column '" + shown_name(b.name) + "' is " +
                                   shown_name(a.type->to_string()) +
                                   (batch.source ? " in '" + *batch.source + "'" : "") +
                                   ", where the condition was checked against another type");
  Vec v;
  v.type = b.type;
  // A nested array may have been built just for this call and would die with `held`, leaving the
  // text views dangling. The batch's own columns need no extra reference, as the batch outlives
  // the evaluation.
  if (held != batch.columns[static_cast<size_t>(b.column)]) v.array = held;
  const auto n = static_cast<size_t>(a.length);
  // `valid` stays empty when there are no NULLs, which ok() reads as valid everywhere.
  if (a.null_count != 0) {
    v.valid.resize(n);
    for (size_t i = 0; i < n; ++i) v.valid[i] = a.is_valid(static_cast<int64_t>(i));
  }
  const TypeId id = a.type->id;
  switch (has.kind) {
    case Kind::Null:
      return null_vec(b.type);
    case Kind::Other:
      return v;  // only its validity is read
    case Kind::Text:
    case Kind::Bytes:
      v.text.resize(n);
      for (size_t i = 0; i < n; ++i)
        v.text[i] = id == TypeId::FixedSizeBinary
                        ? a.fixed_bytes(static_cast<int64_t>(i), a.type->byte_width)
                        : a.bytes(static_cast<int64_t>(i));
      return v;
    case Kind::Float:
      v.real.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const auto r = static_cast<int64_t>(i);
        // The last branch takes whatever Float type is neither 64 nor 32 bits wide as a 16-bit
        // one.
        v.real[i] = id == TypeId::Float64   ? a.value<double>(r)
                    : id == TypeId::Float32 ? a.value<float>(r)
                                            : half_to_float(a.value<uint16_t>(r));
      }
      return v;
    default:
      break;
  }
  v.exact.resize(n);
  switch (id) {
    case TypeId::Boolean:
      load_exact<uint8_t>(a, v);
      break;
    case TypeId::Int8:
      load_exact<int8_t>(a, v);
      break;
    case TypeId::Int16:
      load_exact<int16_t>(a, v);
      break;
    case TypeId::Int32:
      load_exact<int32_t>(a, v);
      break;
    case TypeId::Int64:
      load_exact<int64_t>(a, v);
      break;
    case TypeId::UInt8:
      load_exact<uint8_t>(a, v);
      break;
    case TypeId::UInt16:
      load_exact<uint16_t>(a, v);
      break;
    case TypeId::UInt32:
      load_exact<uint32_t>(a, v);
      break;
    case TypeId::UInt64:
      load_exact<uint64_t>(a, v);
      break;
    case TypeId::Date32:
      load_exact<int32_t>(a, v);
      break;
    case TypeId::Decimal128:
      load_exact<Int128>(a, v);
      break;
    case TypeId::Time32:
    case TypeId::Time64: {
      // Times and timestamps are brought to one unit on loading, so later comparisons need not
      // know how each column stored them. With a unit worth 1000000 ns, a stored 1500 becomes
      // 1500000000.
      const Int128 scale = unit_nanos(a.type->unit);
      for (size_t i = 0; i < n; ++i) {
        const auto r = static_cast<int64_t>(i);
        v.exact[i] =
            (id == TypeId::Time32 ? Int128{a.value<int32_t>(r)} : Int128{a.value<int64_t>(r)}) *
            scale;
      }
      break;
    }
    case TypeId::Timestamp:
      if (a.type->int96) {
        for (size_t i = 0; i < n; ++i) {
          const std::string_view raw = a.fixed_bytes(static_cast<int64_t>(i), 12);
          uint64_t nanos;
          int32_t julian;
          // The 12 raw bytes hold the time within the day in the first 8 and the day number in the
          // last 4. memcpy is used because a view into packed bytes may not be aligned for either
          // integer.
          std::memcpy(&nanos, raw.data(), 8);
          std::memcpy(&julian, raw.data() + 8, 4);
          // Day 2440588 maps to zero, so day 2440589 with 5 nanoseconds gives 86400000000000 + 5.
          // Earlier days come out negative, which is why the subtraction is done in a signed
          // 128-bit type.
          v.exact[i] = (Int128{julian} - 2440588) * kNanosPerDay + nanos;
        }
      } else {
        const Int128 scale = unit_nanos(a.type->unit);
        for (size_t i = 0; i < n; ++i)
          v.exact[i] = Int128{a.value<int64_t>(static_cast<int64_t>(i))} * scale;
      }
      break;
    default:
      return Error::not_supported("Column '" + shown_name(b.name) + "' of type " +
                                  shown_name(a.type->to_string()) + " cannot be evaluated yet");
  }
  return v;
}

// Copies a literal into the three value vectors at once, leaving the choice to whoever reads it by
// kind.
Vec constant_vec(const Bound& b) {
  if (b.constant.is_null) return null_vec(b.type);
  Vec v;
  v.type = b.type;
  v.constant = true;
  v.exact = {b.constant.exact};
  v.real = {b.constant.real};
  // The bytes live in a heap-held string because a Vec gets moved around: a short std::string
  // stored directly in it could keep its characters inside itself, and moving it would break the
  // view.
  v.owned = std::make_shared<std::string>(b.constant.bytes);
  v.text = {*v.owned};
  return v;
}

// Converts between the kinds the binder asks for. `in` is taken by value so that the last case can
// hand over its integers without copying. Validity comes from result_of and is never changed by a
// cast.
Res<Vec> cast_vec(Vec in, ValueType to, size_t n) {
  const ValueType from = in.type;
  Vec out = result_of(to, n, in, nullptr);
  const size_t len = length_of(in, n);
  if (to.kind == Kind::Float) {
    out.real.resize(len);
    for (size_t i = 0; i < len; ++i) {
      // A decimal is its raw integer divided by a power of ten: 12345 at scale 2 becomes 123.45.
      double d = from.kind == Kind::Float ? in.real[i]
                 : from.scale == 0
                     ? static_cast<double>(in.exact[i])
                     : static_cast<double>(in.exact[i]) / static_cast<double>(pow10(from.scale));
      // Rounds to single precision but keeps storing a double, so a value cast to float32 compares
      // equal to one loaded from a Float32 column.
      if (to.float32) d = static_cast<float>(d);
      out.real[i] = d;
    }
    return out;
  }
  out.exact.resize(len);
  if (to.kind == Kind::Timestamp && from.kind == Kind::Date) {
    // Day 2 becomes 172800000000000, the nanoseconds at the start of that day.
    for (size_t i = 0; i < len; ++i) out.exact[i] = in.exact[i] * kNanosPerDay;
    return out;
  }
  if (to.kind == Kind::Decimal) {
    // Raising the scale multiplies the raw integer: 1.50 is 150 at scale 2 and 15000 at scale 4, a
    // factor of 100. The binder must not ask for a smaller scale here, as the exponent would be
    // negative.
    const Int128 factor = pow10(to.scale - from.scale);
    for (size_t i = 0; i < len; ++i)
      if (__builtin_mul_overflow(in.exact[i], factor, &out.exact[i]))
        return Error::invalid_argument("A decimal value is out of range at scale " +
                                       std::to_string(to.scale));
    return out;
  }
  // The remaining targets keep the integer as it is; only the type attached to it changes.
  out.exact = std::move(in.exact);
  return out;
}

// Turns a three-way result (negative, zero, positive) into the answer for one operator, so that
// compare_vec needs just one ordering per kind.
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
      return false;
  }
}

// The kind of `a` alone picks the vectors read from both sides, so operands must already have been
// cast to the same kind. NULL rows are compared as well; the validity from result_of hides their
// answers.
Vec compare_vec(Op op, const Vec& a, const Vec& b, size_t n) {
  Vec out = result_of({Kind::Bool}, n, a, &b);
  const size_t len = out.constant ? 1 : n;
  out.exact.resize(len);
  const Kind k = a.type.kind;
  if (k == Kind::Float) {
    for (size_t i = 0; i < len; ++i)
      out.exact[i] = holds(op, compare_real(a.real[a.at(i)], b.real[b.at(i)]));
  } else if (k == Kind::Text || k == Kind::Bytes) {
    for (size_t i = 0; i < len; ++i) {
      const int c = a.text[a.at(i)].compare(b.text[b.at(i)]);
      out.exact[i] = holds(op, (c > 0) - (c < 0));
    }
  } else {
    // Scales may differ between the sides, and compare_scaled takes both: 150 at scale 2 and 15 at
    // scale 1 are the same number.
    const int32_t sa = a.type.scale, sb = b.type.scale;
    for (size_t i = 0; i < len; ++i)
      out.exact[i] = holds(op, compare_scaled(a.exact[a.at(i)], sa, b.exact[b.at(i)], sb));
  }
  return out;
}

Res<Vec> arith_vec(Op op, ValueType type, const Vec& a, const Vec& b, size_t n) {
  Vec out = result_of(type, n, a, &b);
  const size_t len = out.constant ? 1 : n;
  // Validity is always materialised here, since a zero divisor can make a row NULL even when
  // neither input holds one.
  if (out.valid.empty()) out.valid.assign(len, 1);
  if (type.kind == Kind::Float) {
    out.real.resize(len);
    for (size_t i = 0; i < len; ++i) {
      const double x = a.real[a.at(i)], y = b.real[b.at(i)];
      double r = 0;
      switch (op) {
        case Op::Add:
          r = x + y;
          break;
        case Op::Sub:
          r = x - y;
          break;
        case Op::Mul:
          r = x * y;
          break;
        case Op::Div:
        case Op::Mod:
          if (y == 0) {
            // The row becomes NULL, and `r` keeps its starting 0 as an unread placeholder.
            out.valid[i] = 0;
            break;
          }
          r = op == Op::Div ? x / y : std::fmod(x, y);
          break;
        default:
          break;
      }
      // The operation runs in double precision and is rounded once at the end for a float32
      // result.
      out.real[i] = type.float32 ? static_cast<float>(r) : r;
    }
    return out;
  }
  out.exact.resize(len);
  for (size_t i = 0; i < len; ++i) {
    // Raw integers are combined without rescaling, so for addition, subtraction and remainder both
    // operands must arrive at the same scale: 1.5 + 0.25 has to come in as 150 + 25 at scale 2.
    const Int128 x = a.exact[a.at(i)], y = b.exact[b.at(i)];
    Int128& r = out.exact[i];
    bool overflow = false;
    switch (op) {
      case Op::Add:
        overflow = __builtin_add_overflow(x, y, &r);
        break;
      case Op::Sub:
        overflow = __builtin_sub_overflow(x, y, &r);
        break;
      case Op::Mul:
        overflow = __builtin_mul_overflow(x, y, &r);
        break;
      case Op::Mod:
        if (y == 0) {
          out.valid[i] = 0;
          break;
        }
        // The smallest Int128 divided by -1 overflows, and its remainder with it. Any remainder by
        // -1 is 0, so the division is skipped.
        r = (y == -1) ? 0 : x % y;
        break;
      default:
        break;
    }
    // Values under a NULL are leftovers from the buffer, so an overflow among them must not fail
    // the whole condition.
    if (overflow && out.ok(i))
      return Error::invalid_argument(
          "An arithmetic result is out of range (beyond 128 bits) in "
          "--where");
  }
  return out;
}

// Appends each folded text to one shared buffer and records where it ends. The views are made only
// afterwards, because the buffer may move as it grows. Folding may change a text's length, so the
// ends cannot be taken from the input.
Vec fold_vec(const Vec& a, bool upper, size_t n) {
  Vec out = result_of({Kind::Text}, n, a, nullptr);
  const size_t len = length_of(a, n);
  std::vector<size_t> ends(len);
  auto owned = std::make_shared<std::string>();
  for (size_t i = 0; i < len; ++i) {
    if (a.ok(i)) fold_case(a.text[i], upper, *owned);
    ends[i] = owned->size();
  }
  out.text.resize(len);
  // Each text starts where the previous one ended: "ab" then "c" give ends 2 and 3, hence bytes 0
  // to 2 and 2 to 3. A NULL row added nothing and gets an empty view.
  for (size_t i = 0, begin = 0; i < len; begin = ends[i], ++i)
    out.text[i] = std::string_view(*owned).substr(begin, ends[i] - begin);
  out.owned = std::move(owned);
  return out;
}

// Runs a yes-or-no test on pairs of texts. The predicate is not called for rows where either side
// is NULL, which saves costly matching; their entry stays 0 and their validity says NULL.
template <typename Predicate>
Vec text_predicate(const Vec& a, const Vec& b, size_t n, Predicate&& predicate) {
  Vec out = result_of({Kind::Bool}, n, a, &b);
  const size_t len = out.constant ? 1 : n;
  out.exact.resize(len);
  for (size_t i = 0; i < len; ++i)
    if (out.ok(i)) out.exact[i] = predicate(a.text[a.at(i)], b.text[b.at(i)]);
  return out;
}

// Declared ahead because eval and eval_logical call each other.
Res<Vec> eval(const Bound& b, const columnar::RecordBatch& batch, size_t n);

// x AND y, or x OR y, in three-valued logic.
Vec combine(bool is_and, const Vec& x, const Vec& y, size_t n) {
  Vec out;
  out.type = {Kind::Bool};
  out.constant = x.constant && y.constant;
  const size_t len = out.constant ? 1 : n;
  out.exact.resize(len);
  if (!x.valid.empty() || !y.valid.empty()) out.valid.resize(len);
  for (size_t i = 0; i < len; ++i) {
    const bool xv = x.ok(i), yv = y.ok(i);
    const bool xt = xv && x.exact[x.at(i)] != 0, yt = yv && y.exact[y.at(i)] != 0;
    // FALSE decides AND and TRUE decides OR, whatever the other side is, NULL included.
    const bool decided = is_and ? (xv && !xt) || (yv && !yt) : xt || yt;
    // TRUE AND NULL is neither decided nor valid on both sides, so it is NULL; FALSE AND NULL is
    // decided, so it is a valid FALSE. For OR a decided row is TRUE by definition, so `decided` is
    // the value itself.
    out.exact[i] = is_and ? (!decided && xt && yt) : decided;
    if (!out.valid.empty()) out.valid[i] = decided || (xv && yv);
  }
  return out;
}

// Folds the arguments from left to right into one accumulated Vec. There is no short circuit: each
// argument is evaluated for the whole batch, so an error in a later one fails the condition even
// where earlier ones had settled the rows. At least one argument is required.
Res<Vec> eval_logical(const Bound& b, const columnar::RecordBatch& batch, size_t n) {
  auto x = eval(b.args[0], batch, n);
  if (!x) return x;
  if (b.kind == BoundKind::Not) {
    for (Int128& v : x->exact) v = v == 0;  // a NULL stays NULL: its validity is kept
    x->type = {Kind::Bool};
    return x;
  }
  Vec acc = std::move(*x);
  for (size_t k = 1; k < b.args.size(); ++k) {
    auto y = eval(b.args[k], batch, n);
    if (!y) return y;
    acc = combine(b.kind == BoundKind::And, acc, *y, n);
  }
  return acc;
}

// Walks the bound tree depth first, each node consuming the Vecs of its arguments. Leaves, casts,
// logic, null tests and negation return from the first switch; what is left takes one or two
// arguments and is handled below it. The first error met ends the walk.
Res<Vec> eval(const Bound& b, const columnar::RecordBatch& batch, size_t n) {
  switch (b.kind) {
    case BoundKind::Column:
      return load_column(b, batch);
    case BoundKind::Constant:
      return constant_vec(b);
    case BoundKind::Cast: {
      auto x = eval(b.args[0], batch, n);
      if (!x) return x;
      return cast_vec(std::move(*x), b.type, n);
    }
    case BoundKind::And:
    case BoundKind::Or:
    case BoundKind::Not:
      return eval_logical(b, batch, n);
    case BoundKind::IsNull: {
      // A top-level column is tested directly on its array, as load_column would reject one stored
      // with another type. Nested fields and arrays of the wrong length still go through eval,
      // which resolves or reports them.
      if (b.args[0].kind == BoundKind::Column && b.args[0].path.empty() &&
          batch.columns[static_cast<size_t>(b.args[0].column)]->length == batch.num_rows) {
        // Only the validity counts, whatever type this part stores the column as.
        const Array& a = *batch.columns[static_cast<size_t>(b.args[0].column)];
        Vec out;
        out.type = {Kind::Bool};
        out.exact.resize(n);
        // A column of Null type counts as NULL in each row by its type alone, without consulting
        // its validity.
        const bool all_null = a.type->id == TypeId::Null;
        for (size_t i = 0; i < n; ++i)
          out.exact[i] = (all_null || a.is_null(static_cast<int64_t>(i))) != b.negated;
        return out;
      }
      auto x = eval(b.args[0], batch, n);
      if (!x) return x;
      Vec out;
      out.type = {Kind::Bool};
      out.constant = x->constant;
      const size_t len = length_of(*x, n);
      out.exact.resize(len);
      // For IS NULL `negated` is false, so a row that is not ok gives true; for IS NOT NULL the
      // same test gives true for a valid row. The result has no validity of its own, since a null
      // test never yields NULL.
      for (size_t i = 0; i < len; ++i) out.exact[i] = x->ok(i) == b.negated;
      return out;
    }
    case BoundKind::Negate: {
      auto x = eval(b.args[0], batch, n);
      if (!x) return x;
      // Both loops can run unconditionally: the one for the representation not in use finds an
      // empty vector or an unread placeholder.
      for (double& v : x->real) v = -v;
      for (Int128& v : x->exact) v = -v;
      return x;
    }
    default:
      break;
  }
  auto x = eval(b.args[0], batch, n);
  if (!x) return x;
  if (b.args.size() == 1) {
    // An argument of Null kind makes the result NULL for the whole batch, decided before its text
    // is touched.
    if (x->type.kind == Kind::Null) return null_vec(b.type);
    if (b.kind == BoundKind::Length) {
      Vec out = result_of({Kind::Int}, n, *x, nullptr);
      const size_t len = length_of(*x, n);
      out.exact.resize(len);
      for (size_t i = 0; i < len; ++i) out.exact[i] = static_cast<Int128>(utf8_length(x->text[i]));
      return out;
    }
    return fold_vec(*x, b.kind == BoundKind::Upper, n);
  }
  auto y = eval(b.args[1], batch, n);
  if (!y) return y;
  // One untyped NULL operand makes each of the operations below NULL, so they need to handle only
  // typed operands.
  if (x->type.kind == Kind::Null || y->type.kind == Kind::Null) return null_vec(b.type);
  switch (b.kind) {
    case BoundKind::Compare:
      return compare_vec(b.op, *x, *y, n);
    case BoundKind::Arith:
      return arith_vec(b.op, b.type, *x, *y, n);
    case BoundKind::StartsWith:
      return text_predicate(*x, *y, n, [](std::string_view s, std::string_view p) {
        // substr stops at the end of `s`, so a text shorter than the prefix compares unequal: "ab"
        // does not start with "abc".
        return s.substr(0, p.size()) == p;
      });
    case BoundKind::Contains:
      return text_predicate(*x, *y, n, [](std::string_view s, std::string_view p) {
        return s.find(p) != std::string_view::npos;
      });
    case BoundKind::RegexpMatches: {
      // The pattern was compiled once at binding and is shared by all rows. The second argument
      // contributes only its validity, so a NULL pattern still gives NULL.
      const regex::Regex& re = *b.regex;
      return text_predicate(*x, *y, n,
                            [&](std::string_view s, std::string_view) { return re.is_match(s); });
    }
    case BoundKind::Like: {
      // Without regard to case, both sides are folded to lower case before matching; a constant
      // pattern is folded only once. Otherwise the operands are moved, as nothing below uses them
      // again.
      Vec text = b.ignore_case ? fold_vec(*x, false, n) : std::move(*x);
      Vec pattern = b.ignore_case ? fold_vec(*y, false, n) : std::move(*y);
      const bool negated = b.negated;
      return text_predicate(text, pattern, n, [negated](std::string_view s, std::string_view p) {
        // Negation happens inside the predicate, so it reaches only valid rows and a NULL text
        // stays NULL under NOT LIKE as well.
        return like_match(s, p) != negated;
      });
    }
    default:
      break;
  }
  return Error::invalid_argument("Unknown expression");
}

}  // namespace

Res<std::vector<int64_t>> select_rows(const Bound& bound, const columnar::RecordBatch& batch) {
  const auto n = static_cast<size_t>(batch.num_rows);
  auto v = eval(bound, batch, n);
  if (!v) return v.error();
  std::vector<int64_t> rows;
  if (v->type.kind == Kind::Null) return rows;
  // A condition that does not depend on the row is judged once and selects either the whole batch
  // or nothing.
  if (v->constant) {
    if (v->ok(0) && v->exact[0] != 0)
      for (size_t i = 0; i < n; ++i) rows.push_back(static_cast<int64_t>(i));
    return rows;
  }
  // Both tests matter: a NULL row may carry a nonzero leftover value. Walking upward keeps the row
  // numbers ascending.
  for (size_t i = 0; i < n; ++i)
    if (v->ok(i) && v->exact[i] != 0) rows.push_back(static_cast<int64_t>(i));
  return rows;
}

Res<columnar::ArrayPtr> nested_array(const columnar::ArrayPtr& top,
                                     const std::vector<std::string>& path) {
  columnar::ArrayPtr at = top;
  std::vector<uint8_t> above;  // validity of the structs passed, when one of them holds a NULL
  // Descends one struct level per name while gathering the NULLs of the structs passed. `at`
  // always has the length of `top`, because each child is checked against its parent before the
  // step down.
  for (const std::string& name : path) {
    if (!at) return Error::corruption("a struct array is missing");
    if (at->type->id == TypeId::Null) return at;  // a part without the struct: all NULL
    if (at->type->id != TypeId::Struct || at->children.size() != at->type->children.size())
      return Error::invalid_argument("is " + shown_name(at->type->to_string()) +
                                     " here, not a struct with a field '" + shown_name(name) + "'");
    if (at->null_count != 0) {
      // The first struct with NULLs supplies the bitmap and later ones are ANDed into it, so a bit
      // survives only when each struct passed is valid in that row.
      if (above.empty()) {
        above = at->validity;
      } else {
        for (size_t i = 0; i < above.size() && i < at->validity.size(); ++i)
          above[i] &= at->validity[i];
      }
    }
    columnar::ArrayPtr next;
    for (size_t k = 0; k < at->children.size(); ++k)
      if (at->type->children[k].name == name) next = at->children[k];
    if (!next) {
      // This part's struct has no such field: NULL in every row.
      auto nulls = std::make_shared<Array>();
      nulls->type = std::make_shared<columnar::DataType>();
      nulls->length = at->length;
      nulls->null_count = at->length;
      // One bit per row, rounded up to whole bytes: 10 rows take 2 bytes, all zero for NULL.
      nulls->validity.assign(static_cast<size_t>((at->length + 7) / 8), 0);
      return columnar::ArrayPtr(std::move(nulls));
    }
    // Children are matched to their struct by position, so a different length would pair values
    // with the wrong rows.
    if (next->length != at->length)
      return Error::corruption("field '" + shown_name(name) + "' holds " +
                               std::to_string(next->length) + " values for a struct of " +
                               std::to_string(at->length));
    at = std::move(next);
  }
  // No struct on the way held a NULL, so the child's own validity is already right and no copy is
  // made.
  if (above.empty()) return at;
  // The child still belongs to the batch's struct, so the merged validity goes into a copy of the
  // array.
  auto out = std::make_shared<Array>(*at);
  const auto n = static_cast<size_t>(out->length);
  // An empty bitmap stands for no NULLs. It is filled with ones first so that there are bits to
  // clear below.
  if (out->validity.empty()) out->validity.assign((n + 7) / 8, 0xFF);
  int64_t nulls = 0;
  for (size_t i = 0; i < n; ++i) {
    // Bits are numbered from the lowest in each byte: row 10 is in byte 1 under mask 4.
    const uint8_t bit = static_cast<uint8_t>(1u << (i & 7));
    if (i / 8 >= above.size() || !(above[i / 8] & bit)) out->validity[i / 8] &= static_cast<uint8_t>(~bit);
    // Recounted after the merge, since a row may be NULL in both the struct and the child and the
    // two counts cannot simply be added.
    nulls += (out->validity[i / 8] & bit) == 0;
  }
  out->null_count = nulls;
  return columnar::ArrayPtr(std::move(out));
}

}  // namespace platform::query
