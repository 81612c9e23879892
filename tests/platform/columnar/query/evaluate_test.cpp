// Binding and evaluating conditions over one small hand-built batch of every common type: the
// rows each condition selects (NULLs, NaN, decimals, dates, timestamps with zones, LIKE), the
// errors binding gives, and a RowFilter's chosen rows and columns.
#include "platform/columnar/query/evaluate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/query/expression.hpp"
#include "platform/columnar/query/row_filter.hpp"
#include "platform/columnar/query/text_functions.hpp"
#include "tests/main/arrays.hpp"

namespace platform::query {
namespace {

using columnar::make_decimal;
using columnar::make_list;
using columnar::make_struct;
using columnar::make_time;
using columnar::make_timestamp;
using columnar::make_type;
using columnar::RecordBatch;
using columnar::TimeUnit;
using columnar::TypeId;
using namespace gridpeek::testing;

// Seconds in a day. The timestamps below are built from it, multiplied by 1,000,000 for
// microseconds and by 1,000 for milliseconds.
constexpr int64_t kDay = 86400;
// Days since 1970-01-01, which is how Date32 counts. The day column uses offsets from it: 59 days
// later is 2024-02-29, since January has 31 days and 28 more pass before the leap day.
constexpr int32_t kJan1 = 19723;  // 2024-01-01
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Validity for six rows, with row 2 NULL. The arrays still hold a filler such as 0 or "" in that
// slot, so code that ignored the validity would show up: `i32 NOT BETWEEN 2 AND 100` expects rows
// 0 and 3, and reading the filler 0 would add row 2.
const std::vector<bool> kThirdNull = {true, true, false, true, true, true};

// Six rows shared by most tests here. Expected row lists, kept values and one column index are
// written out by hand against this data, so a changed value, row or column position means going
// through them again. New columns are least disruptive at the end.
RecordBatch sample() {
  const int64_t jan1_us = int64_t{kJan1} * kDay * 1000000;
  const int64_t jan1_ms = int64_t{kJan1} * kDay * 1000;
  // Unscaled integers: with scale 2 the value 12345 stands for 123.45 and 5 for 0.05. The third
  // entry is only filler under a NULL.
  Int128 dec[] = {12345, -100, 0, 5, 100, 0};  // Decimal(10, 2): 123.45 -1.00 NULL 0.05 1.00 0
  std::vector<std::string> dec_bytes;
  // Each value is copied as its 16 bytes in memory, since the decimal column is built from raw
  // fixed-width byte strings rather than from integers.
  for (Int128 v : dec) dec_bytes.emplace_back(reinterpret_cast<const char*>(&v), 16);
  // The offsets give row 0 the one-element list [9] and every other row an empty one. Only row 2
  // is NULL, so `lst IS NULL` selecting just row 2 also shows that an empty list is not taken for
  // NULL.
  auto lst = list(make_list({"item", make_type(TypeId::Int32)}), {0, 1, 1, 1, 1, 1, 1},
                  fixed<int32_t>(make_type(TypeId::Int32), {9}), kThirdNull);
  // st is NULL in row 1 (its children still hold values there, as Arrow allows); st.in.y is
  // NULL in row 4 by its own validity.
  auto inner_type = make_struct({{"y", make_type(TypeId::Utf8)}});
  auto inner = structure(inner_type,
                         {strings(make_type(TypeId::Utf8), {"a", "b", "c", "d", "e", "f"},
                                  {true, true, true, true, false, true})},
                         6);
  // Row 1 is invalid only at this outer level: x still holds 2 there and y holds "b". `st.x > 1`
  // must therefore leave row 1 out although the child's own value would pass.
  auto st = structure(make_struct({{"x", make_type(TypeId::Int32)}, {"in", inner_type}}),
                      {fixed<int32_t>(make_type(TypeId::Int32), {1, 2, 3, 4, 5, 6}), inner}, 6,
                      {true, false, true, true, true, true});
  // The order counts: the RowFilter test finds flag at index 9. u64, f32 and at_s are built
  // without a validity list, so row 2 has real values in them, which is why `at_s <= '00:00:02'`
  // can select it. In ts, row 1 is 43,200,500,000 microseconds past midnight, or 12:00:00.5, and
  // rows 3 and 5 lie one microsecond either side of midnight; in tsz, row 1 is two hours before
  // it.
  return batch_of({
      {"i32", fixed<int32_t>(make_type(TypeId::Int32), {1, 2, 0, -5, 100, 7}, kThirdNull)},
      {"u64", fixed<uint64_t>(make_type(TypeId::UInt64),
                              {0, std::numeric_limits<uint64_t>::max(), 5, 1, 2, 3})},
      {"f64",
       fixed<double>(make_type(TypeId::Float64), {1.5, kNaN, 0, -0.0, 1e300, 2.0}, kThirdNull)},
      {"f32", fixed<float>(make_type(TypeId::Float32), {0.1f, 1.0f, 2.5f, std::nanf(""), 0, -1})},
      {"dec", raw(make_decimal(10, 2), dec_bytes, kThirdNull)},
      {"day", fixed<int32_t>(make_type(TypeId::Date32),
                             {kJan1, kJan1 - 1, 0, kJan1 + 59, 0, kJan1 + 1}, kThirdNull)},
      {"ts", fixed<int64_t>(make_timestamp(TimeUnit::Micro, std::nullopt),
                            {jan1_us, jan1_us + 43200500000, 0, jan1_us - 1, 0, jan1_us + 1},
                            kThirdNull)},
      {"tsz", fixed<int64_t>(make_timestamp(TimeUnit::Milli, "UTC"),
                             {jan1_ms, jan1_ms - 7200000, 0, 0, 0, 0}, kThirdNull)},
      {"s",
       strings(make_type(TypeId::Utf8), {"failed", "ok", "", "Straße", "50%", "a_b"}, kThirdNull)},
      {"flag", fixed<uint8_t>(make_type(TypeId::Boolean), {1, 0, 0, 1, 0, 1}, kThirdNull)},
      {"lst", lst},
      {"st", st},
      {"at", fixed<int64_t>(make_time(TypeId::Time64, TimeUnit::Micro),
                            {0, 43200000000, 0, 86399999999, 1, 43200000001}, kThirdNull)},
      {"at_s", fixed<int32_t>(make_time(TypeId::Time32, TimeUnit::Second), {0, 43200, 1, 2, 3, 4})},
  });
}

// Runs the whole path: parse the text, bind it to the batch's schema, then select rows. The first
// step that fails ends it. A syntax error is another type than the other two steps' errors, so its
// message alone is carried over and its place in the text is dropped.
Res<std::vector<int64_t>> rows_where(const std::string& text, const RecordBatch& batch) {
  auto e = parse_expression(text);
  if (!e) return Error::invalid_argument(e.error().message);
  auto b = bind(*e, *batch.schema);
  if (!b) return b.error();
  return select_rows(*b, batch);
}

// Each condition goes through rows_where over the same batch, so a failure may come from parsing,
// binding or evaluation; the condition's text is printed to tell which case it was.
TEST(Evaluate, RowsEachConditionSelects) {
  const RecordBatch batch = sample();
  // NULL follows SQL's three-valued logic, and only TRUE selects a row. For `i32 NOT IN (1, NULL)`
  // the row holding 2 gives NOT (FALSE OR NULL), which is NULL, so no row is selected. For `flag
  // OR i32 IS NULL` row 2 gives NULL OR TRUE, which is TRUE, so it is kept. For `NOT (flag AND i32
  // > 0)` row 3 has TRUE AND FALSE, so NOT makes it TRUE.
  const struct {
    // Mixed types compare by value. In `i32 < u64`, row 1 is 2 against the largest 64-bit value
    // and row 3 is -5 against 1: reading the first as signed or the second as unsigned would lose
    // a row. `f32 = 0.1` holds only if the literal is narrowed to FLOAT, because 0.1f widened to
    // double differs from 0.1. `tsz = ts` brings milliseconds and microseconds to one scale, so
    // rows 0 and 4 match.
    const char* text;
    // Zero-based row numbers in ascending order. The vectors are compared element by element, so
    // the order in which select_rows returns them is part of what is checked.
    std::vector<int64_t> rows;
  } cases[] = {
      // Three-valued logic: NULL is never true, NOT NULL is NULL, FALSE decides AND.
      {"i32 = 1", {0}},
      {"i32 <> 1", {1, 3, 4, 5}},
      // A nested field is NULL where its struct is, whatever the child holds there.
      {"st.x > 1", {2, 3, 4, 5}},
      {"st.x IS NULL", {1}},
      {"ST.X = 3", {2}},
      {"st.in.y IS NULL", {1, 4}},
      {"st.in.y >= 'c'", {2, 3, 5}},
      {"NOT i32 = 1", {1, 3, 4, 5}},
      {"i32 IS NULL", {2}},
      {"i32 IS NOT NULL", {0, 1, 3, 4, 5}},
      {"flag", {0, 3, 5}},
      {"NOT flag", {1, 4}},
      {"flag = true", {0, 3, 5}},
      {"flag OR i32 IS NULL", {0, 2, 3, 5}},
      {"NOT (flag AND i32 > 0)", {1, 3, 4}},
      {"i32 > 0 AND NULL", {}},
      {"i32 > 50 OR NULL", {4}},
      {"NULL", {}},
      {"NOT NULL", {}},
      {"i32 IN (1, 7, NULL)", {0, 5}},
      {"i32 NOT IN (1, NULL)", {}},
      {"i32 NOT IN (1, 2)", {3, 4, 5}},
      {"i32 BETWEEN 2 AND 100", {1, 4, 5}},
      {"i32 NOT BETWEEN 2 AND 100", {0, 3}},
      // Integers of any width and sign by value.
      {"u64 > 9223372036854775807", {1}},
      {"u64 = 18446744073709551615", {1}},
      {"i32 < u64", {1, 3}},
      {"i32 = '7'", {5}},
      {"i32 = '1.5'", {1}},  // the text is cast to the column's type, rounding
      // NaN equals NaN and is above every number; -0 equals 0; FLOAT against a decimal as FLOAT.
      {"f64 = 'NaN'", {1}},
      {"f64 > 1e299", {1, 4}},
      {"f64 = 0", {3}},
      {"f64 >= 'inf'", {1}},
      {"f32 = 0.1", {0}},
      {"f32 > 1e30", {3}},
      {"f32 = f64", {}},
      {"f32 < f64", {0, 1, 4, 5}},
      // Decimals exactly, a text literal rounded to the column's scale.
      {"dec = 123.45", {0}},
      {"dec = '123.449'", {0}},
      {"dec > 1", {0}},
      {"dec >= 1", {0, 4}},
      {"dec = 0.050", {3}},
      {"dec < 0", {1}},
      {"dec = 123.4500000000000000000000000000000001", {}},
      {"dec * 2 = 246.90", {0}},
      {"dec + 1 = 2", {4}},
      {"i32 + dec = 124.45", {0}},
      // Dates, and dates against timestamps as their midnight.
      {"day = '2024-01-01'", {0}},
      {"day > DATE '2023-12-31'", {0, 3, 5}},
      {"day = '2024-02-29'", {3}},
      {"day = TIMESTAMP '2024-01-01 00:00:00'", {0}},
      {"day < TIMESTAMP '2024-01-01 00:00:01'", {0, 1, 4}},
      {"ts = '2024-01-01 12:00:00.5'", {1}},
      {"ts < '2024-01-01'", {3, 4}},
      {"ts > TIMESTAMP '2024-01-01'", {1, 5}},
      {"ts = TIMESTAMP '2024-01-01 12:00:00.5+02'", {1}},  // an offset means nothing here
      {"day = '2024-01-01 10:00:00'", {0}},
      {"day = '2024-1-1' OR ts = '2024-01-01 0:00'", {0}},
      {"ts >= day", {0, 1, 4}},
      // Timestamps with a zone as instants.
      {"tsz = TIMESTAMPTZ '2024-01-01 00:00:00+02'", {1}},
      {"tsz = '2024-01-01T00:00:00Z'", {0}},
      {"tsz = ts", {0, 4}},
      // Text by its bytes; LIKE with '%' and '_' (one character), no escape; ILIKE.
      {"s = 'failed'", {0}},
      {"s > 'a'", {0, 1, 5}},
      {"s LIKE 'f%'", {0}},
      {"s LIKE '50%'", {4}},
      {"s LIKE '%\\%'", {}},
      {"s LIKE 'a_b'", {5}},
      {"s LIKE 'Stra_e'", {3}},
      {"s LIKE '%'", {0, 1, 3, 4, 5}},
      {"s LIKE ''", {}},
      {"s LIKE '%a%b'", {5}},
      {"s NOT LIKE '%a%'", {1, 4}},
      {"s ILIKE 'STRA%'", {3}},
      {"s ILIKE 'FAILED' OR s ILIKE 'O_'", {0, 1}},
      {"s LIKE s", {0, 1, 3, 4, 5}},
      // Functions.
      {"lower(s) = 'straße'", {3}},
      {"upper(s) = 'FAILED'", {0}},
      {"upper(s) = 'STRAẞE'", {3}},
      {"length(s) = 6", {0, 3}},
      {"starts_with(s, 'fa')", {0}},
      {"contains(s, '_')", {5}},
      {"regexp_matches(s, '^[a-z]+$')", {0, 1}},
      {"length(NULL) IS NULL", {0, 1, 2, 3, 4, 5}},
      // Arithmetic; division by zero is NULL.
      {"i32 + 1 = 2", {0}},
      {"i32 * 2 = -10", {3}},
      {"i32 / 2 = 3.5", {5}},
      {"i32 % 3 = 1", {0, 4, 5}},
      {"i32 % 3 = -2", {3}},
      {"i32 / 0 IS NULL", {0, 1, 2, 3, 4, 5}},
      {"-i32 = 5", {3}},
      {"f64 - 0.5 = 1", {0}},
      {"(i32 = 1 OR i32 = 2) AND s = 'ok'", {1}},
      // Times of day, of any unit.
      {"at = '12:00:00'", {1}},
      {"at > TIME '12:00:00' AND at < '23:59:59.999999999'", {3, 5}},
      {"at = at_s", {0, 1}},
      {"at_s <= '00:00:02'", {0, 2, 3}},
      // Columns of other types are only looked at by IS NULL.
      {"lst IS NULL", {2}},
      {"st IS NOT NULL", {0, 2, 3, 4, 5}},
      {"\"I32\" = 1 OR I32 = 2", {0, 1}},
  };
  for (const auto& c : cases) {
    auto rows = rows_where(c.text, batch);
    // Must come before *rows is read, as there are no rows on an error. It ends the whole test at
    // the first condition that fails to run, while a wrong row list below lets the other cases go
    // on.
    ASSERT_TRUE(rows.ok()) << c.text << ": " << rows.error().message();
    EXPECT_EQ(*rows, c.rows) << c.text;
  }
}

// The texts here parse, and the error comes from checking names, types and literals against the
// schema. Messages name a column with its stored type, as in `'s' (Utf8)`, and the clash in SQL
// type names, as in `VARCHAR = INTEGER`.
TEST(Evaluate, BindingErrorsNameTheColumnsAndTypes) {
  const RecordBatch batch = sample();
  const struct {
    const char* text;
    // Only a part of the message, looked for anywhere in it. The case for `nme` stops before the
    // suggestions, so it does not fix which columns are offered.
    const char* message;
  } cases[] = {
      {"nme = 1", "Unknown column 'nme'; the closest are "},
      {"flags", "Unknown column 'flags'; the closest are 'flag'"},
      {"s = 5", "Cannot compare column 's' (Utf8) and 5: VARCHAR = INTEGER is not defined"},
      {"day = 5", "DATE = INTEGER is not defined"},
      {"at = ts", "TIME = TIMESTAMP is not defined"},
      {"at = '25:00:00'", "Cannot convert '25:00:00' to column 'at' (Time64(Microsecond))"},
      {"flag = 1", "BOOLEAN = INTEGER is not defined"},
      {"lst = 1",
       "Cannot compare column 'lst' (List(Int32)): a column of this type can only be "
       "tested with IS NULL yet"},
      {"day = 'yesterday'", "Cannot convert 'yesterday' to column 'day' (Date32)"},
      {"day = '2023-02-29'", "Cannot convert '2023-02-29'"},
      {"i32 = 'x'", "Cannot convert 'x' to column 'i32' (Int32)"},
      {"i32 = '1.5x'", "Cannot convert '1.5x'"},
      {"ts = '2024-01-01 12:00+02'", "Cannot convert '2024-01-01 12:00+02' to column 'ts'"},
      {"ts = '2024-01-01 12:00:00 +02'", "Cannot convert"},
      {"ts = DATE 'x'", "Cannot convert 'x' to DATE"},
      {"i32", "The condition must be true or false, but column 'i32' (Int32) is INTEGER"},
      {"s LIKE 5", "LIKE needs text, but 5 is INTEGER"},
      {"foo(s)", "Unknown function 'foo'"},
      {"lower(s, s)", "lower takes 1 argument, not 2"},
      {"length(i32) = 1", "length needs text, but column 'i32' (Int32) is INTEGER"},
      {"regexp_matches(s, s)", "regexp_matches needs a quoted pattern"},
      {"regexp_matches(s, '(')", "Invalid pattern in regexp_matches: missing )"},
      {"flag AND i32", "AND needs true or false, but column 'i32' (Int32) is INTEGER"},
      {"s + 1 = 2", "Cannot apply '+' to column 's' (Utf8) and 1"},
      {"st.z = 1", "Struct 'st' has no field 'z'; its closest fields are"},
      {"st.in.q = 1", "Struct 'st.in' has no field 'q'; its closest fields are 'y'"},
      {"i32.x = 1", "Column 'i32' is Int32, not a struct: it has no field 'x'"},
      {"\"st.x\" = 1", "Unknown column 'st.x'"},
      {"-s = 'a'", "Cannot negate column 's' (Utf8)"},
  };
  for (const auto& c : cases) {
    auto rows = rows_where(c.text, batch);
    // A condition that wrongly binds ends the test here, before error() is called on a result that
    // has none.
    ASSERT_FALSE(rows.ok()) << c.text;
    EXPECT_NE(rows.error().message().find(c.message), std::string::npos)
        << c.text << ": " << rows.error().message();
  }
}

// Three limits on size: long flat lists have to work, nesting in the text stops at
// kMaxExpressionDepth, and nesting that the text does not show stops at kMaxBoundDepth.
TEST(Evaluate, LongInListsAndChainsAreFlatAndDeepNestingIsRefused) {
  const RecordBatch batch = sample();
  // Both texts accept the i32 values from 0 to 1999; the chain's extra -1 matches no row. The
  // parser turns IN into an OR of equalities, so both become one very wide OR, which would pass
  // the depth limit if each arm were nested in the one before.
  std::string in_list = "i32 IN (0", chain = "i32 = -1";
  for (int v = 1; v < 2000; ++v) {
    in_list += ", " + std::to_string(v);
    // Odd numbers add `i32 = v` and even ones `NOT i32 <> v`, which means the same but has another
    // shape. The data meets both: 1 and 7 match through the first form, 2 and 100 through the
    // second. With 2000 values the chain is about 32,000 bytes, under the parser's limit of
    // 65,536, so there is room to roughly double the count.
    chain += (v % 2 ? " OR i32 = " : " OR NOT i32 <> ") + std::to_string(v);
  }
  in_list += ")";
  for (const std::string& text : {in_list, chain}) {
    auto rows = rows_where(text, batch);
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    // The values 1, 2, 100 and 7. Row 2 is NULL and row 3 holds -5, so neither is in the list.
    EXPECT_EQ(*rows, (std::vector<int64_t>{0, 1, 4, 5}));
  }
  std::string nots;
  // One NOT more than allowed. Each is a level of its own, so this lands just past the limit.
  for (int i = 0; i < kMaxExpressionDepth + 1; ++i) nots += "NOT ";
  auto deep = rows_where(nots + "flag", batch);
  ASSERT_FALSE(deep.ok());
  // The number is spelled out in the message, so this line has to change together with
  // kMaxExpressionDepth.
  EXPECT_NE(deep.error().message().find("nests deeper than 128 levels"), std::string::npos);
  // Cutting the four characters of one "NOT " leaves exactly the permitted depth, which must still
  // be accepted. Together the two checks pin the limit to the level.
  EXPECT_TRUE(rows_where(nots.substr(4) + "flag", batch).ok());
  std::string sum = "i32 = 1";
  // Each "+ 0" puts the sum so far one level deeper without any parenthesis or NOT. The parser's
  // limit of 128 does not count these, so the text gets past it and meets the larger limit, as the
  // 256 expected below shows.
  for (int i = 0; i < kMaxBoundDepth; ++i) sum += " + 0";
  auto chain_of_sums = rows_where(sum, batch);
  ASSERT_FALSE(chain_of_sums.ok());
  EXPECT_NE(chain_of_sums.error().message().find("nests deeper than 256 levels"),
            std::string::npos);
}

// Column names come from the data file and can hold any bytes at any length, yet error messages
// repeat them as suggestions.
TEST(Evaluate, NamesFromTheFileAreShownWithoutControlBytesAndCut) {
  auto schema = std::make_shared<columnar::Schema>();
  // The name holds a raw escape byte followed by "[2J", which terminals take as an order to clear
  // the screen. The hex escape ends at the bracket, as that is not a hex digit.
  schema->fields.push_back({"ab\x1b[2J", make_type(TypeId::Int64), true});
  // A name of 1001 bytes, expected to be cut after kMaxShownNameBytes bytes: the leading b and one
  // fewer x than that, followed by three dots.
  schema->fields.push_back({"b" + std::string(1000, 'x'), make_type(TypeId::Int64), true});
  auto bound = bind(*parse_expression("abc = 1"), *schema);
  ASSERT_FALSE(bound.ok());
  const std::string& m = bound.error().message();
  EXPECT_NE(m.find("the closest are 'ab\\x1B[2J', 'b" + std::string(kMaxShownNameBytes - 1, 'x') +
                   "...'"),
            std::string::npos)
      << m;
  // The check above only proves that the escaped form appears; this one proves that the raw byte
  // is nowhere else in the message.
  EXPECT_EQ(m.find('\x1b'), std::string::npos);
}

// Binding settles the types from the schema once, and select_rows then has to check each batch it
// is given against them.
TEST(Evaluate, AColumnOfAnotherTypeInABatchIsAnErrorNotAWrongAnswer) {
  // A dataset part may hold a column under another type than the schema bound against.
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields.push_back({"a", make_type(TypeId::Int64), true});
  auto bound = bind(*parse_expression("a = 1"), *schema);
  ASSERT_TRUE(bound.ok());
  // The same column name, but Utf8 where the condition was bound against Int64.
  RecordBatch part = batch_of({{"a", strings(make_type(TypeId::Utf8), {"1"})}});
  // The source is what lets the error say which part of a dataset holds the odd column.
  part.source = std::make_shared<const std::string>("part-2.parquet");
  RecordBatch short_column = batch_of({{"a", fixed<int64_t>(make_type(TypeId::Int64), {1})}});
  // The column has the right type but one value for three claimed rows, so reading by num_rows
  // would run past its end.
  short_column.num_rows = 3;
  auto refused = select_rows(*bound, short_column);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Column 'a' has 1 values in a batch of 3 rows");
  auto rows = select_rows(*bound, part);
  // The refusal is checked here and its message at the end of the test, after the IS NOT NULL case
  // over the same part.
  ASSERT_FALSE(rows.ok());
  // IS NULL reads only the validity, whatever the part's type.
  auto is_null = bind(*parse_expression("a IS NOT NULL"), *schema);
  ASSERT_TRUE(is_null.ok());
  auto valid = select_rows(*is_null, part);
  ASSERT_TRUE(valid.ok()) << valid.error().message();
  // One element, row 0: the braces make a list holding the value 0, not an empty vector.
  EXPECT_EQ(*valid, std::vector<int64_t>{0});
  EXPECT_NE(rows.error().message().find("Column 'a' is Utf8 in 'part-2.parquet'"),
            std::string::npos)
      << rows.error().message();
}

// A match covers the whole text, so `ab` does not match "abc". '_' takes one character rather than
// one byte, as "é" is two bytes in UTF-8. For "aaab" against `%a%ab`, trying the second '%' as
// empty pairs "ab" with "aa" and fails; the '%' then has to take one character more, and "ab"
// matches at the end. "mississippi" against `%ss%pi` must likewise pass over the first p, which is
// followed by another p.
TEST(LikeMatch, WildcardsAndBacktracking) {
  const struct {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"", "", true},
      {"", "%", true},
      {"", "_", false},
      {"abc", "abc", true},
      {"abc", "ab", false},
      {"abc", "%c", true},
      {"abc", "a%", true},
      {"abc", "%b%", true},
      {"abc", "a_c", true},
      {"abc", "___", true},
      {"abc", "____", false},
      {"aaab", "%a%ab", true},
      {"mississippi", "%ss%pi", true},
      {"mississippi", "%ss%ps", false},
      {"é", "_", true},
      {"éa", "_a", true},
      {"a%b", "a%b", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(like_match(c.text, c.pattern), c.match) << c.text << " " << c.pattern;
}

// The condition and the column list are independent, and either can be used alone. `i32 > 1` keeps
// rows 1, 4 and 5, and the output follows the order of the list, not of the batch, where i32 comes
// before s.
TEST(RowFilter, KeepsMatchingRowsAndChosenColumnsInOrder) {
  const RecordBatch batch = sample();
  auto filter = RowFilter::make("i32 > 1", "s, \"i32\"", *batch.schema);
  ASSERT_TRUE(filter.ok()) << filter.error().message();
  auto kept = filter->apply(batch);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  ASSERT_EQ(kept->num_rows, 3);
  ASSERT_EQ(kept->columns.size(), 2u);
  EXPECT_EQ(kept->schema->fields[0].name, "s");
  EXPECT_EQ(kept->schema->fields[1].name, "i32");
  // Index 0 of the result is row 1 of the batch and index 2 is row 5; for i32 below, index 1 is
  // row 4 with 100.
  EXPECT_EQ(kept->columns[0]->bytes(0), "ok");
  EXPECT_EQ(kept->columns[0]->bytes(2), "a_b");
  EXPECT_EQ(kept->columns[1]->value<int32_t>(1), 100);
  // Text values differ in length, so dropping rows means new offsets as well as new bytes; the
  // layout check covers that they fit together.
  EXPECT_TRUE(kept->columns[0]->layout_ok());

  // Columns alone keep every row and share the arrays.
  auto columns_only = RowFilter::make(std::nullopt, "flag", *batch.schema);
  ASSERT_TRUE(columns_only.ok());
  EXPECT_FALSE(columns_only->selects_rows());
  auto all = columns_only->apply(batch);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->num_rows, 6);
  // Compares the array pointers, not the values: the output must be the very array of the batch,
  // uncopied. Index 9 is where flag stands in sample().
  EXPECT_EQ(all->columns[0], batch.columns[9]);
}

// A dotted path works in the condition and in the column list, and gives a flat output column.
TEST(RowFilter, NestedFieldsAreColumnsNamedByTheirPath) {
  const RecordBatch batch = sample();
  auto filter = RowFilter::make("st.x <> 3", "St.In.Y, st.x", *batch.schema);
  ASSERT_TRUE(filter.ok()) << filter.error().message();
  ASSERT_EQ(filter->schema()->fields.size(), 2u);
  // The path was asked for as St.In.Y. Lookup ignores case, and the output takes the schema's
  // spelling.
  EXPECT_EQ(filter->schema()->fields[0].name, "st.in.y");
  EXPECT_EQ(filter->schema()->fields[0].type->id, TypeId::Utf8);
  EXPECT_EQ(filter->schema()->fields[1].name, "st.x");
  auto kept = filter->apply(batch);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  ASSERT_EQ(kept->num_rows, 4);  // rows 0, 3, 4, 5 (row 1's struct is NULL)
  const auto& y = *kept->columns[0];
  EXPECT_TRUE(y.layout_ok());
  EXPECT_EQ(y.bytes(0), "a");
  // Index 2 of the four kept rows 0, 3, 4 and 5. This NULL comes from y's own validity, the one in
  // row 1 from the struct above it.
  EXPECT_TRUE(y.is_null(2));  // row 4: y itself is NULL
  EXPECT_EQ(y.bytes(3), "f");
  EXPECT_EQ(kept->columns[1]->value<int32_t>(1), 4);

  // Without a condition the struct's NULL reaches the nested column.
  auto all = RowFilter::make(std::nullopt, "st.x", *batch.schema);
  ASSERT_TRUE(all.ok());
  auto every = all->apply(batch);
  ASSERT_TRUE(every.ok());
  // x holds 2 in this row, but the struct is NULL there. The output column has no struct around it
  // any more, so it must carry that NULL in its own validity and count it, as the next line
  // checks.
  EXPECT_TRUE(every->columns[0]->is_null(1));
  EXPECT_EQ(every->columns[0]->null_count, 1);
  EXPECT_EQ(every->columns[0]->value<int32_t>(2), 3);
}

// Errors in the list start with the option's name, and places in it count characters from 1: in
// `s,,i32` the missing name is noticed at the second comma, character 3. In the case with text
// after a closing quote, the place is that of the x, character 5. Unknown names and fields get the
// same wording as in conditions.
TEST(RowFilter, ColumnListErrors) {
  const RecordBatch batch = sample();
  const struct {
    const char* list;
    const char* message;
  } cases[] = {
      {"s,,i32", "--columns: empty column name at character 3"},
      {"", "--columns: empty column name at character 1"},
      {"\"s", "--columns: unterminated quoted name at character 1"},
      {"\"s\" x", "expected ',' after the quoted name at character 5"},
      {"s, i33", "--columns: Unknown column 'i33'; the closest are 'i32'"},
      {"st.nope", "--columns: Struct 'st' has no field 'nope'"},
  };
  for (const auto& c : cases) {
    auto filter = RowFilter::make(std::nullopt, c.list, *batch.schema);
    ASSERT_FALSE(filter.ok()) << c.list;
    EXPECT_NE(filter.error().message().find(c.message), std::string::npos)
        << c.list << ": " << filter.error().message();
  }
}

}  // namespace
}  // namespace platform::query
