// Parquet statistics read as bounds: each case is one column chunk (or page) with statistics as
// writers produce them, and a condition judged against it. The cases pair a trusted statistic
// (its edge still "may match") with the caveats that must leave it unknown: the deprecated
// min/max under the old signed order, unsigned integers, NaN, INT96, cut-short decimals,
// repeated leaves, malformed lengths.
#include "platform/columnar/query/parquet_prune.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/query/expression.hpp"

namespace platform::query {
namespace {

using columnar::make_decimal;
using columnar::make_int96_timestamp;
using columnar::make_time;
using columnar::make_timestamp;
using columnar::make_type;
using columnar::TimeUnit;
using columnar::TypeId;
using columnar::TypePtr;
using parquet::ColumnDescriptor;
using parquet::PhysicalType;
using parquet::Statistics;

// The null-count cases are stated against this row count: kRows nulls leave no value at all, kRows
// - 1 leave one, and kRows + 1 cannot happen.
constexpr int64_t kRows = 100;
// 1,704,067,200,000,000 microseconds since 1970-01-01. The seconds still fit an int but the
// microseconds do not, hence int64_t on the first factor.
constexpr int64_t kJan1Micros = int64_t{19723} * 86400 * 1000000;  // 2024-01-01

// Copies v as it lies in memory, which on a little-endian host is Parquet's plain encoding of
// numbers. The type argument sets the length: le<int32_t>(10) is 0A 00 00 00, while
// le<int64_t>(10) has eight bytes and serves below as a bound of the wrong length.
template <typename T>
std::string le(T v) {
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &v, sizeof(T));
  return s;
}

ColumnDescriptor leaf(PhysicalType physical, TypePtr type, int16_t repetition = 0) {
  ColumnDescriptor c;
  c.path = {"v"};
  c.physical_type = physical;
  // Level 1 makes the column nullable, as the null-count cases need. A repetition level above 0
  // puts the values in a list, so a row may hold several or none and a count of values is no count
  // of rows.
  c.max_definition_level = 1;
  c.max_repetition_level = repetition;
  c.type = std::move(type);
  return c;
}

// Bounds are raw bytes, and a plain literal is copied only up to its first NUL, so callers with
// zero bytes pass a std::string of explicit length. A null count of 0 leaves the verdict to the
// edges.
Statistics typed(std::string min, std::string max) {
  Statistics s;
  s.min_value = std::move(min);
  s.max_value = std::move(max);
  s.null_count = 0;
  return s;
}
Statistics deprecated(std::string min, std::string max) {
  Statistics s;
  s.min = std::move(min);
  s.max = std::move(max);
  s.null_count = 0;
  return s;
}

// The two verdicts differ in cost: true at worst reads data for nothing, while false claims that
// no row satisfies the condition, so a wrong false would lose rows.
struct Case {
  std::string where;  // over the one column "v"
  ColumnDescriptor column;
  Statistics stats;
  bool may_match;
};

// Binds the condition to a schema whose single field has the leaf's type, so literals are resolved
// against that type, then asks can_match. EXPECT_TRUE does not leave the function; the early
// returns keep a failed parse or bind from being dereferenced.
bool judge(const ColumnDescriptor& column, const ColumnBounds& bounds, const std::string& where) {
  columnar::Schema schema;
  schema.fields = {{"v", column.type}};
  auto e = parse_expression(where);
  EXPECT_TRUE(e) << where;
  if (!e) return true;
  auto bound = bind(*e, schema);
  EXPECT_TRUE(bound) << where << ": " << bound.error().message();
  if (!bound) return true;
  return can_match(*bound, [&](int f) { return f == 0 ? &bounds : nullptr; });
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    parquet::ColumnMetaData meta;
    meta.type = c.column.physical_type;
    meta.statistics = c.stats;
    // The bounds are a temporary that lives to the end of this statement. can_match receives a
    // pointer to it through the lookup in judge, so both calls belong in one expression.
    EXPECT_EQ(judge(c.column, chunk_bounds(c.column, meta, kRows), c.where), c.may_match)
        << c.where;
  }
}

TEST(ChunkBounds, IntegersByTheirLogicalType) {
  const auto i32 = leaf(PhysicalType::Int32, make_type(TypeId::Int32));
  const auto i8 = leaf(PhysicalType::Int32, make_type(TypeId::Int8));
  // The bytes of -1 are FF FF FF FF, or 4294967295 unsigned. The range written as 1 to -1 below
  // therefore holds 4000000000 and shuts out 0.
  const auto u32 = leaf(PhysicalType::Int32, make_type(TypeId::UInt32));
  const auto u64 = leaf(PhysicalType::Int64, make_type(TypeId::UInt64));
  const auto i64 = leaf(PhysicalType::Int64, make_type(TypeId::Int64));
  // A wrong length costs only the end it occurs at: with a three-byte min, the max of 10 still
  // excludes 11, but nothing excludes -11. An eight-byte max on a four-byte column is dropped
  // likewise, so 11 may match.
  check({
      {"v = 10", i32, typed(le<int32_t>(-5), le<int32_t>(10)), true},
      {"v = -5", i32, typed(le<int32_t>(-5), le<int32_t>(10)), true},
      {"v = 11", i32, typed(le<int32_t>(-5), le<int32_t>(10)), false},
      {"v < -5", i32, typed(le<int32_t>(-5), le<int32_t>(10)), false},
      {"v = 11", i8, typed(le<int32_t>(-5), le<int32_t>(10)), false},
      {"v > 10", i64, typed(le<int64_t>(-5), le<int64_t>(10)), false},
      {"v >= 10", i64, typed(le<int64_t>(-5), le<int64_t>(10)), true},
      // The old signed order is a signed integer's own order.
      {"v = 11", i32, deprecated(le<int32_t>(-5), le<int32_t>(10)), false},
      {"v = 10", i32, deprecated(le<int32_t>(-5), le<int32_t>(10)), true},
      // min_value/max_value win over the deprecated pair.
      {"v = 5", i32,
       [] {
         Statistics s = deprecated(le<int32_t>(1), le<int32_t>(10));
         s.min_value = le<int32_t>(20);
         s.max_value = le<int32_t>(30);
         return s;
       }(),
       false},
      // Unsigned: the bytes of -1 are the greatest value.
      {"v = 4000000000", u32, typed(le<int32_t>(1), le<int32_t>(-1)), true},
      {"v = 0", u32, typed(le<int32_t>(1), le<int32_t>(-1)), false},
      {"v = 18446744073709551615", u64, typed(le<int64_t>(0), le<int64_t>(-1)), true},
      {"v > 9223372036854775807", u64, typed(le<int64_t>(0), le<int64_t>(5)), false},
      // ... and its deprecated pair, in the signed order, is not trusted.
      {"v = 4000000000", u32, deprecated(le<int32_t>(-1), le<int32_t>(1)), true},
      {"v = 11", u32, deprecated(le<int32_t>(1), le<int32_t>(10)), true},
      // Bytes that are no value of the type: unknown.
      {"v = 11", i32, typed(std::string(3, '\0'), le<int32_t>(10)), false},  // max still holds
      {"v = -11", i32, typed(std::string(3, '\0'), le<int32_t>(10)), true},
      {"v = 11", i32, typed(le<int32_t>(-5), le<int64_t>(10)), true},
  });
}

TEST(ChunkBounds, FloatsAndBooleans) {
  const auto f64 = leaf(PhysicalType::Double, make_type(TypeId::Float64));
  const auto f32 = leaf(PhysicalType::Float, make_type(TypeId::Float32));
  const auto flag = leaf(PhysicalType::Boolean, make_type(TypeId::Boolean));
  // A NaN at one end discards both ends, unlike a bad length. With NaN as min and 2.5 as max, v =
  // 3 may match although 3 is above 2.5; with -1.5 as min and NaN as max, so may v = -3.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  check({
      {"v < -1.5", f64, typed(le(-1.5), le(2.5)), false},
      {"v <= -1.5", f64, typed(le(-1.5), le(2.5)), true},
      {"v = 3", f64, typed(le(-1.5), le(2.5)), false},
      {"v > 2.5", f64, typed(le(-1.5), le(2.5)), true},  // statistics do not count NaN
      {"v = 3", f64, deprecated(le(-1.5), le(2.5)), false},
      {"v = 3", f64, typed(le(nan), le(2.5)), true},  // a NaN bound says nothing
      {"v = -3", f64, typed(le(-1.5), le(nan)), true},
      {"v = 0.1", f32, typed(le(0.1f), le(0.1f)), true},
      {"v = 0.2", f32, typed(le(0.1f), le(0.1f)), false},
      {"v = 0", f64, typed(le(0.0), le(0.0)), true},
      {"v = -0.0", f64, typed(le(0.0), le(1.0)), true},
      {"v", flag, deprecated(std::string(1, '\0'), std::string(1, '\0')), false},
      {"v", flag, typed(std::string(1, '\0'), "\x01"), true},
      {"NOT v", flag, typed("\x01", "\x01"), false},
  });
}

TEST(ChunkBounds, TextDecimalsAndTimes) {
  const auto text = leaf(PhysicalType::ByteArray, make_type(TypeId::Utf8));
  const auto dec32 = leaf(PhysicalType::Int32, make_decimal(9, 2));
  const auto dec_flba = leaf(PhysicalType::FixedLenByteArray, make_decimal(10, 2));
  // Decimals in byte arrays are big-endian two's complement of any length, so they need sign
  // extension and a numeric comparison. The min 9C is -100 (-1.00) and the max 30 39 is 12345
  // (123.45), yet compared as plain bytes the min would come out greater.
  const auto dec_bytes = leaf(PhysicalType::ByteArray, make_decimal(20, 2));
  const auto ts_us = leaf(PhysicalType::Int64, make_timestamp(TimeUnit::Micro, "UTC"));
  const auto ts_ms = leaf(PhysicalType::Int64, make_timestamp(TimeUnit::Milli, std::nullopt));
  // Parquet leaves the order of INT96 statistics undefined, so even bounds of the right twelve
  // bytes must not exclude a later timestamp.
  const auto int96 = leaf(PhysicalType::Int96, make_int96_timestamp());
  const auto day = leaf(PhysicalType::Int32, make_type(TypeId::Date32));
  const auto time_ms = leaf(PhysicalType::Int32, make_time(TypeId::Time32, TimeUnit::Milli));
  const auto list_item = leaf(PhysicalType::Int32, make_type(TypeId::Int32), 1);
  const std::string minus_one_flba("\xff\xff\xff\xff\x9c", 5);  // -100: -1.00
  // 0x3039 is 12345. The length is explicit because the first byte is zero, which would end a
  // plain literal at once.
  const std::string max_flba("\x00\x00\x00\x30\x39", 5);        // 12345: 123.45
  check({
      {"v = 'zebra'", text, typed("apple", "melon"), false},
      {"v = 'melon'", text, typed("apple", "melon"), true},
      {"v > 'é'", text, typed("apple", "\xc3\xa9t\xc3\xa9"), true},  // unsigned bytes
      // A cut-short text bound is still a bound.
      {"v = 'zebra'", text,
       [] {
         // A shortened bound must still enclose the values: "ap" sorts before "apple", and "men"
         // sorts after "melon" because n is above l.
         Statistics s = typed("ap", "men");
         s.is_min_value_exact = s.is_max_value_exact = false;
         return s;
       }(),
       false},
      {"v = 'melon'", text,
       [] {
         Statistics s = typed("ap", "men");
         s.is_min_value_exact = s.is_max_value_exact = false;
         return s;
       }(),
       true},
      // Text under the deprecated pair was compared as signed bytes by old writers.
      {"v = 'zebra'", text, deprecated("apple", "melon"), true},
      {"v = 123.46", dec32, typed(le<int32_t>(-100), le<int32_t>(12345)), false},
      {"v = 123.45", dec32, typed(le<int32_t>(-100), le<int32_t>(12345)), true},
      {"v < -1", dec_flba, typed(minus_one_flba, max_flba), false},
      {"v <= -1", dec_flba, typed(minus_one_flba, max_flba), true},
      {"v > 123.45", dec_flba, typed(minus_one_flba, max_flba), false},
      {"v > 123.44", dec_bytes, typed(std::string("\x9c", 1), std::string("\x30\x39", 2)), true},
      {"v > 123.45", dec_bytes, typed(std::string("\x9c", 1), std::string("\x30\x39", 2)), false},
      {"v > 123.45", dec_bytes, deprecated(std::string("\x9c", 1), std::string("\x30\x39", 2)),
       true},
      {"v > 123.45", dec_bytes,
       [] {
         // The same bytes and condition give false when the max is exact. Once flagged inexact it
         // bounds nothing, as cutting bytes off a number changes its size: 30 39 00 would be
         // 3160320, not 12345.
         Statistics s = typed(std::string("\x9c", 1), std::string("\x30\x39", 2));
         s.is_max_value_exact = false;
         return s;
       }(),
       true},
      {"v < TIMESTAMPTZ '2024-01-01 00:00:00+00'", ts_us,
       typed(le<int64_t>(kJan1Micros), le<int64_t>(kJan1Micros + 1)), false},
      {"v <= TIMESTAMPTZ '2024-01-01 00:00:00+00'", ts_us,
       typed(le<int64_t>(kJan1Micros), le<int64_t>(kJan1Micros + 1)), true},
      {"v > TIMESTAMP '2024-01-01 00:00:00.001'", ts_ms,
       typed(le<int64_t>(kJan1Micros / 1000), le<int64_t>(kJan1Micros / 1000 + 1)), false},
      {"v >= TIMESTAMP '2024-01-01 00:00:00.001'", ts_ms,
       typed(le<int64_t>(kJan1Micros / 1000), le<int64_t>(kJan1Micros / 1000 + 1)), true},
      {"v > DATE '2024-01-02'", day, typed(le<int32_t>(19723), le<int32_t>(19724)), false},
      {"v >= DATE '2024-01-02'", day, typed(le<int32_t>(19723), le<int32_t>(19724)), true},
      {"v > '00:00:01'", time_ms, typed(le<int32_t>(0), le<int32_t>(1000)), false},
      {"v >= '00:00:01'", time_ms, typed(le<int32_t>(0), le<int32_t>(1000)), true},
      {"v > TIMESTAMP '2030-01-01'", int96, typed(std::string(12, '\0'), std::string(12, '\0')),
       true},
      {"v = 11", list_item, typed(le<int32_t>(1), le<int32_t>(10)), true},  // counts values
  });
}

TEST(ChunkBounds, NullCountsAndNullPages) {
  const auto i32 = leaf(PhysicalType::Int32, make_type(TypeId::Int32));
  const auto with_nulls = [](int64_t n) {
    Statistics s;
    s.null_count = n;
    return s;
  };
  check({
      {"v = 5", i32, with_nulls(kRows), false},
      {"v IS NULL", i32, with_nulls(kRows), true},
      {"v IS NOT NULL", i32, with_nulls(kRows), false},
      {"v IS NOT NULL", i32, with_nulls(kRows - 1), true},
      {"v IS NULL", i32, with_nulls(0), false},
      {"v IS NULL", i32, with_nulls(1), true},
      {"v IS NULL", i32, with_nulls(-1), true},             // impossible: unknown
      {"v IS NOT NULL", i32, with_nulls(kRows + 1), true},  // impossible: unknown
      {"v IS NULL", i32, Statistics{}, true},
  });
  // Pages carry their own null flag. It alone rules out v = 5 and allows IS NULL, with no count
  // given. For a page with bounds, a null count of 0 excludes IS NULL, while an absent count
  // leaves it possible.
  const struct {
    std::string where;
    std::string min, max;
    bool null_page;
    std::optional<int64_t> nulls;
    bool may_match;
  } pages[] = {
      {"v = 5", "", "", true, std::nullopt, false},
      {"v IS NULL", "", "", true, std::nullopt, true},
      {"v = 11", le<int32_t>(1), le<int32_t>(10), false, 0, false},
      {"v = 10", le<int32_t>(1), le<int32_t>(10), false, 0, true},
      {"v IS NULL", le<int32_t>(1), le<int32_t>(10), false, 0, false},
      {"v IS NULL", le<int32_t>(1), le<int32_t>(10), false, std::nullopt, true},
  };
  for (const auto& p : pages)
    EXPECT_EQ(judge(i32, page_bounds(i32, p.min, p.max, p.null_page, p.nulls, kRows), p.where),
              p.may_match)
        << p.where;
}

}  // namespace
}  // namespace platform::query
