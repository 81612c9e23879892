// can_match over conditions as a user types them, bound to a schema of every common type, each
// judged against what is known of one column: for every "no row can match" answer, a case with
// the value at the edge of the bounds that must still say "may match".
#include "platform/columnar/query/prune.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/query/expression.hpp"

namespace platform::query {
namespace {

using columnar::make_decimal;
using columnar::make_time;
using columnar::make_timestamp;
using columnar::make_type;
using columnar::TimeUnit;
using columnar::TypeId;

// Days since 1970-01-01, the unit of Date32 bounds. Timestamp bounds multiply it by kNanosPerDay.
constexpr int64_t kJan1 = 19723;  // 2024-01-01
// Timestamp bounds are given in nanoseconds although the columns ts and tz are declared in
// microseconds; the bounds of the time column t are in nanoseconds too.
constexpr Int128 kNanosPerDay = Int128{86400} * 1000000000;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The order of the fields does not matter to the cases, since judge finds a column by its name. A
// name used in a case must exist here.
columnar::Schema schema() {
  columnar::Schema s;
  s.fields = {
      {"i", make_type(TypeId::Int64)},
      {"u", make_type(TypeId::UInt64)},
      {"d", make_decimal(10, 2)},
      {"f", make_type(TypeId::Float64)},
      {"g", make_type(TypeId::Float32)},
      {"s", make_type(TypeId::Utf8)},
      {"day", make_type(TypeId::Date32)},
      {"ts", make_timestamp(TimeUnit::Micro, std::nullopt)},
      {"tz", make_timestamp(TimeUnit::Micro, "UTC")},
      {"flag", make_type(TypeId::Boolean)},
      {"t", make_time(TypeId::Time64, TimeUnit::Micro)},
      {"st", columnar::make_struct({{"x", make_type(TypeId::Int64)}})},
  };
  return s;
}

// Exact scalars carry every bound here that is neither floating point nor text: integers, unscaled
// decimals, days, nanoseconds, and 0 or 1 for booleans. Int128 holds them all, including the
// largest UInt64, without wrapping.
Scalar exact(Int128 v) { return exact_scalar(v); }
// FLOAT and DOUBLE bounds both travel as double. 0.1f widens to about 0.1000000015, which is why g
// = 0.1e0 finds no match in a range of just 0.1f, while g = 0.1, rounded to FLOAT first, does.
Scalar real(double v) { return real_scalar(v); }
Scalar text(const std::string& v) { return bytes_scalar(v); }

// Ten rows without NULLs whose values lie in [lo, hi].
ColumnBounds between(Scalar lo, Scalar hi) {
  ColumnBounds b;
  b.has_min = b.has_max = true;
  b.min = std::move(lo);
  b.max = std::move(hi);
  b.null_count = 0;
  // The null helpers below rely on this count: 10 nulls mean no value is left, and 9 leave one.
  b.rows = 10;
  return b;
}
ColumnBounds ints(Int128 lo, Int128 hi) { return between(exact(lo), exact(hi)); }
ColumnBounds reals(double lo, double hi, bool nan_possible) {
  ColumnBounds b = between(real(lo), real(hi));
  // NaN is kept out of lo and hi and reported by this flag instead, so a range of -1.5 to 2.5 can
  // still stand for a column that holds NaN.
  b.nan_possible = nan_possible;
  return b;
}
ColumnBounds texts(std::string lo, std::string hi) {
  return between(text(std::move(lo)), text(std::move(hi)));
}
ColumnBounds with_nulls(ColumnBounds b, int64_t nulls) {
  b.null_count = nulls;
  return b;
}
// Leaves has_min and has_max unset, as there is no value to bound. Comparisons must be ruled out
// by null_count equal to rows.
ColumnBounds all_null() {
  ColumnBounds b;
  b.null_count = 10;
  b.rows = 10;
  return b;
}
ColumnBounds unknown_nulls(ColumnBounds b) {
  // An absent count is not a count of 0: with 0, i IS NULL is impossible, while without a count it
  // must stay possible.
  b.null_count.reset();
  return b;
}
ColumnBounds min_only(Int128 lo) {
  ColumnBounds b = ints(lo, lo);
  // The max field still holds lo. For i > 5 over min_only(1), code that read the max without
  // asking has_max would see 1 and wrongly rule the condition out.
  b.has_max = false;
  return b;
}

// Each case knows the bounds of one column only, so a condition on another column must come out as
// may match.
struct Case {
  std::string where;
  std::string column;  // the one column whose bounds are known
  ColumnBounds bounds;
  bool may_match;
};

// Parses the condition, binds it to the full schema and gives can_match the bounds of the named
// column. A failed parse or bind is recorded by EXPECT_TRUE, which does not return, so the early
// exits prevent a dereference of the missing result.
bool judge(const Case& c) {
  const columnar::Schema s = schema();
  auto e = parse_expression(c.where);
  EXPECT_TRUE(e) << c.where;
  if (!e) return true;
  auto bound = bind(*e, s);
  EXPECT_TRUE(bound) << c.where << ": " << bound.error().message();
  if (!bound) return true;
  int known = -1;
  for (size_t f = 0; f < s.fields.size(); ++f)
    if (s.fields[f].name == c.column) known = static_cast<int>(f);
  // Guards against a misspelt column name. With known left at -1 the lookup would return nullptr
  // for every field, and the cases that expect true would pass without testing anything.
  EXPECT_GE(known, 0) << c.column;
  // The pointer refers into the case itself, which outlives the call; nullptr stands for a column
  // of which nothing is known.
  return can_match(*bound, [&](int column) { return column == known ? &c.bounds : nullptr; });
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(judge(c), c.may_match) << c.where;
}

// Bounds looked up for a struct column are the struct's, never its fields'.
TEST(CanMatch, AFieldOfAStructIsNotJudgedByTheStructsBounds) {
  // If st.x were looked up as its parent column, the range 1 to 10 would exclude 50. The field has
  // no bounds of its own here, so all three answers stay at may match.
  check({
      {"st.x = 50", "st", ints(1, 10), true},
      {"st.x IS NULL", "st", ints(1, 10), true},
      {"st.x IS NOT NULL", "st", all_null(), true},
  });
}

TEST(CanMatch, ComparisonsAgainstExactBounds) {
  // Most conditions come in pairs one step apart around an edge. i <> 5 can be excluded only when
  // min and max are both 5. Literals finer than the column's scale must keep their digits: with a
  // min of 1.00, d < 1.001 may match, but rounding the literal to 1.00 would lose that row.
  // Arithmetic such as i + 1 is not followed back to the column, so it stays possible even where
  // the bounds would exclude it.
  check({
      {"i = 5", "i", ints(1, 10), true},
      {"i = 1", "i", ints(1, 10), true},
      {"i = 10", "i", ints(1, 10), true},
      {"i = 0", "i", ints(1, 10), false},
      {"i = 11", "i", ints(1, 10), false},
      {"i < 1", "i", ints(1, 10), false},
      {"i < 2", "i", ints(1, 10), true},
      {"i <= 0", "i", ints(1, 10), false},
      {"i <= 1", "i", ints(1, 10), true},
      {"i > 10", "i", ints(1, 10), false},
      {"i > 9", "i", ints(1, 10), true},
      {"i >= 11", "i", ints(1, 10), false},
      {"i >= 10", "i", ints(1, 10), true},
      {"5 > i", "i", ints(5, 10), false},  // the constant on the left
      {"6 > i", "i", ints(5, 10), true},
      {"11 = i", "i", ints(1, 10), false},
      {"i <> 5", "i", ints(5, 5), false},
      {"i <> 5", "i", ints(5, 6), true},
      {"i <> 5", "i", ints(4, 5), true},
      {"i <> 5", "i", with_nulls(ints(5, 5), 3), false},  // NULL <> 5 is not true
      {"i > 5", "i", min_only(1), true},                  // no max: anything above
      {"i < 1", "i", min_only(1), false},
      // An integer against decimals compares by value, without a cast.
      {"i > 10.5", "i", ints(1, 10), false},
      {"i >= 10.0", "i", ints(1, 10), true},
      {"i < 1.01", "i", ints(1, 10), true},
      {"i < 0.99", "i", ints(1, 10), false},
      {"u = 18446744073709551615", "u", ints(0, ~uint64_t{0}), true},
      {"u > 18446744073709551614", "u", ints(0, ~uint64_t{0}), true},
      {"u > 18446744073709551615", "u", ints(0, ~uint64_t{0}), false},
      {"u < 0", "u", ints(0, ~uint64_t{0}), false},
      // DECIMAL(10, 2): 1.00 .. 123.45 unscaled.
      {"d = 123.45", "d", ints(100, 12345), true},
      {"d = 123.46", "d", ints(100, 12345), false},
      {"d > 123.45", "d", ints(100, 12345), false},
      {"d >= 123.45", "d", ints(100, 12345), true},
      {"d < 1", "d", ints(100, 12345), false},
      {"d <= 1", "d", ints(100, 12345), true},
      {"d < 0.999", "d", ints(100, 12345), false},
      {"d < 1.001", "d", ints(100, 12345), true},
      {"d = '1.00'", "d", ints(100, 12345), true},
      {"flag", "flag", ints(0, 0), false},
      {"flag", "flag", ints(0, 1), true},
      {"NOT flag", "flag", ints(1, 1), false},
      {"NOT flag", "flag", ints(0, 1), true},
      {"flag = false", "flag", ints(1, 1), false},
      {"flag = true", "flag", ints(1, 1), true},
      {"t < '02:00:00'", "t", ints(Int128{7200} * 1000000000, Int128{10800} * 1000000000), false},
      {"t <= '02:00:00'", "t", ints(Int128{7200} * 1000000000, Int128{10800} * 1000000000), true},
      // Not understood: may match.
      {"i + 1 = 100", "i", ints(1, 10), true},
      {"length(s) = 100", "s", texts("a", "b"), true},
      {"i = 100", "d", ints(1, 10), true},  // nothing known of i
  });
}

TEST(CanMatch, CastsThatKeepOrder) {
  // A cast that keeps order lets the bounds be compared after it. Day 19723 becomes midnight, one
  // second before the literal, so day < holds and day > does not. Zoned literals are brought to
  // UTC first: 01:00+01 is midnight of 2024-01-01 and equals the bound, while 01:00+02 is 23:00 of
  // the day before and falls below it.
  check({
      // A float literal turns the comparison into DOUBLE, the integer column cast to it.
      {"i = 5e0", "i", ints(1, 4), false},
      {"i = 5e0", "i", ints(1, 5), true},
      {"i > 4.5e0", "i", ints(1, 4), false},
      {"i > 3.5e0", "i", ints(1, 4), true},
      {"d > 123.5e0", "d", ints(100, 12345), false},
      {"d > 123.4e0", "d", ints(100, 12345), true},
      // The literal is rounded to FLOAT as the column's values are: 0.1 is not below 0.1f.
      {"g = 0.1", "g", reals(0.1f, 0.1f, false), true},
      {"g = 0.1", "g", reals(0.2f, 0.3f, false), false},
      {"g = 0.1e0", "g", reals(0.1f, 0.1f, false), false},  // DOUBLE 0.1 is no FLOAT value
      // A date against a timestamp: the date's midnight.
      {"day < TIMESTAMP '2024-01-01 00:00:01'", "day", ints(kJan1, kJan1), true},
      {"day > TIMESTAMP '2024-01-01 00:00:01'", "day", ints(kJan1, kJan1), false},
      {"day >= TIMESTAMP '2024-01-01 00:00:00'", "day", ints(kJan1, kJan1), true},
      {"day = '2023-12-31'", "day", ints(kJan1, kJan1 + 10), false},
      {"day = '2024-01-11'", "day", ints(kJan1, kJan1 + 10), true},
      {"ts > DATE '2024-01-02'", "ts", ints(kJan1 * kNanosPerDay, (kJan1 + 1) * kNanosPerDay),
       false},
      {"ts >= DATE '2024-01-02'", "ts", ints(kJan1 * kNanosPerDay, (kJan1 + 1) * kNanosPerDay),
       true},
      // Zoned timestamps compare as instants.
      {"tz = TIMESTAMPTZ '2024-01-01 01:00:00+01'", "tz",
       ints(kJan1 * kNanosPerDay, kJan1 * kNanosPerDay), true},
      {"tz = TIMESTAMPTZ '2024-01-01 01:00:00+02'", "tz",
       ints(kJan1 * kNanosPerDay, kJan1 * kNanosPerDay), false},
  });
}

TEST(CanMatch, FloatsWithNaN) {
  // Possible NaN acts as one more value above the max, equal to itself. It makes f > 2.5 and f <>
  // 2.5 possible where the numbers alone exclude them, but helps neither f = 3 nor f < -1.5.
  // Nothing lies above NaN, so f > 'NaN' is excluded. NOT (f <= 2.5) must keep the NaN rows, just
  // as f > 2.5 does.
  check({
      {"f > 2.5", "f", reals(-1.5, 2.5, false), false},
      {"f > 2.5", "f", reals(-1.5, 2.5, true), true},  // NaN is above every number
      {"f >= 2.5", "f", reals(-1.5, 2.5, false), true},
      {"f >= 3", "f", reals(-1.5, 2.5, true), true},
      {"f < -1.5", "f", reals(-1.5, 2.5, true), false},
      {"f <= -1.5", "f", reals(-1.5, 2.5, false), true},
      {"f = 3", "f", reals(-1.5, 2.5, true), false},
      {"f = 2.5", "f", reals(-1.5, 2.5, false), true},
      {"f = 'NaN'", "f", reals(-1.5, 2.5, false), false},
      {"f = 'NaN'", "f", reals(-1.5, 2.5, true), true},
      {"f > 'NaN'", "f", reals(-1.5, 2.5, true), false},
      {"f <> 2.5", "f", reals(2.5, 2.5, false), false},
      {"f <> 2.5", "f", reals(2.5, 2.5, true), true},
      {"f <> 0", "f", reals(-0.0, 0.0, false), false},  // -0.0 equals 0
      {"NOT (f <= 2.5)", "f", reals(-1.5, 2.5, false), false},
      {"NOT (f <= 2.5)", "f", reals(-1.5, 2.5, true), true},
  });
}

TEST(CanMatch, NullsAndLogic) {
  // Only true selects a row, so NOT needs to know whether its operand can be false, not whether it
  // can fail to be true; over NULLs it can be neither. AND is excluded when one side is, OR when
  // both are. Sides are judged apart: i NOT IN (4, 5) over 4 to 5 stays possible, since 5 passes
  // the first test and 4 the second. NOT (i > 3 AND i < 8) means i <= 3 or i >= 8, which 4 to 7
  // excludes and 3 to 7 does not.
  check({
      {"i IS NULL", "i", ints(1, 10), false},
      {"i IS NULL", "i", with_nulls(ints(1, 10), 1), true},
      {"i IS NULL", "i", unknown_nulls(ints(1, 10)), true},
      {"i IS NOT NULL", "i", all_null(), false},
      {"i IS NOT NULL", "i", with_nulls(ints(1, 10), 9), true},
      {"NOT (i IS NULL)", "i", all_null(), false},
      {"i IS NULL", "i", all_null(), true},
      // A place of NULLs makes no comparison true, nor false.
      {"i = 5", "i", all_null(), false},
      {"i <> 5", "i", all_null(), false},
      {"NOT (i = 5)", "i", all_null(), false},
      {"i < 5 OR i IS NULL", "i", all_null(), true},
      // A NULL constant: never true, whatever NOT says.
      {"i = NULL", "i", ints(1, 10), false},
      {"NOT (i = NULL)", "i", ints(1, 10), false},
      {"i > 5 AND NULL", "i", ints(1, 10), false},
      {"i > 5 OR NULL", "i", ints(1, 10), true},
      {"i = 12 AND i > 0", "i", ints(1, 10), false},
      {"i = 5 AND i > 0", "i", ints(1, 10), true},
      {"i = 12 OR i = 13", "i", ints(1, 10), false},
      {"i = 12 OR i = 10", "i", ints(1, 10), true},
      {"i = 12 OR i + 1 = 13", "i", ints(1, 10), true},
      {"i IN (20, 30)", "i", ints(1, 10), false},
      {"i IN (20, 10)", "i", ints(1, 10), true},
      {"i IN (20, NULL)", "i", ints(1, 10), false},
      {"i BETWEEN 11 AND 20", "i", ints(1, 10), false},
      {"i BETWEEN 10 AND 20", "i", ints(1, 10), true},
      {"i NOT BETWEEN 1 AND 10", "i", ints(1, 10), false},
      {"i NOT BETWEEN 2 AND 10", "i", ints(1, 10), true},
      // NOT of a comparison is its complement among the non-NULL values only.
      {"NOT (i = 5)", "i", ints(5, 5), false},
      {"NOT (i = 5)", "i", with_nulls(ints(5, 5), 3), false},
      {"NOT (i = 5)", "i", ints(5, 6), true},
      {"NOT (i <> 5)", "i", ints(1, 4), false},
      {"NOT (i <> 5)", "i", ints(1, 5), true},
      {"i NOT IN (5)", "i", ints(5, 5), false},
      {"i NOT IN (4, 5)", "i", ints(4, 5), true},
      {"NOT (i > 3 AND i < 8)", "i", ints(4, 7), false},
      {"NOT (i > 3 AND i < 8)", "i", ints(3, 7), true},
      {"NOT (i > 3 OR i < 0)", "i", ints(4, 7), false},
      {"NOT NOT (i = 12)", "i", ints(1, 10), false},
      {"NOT (i + 1 = 3)", "i", ints(1, 10), true},
  });
}

TEST(CanMatch, TextByBytesAndPrefixes) {
  // A pattern is judged by the literal text before its first wildcard. 'melz%' needs a value from
  // "melz" up, above the max "melon"; 'apa%' needs one below "apb", under the min "apple". 'ap_le'
  // is reduced to "ap", which fits. '%Z' has no prefix and ILIKE ignores case, so neither is
  // excluded. A max of just "n" satisfies 'n%', because the prefix itself matches.
  check({
      {"s = 'zebra'", "s", texts("apple", "melon"), false},
      {"s = 'melon'", "s", texts("apple", "melon"), true},
      {"s < 'apple'", "s", texts("apple", "melon"), false},
      {"s <= 'apple'", "s", texts("apple", "melon"), true},
      {"s > 'melon'", "s", texts("apple", "melon"), false},
      {"s > 'meln'", "s", texts("apple", "melon"), true},
      // Bytes compare unsigned: é (0xC3 0xA9) is above every ASCII letter.
      {"s = 'é'", "s", texts("a", "\xff"), true},
      {"s = 'é'", "s", texts("a", "z"), false},
      {"s > 'z'", "s", texts("a", "é"), true},
      // A truncated min or max is still on the safe side.
      {"s = 'abzzz'", "s", texts("ab", "ac"), true},
      {"s LIKE 'b%'", "s", texts("apple", "melon"), true},
      {"s LIKE 'n%'", "s", texts("apple", "melon"), false},
      {"s LIKE 'mel%'", "s", texts("apple", "melon"), true},
      {"s LIKE 'melz%'", "s", texts("apple", "melon"), false},
      {"s LIKE 'app%'", "s", texts("apple", "melon"), true},
      {"s LIKE 'apa%'", "s", texts("apple", "melon"), false},
      {"s LIKE 'ap_le'", "s", texts("apple", "melon"), true},
      {"s LIKE 'Z%'", "s", texts("apple", "melon"), false},
      {"s LIKE '%Z'", "s", texts("apple", "melon"), true},
      {"s LIKE 'n%'", "s", texts("apple", "n"), true},
      {"s ILIKE 'Z%'", "s", texts("apple", "melon"), true},
      {"s NOT LIKE 'a%'", "s", texts("apple", "apricot"), true},
      {"s LIKE NULL", "s", texts("apple", "melon"), false},
      {"starts_with(s, 'zz')", "s", texts("apple", "melon"), false},
      {"starts_with(s, 'me')", "s", texts("apple", "melon"), true},
      {"starts_with(s, 'melon')", "s", texts("apple", "melon"), true},
      {"starts_with(s, '')", "s", texts("apple", "melon"), true},
      {"starts_with(s, 'a')", "s", all_null(), false},
  });
}

TEST(CanMatch, DictionaryValuesAndMembership) {
  // The cases keep pointers to these vectors, not copies, so they must be declared before the
  // check call and outlive it.
  const std::vector<Scalar> three_seven = {exact(3), exact(7)};
  const std::vector<Scalar> words = {text("apple"), text("apricot")};
  const std::vector<Scalar> with_nan = {real(1.0), real(kNaN)};
  // Takes the vector by reference because its address is stored; a temporary passed here would be
  // gone before can_match reads the values.
  const auto values = [](ColumnBounds b, const std::vector<Scalar>& v) {
    b.values = &v;
    return b;
  };
  // A membership test that knows only the value 7 (unscaled 700 for d).
  const auto member = [](ColumnBounds b, Int128 only) {
    // Captures the number by value, since the stored function is called long after member has
    // returned. Its no is final and rules the value out.
    b.may_contain = [only](const Scalar& s) { return !s.is_null && s.exact == only; };
    return b;
  };
  // With a value list, the whole condition is tried on one value at a time. For i > 3 AND i < 7
  // over 3 and 7, the range leaves each side possible, but 3 fails the first and 7 the second.
  // NULLs are not in the list and count separately, so i IS NULL OR i = 5 depends on null_count.
  // For the membership test, the literal in d = 7 must first become 700; asking for 7 would get a
  // no and lose matching rows.
  check({
      {"i = 5", "i", values(ints(3, 7), three_seven), false},
      {"i = 7", "i", values(ints(3, 7), three_seven), true},
      {"i IN (4, 5, 6)", "i", values(ints(3, 7), three_seven), false},
      {"NOT (i IN (3, 7))", "i", values(ints(3, 7), three_seven), false},
      {"NOT (i IN (3, 6))", "i", values(ints(3, 7), three_seven), true},
      {"i > 6", "i", values(ints(3, 7), three_seven), true},
      {"i > 3 AND i < 7", "i", values(ints(3, 7), three_seven), false},  // value by value
      {"i > 3 AND i <= 7", "i", values(ints(3, 7), three_seven), true},
      {"i IS NULL OR i = 5", "i", values(with_nulls(ints(3, 7), 2), three_seven), true},
      {"i IS NULL OR i = 5", "i", values(ints(3, 7), three_seven), false},
      {"i = 5e0", "i", values(ints(3, 7), three_seven), false},  // through the cast
      {"i = 7e0", "i", values(ints(3, 7), three_seven), true},
      {"s NOT LIKE 'ap%'", "s", values(texts("apple", "apricot"), words), false},
      {"s LIKE 'apr%'", "s", values(texts("apple", "apricot"), words), true},
      {"s LIKE '%le'", "s", values(texts("apple", "apricot"), words), true},
      {"s LIKE '%x%'", "s", values(texts("apple", "apricot"), words), false},
      {"f = 'NaN'", "f", values(reals(1.0, 1.0, true), with_nan), true},
      {"f > 1", "f", values(reals(1.0, 1.0, true), with_nan), true},
      {"i = 5", "i", member(ints(1, 10), 7), false},
      {"i = 7", "i", member(ints(1, 10), 7), true},
      {"i IN (5, 7)", "i", member(ints(1, 10), 7), true},
      {"i IN (5, 6)", "i", member(ints(1, 10), 7), false},
      {"i > 5", "i", member(ints(1, 10), 7), true},  // only equality asks the filter
      {"i <> 7", "i", member(ints(1, 10), 7), true},
      {"d = 7", "d", member(ints(100, 12345), 700), true},  // asked in the column's scale
      {"d = 7.00", "d", member(ints(100, 12345), 700), true},
      {"d = 8", "d", member(ints(100, 12345), 700), false},
  });
}

}  // namespace
}  // namespace platform::query
