// Statistics as lake tables write them, read as bounds: each case a stated value, the column's
// type and which end it bounds, and the bound expected (or none, where the value cannot be
// trusted on the safe side). Writers' rounding must widen away from the values.
#include "platform/columnar/query/file_bounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace platform::query {
namespace {

using columnar::make_decimal;
using columnar::make_timestamp;
using columnar::make_type;
using columnar::TimeUnit;
using columnar::TypeId;

// Timestamp expectations are in nanoseconds whatever unit the column has. Day 19724 starts at
// second 1704153600 and 03:04:05 adds 11045, so the stamp below is 1704164645678000000, the same
// instant the binary cases spell as 1704164645678000 microseconds.
constexpr Int128 kNanosPerMilli = 1000000;
// 2024-01-02T03:04:05.678Z in nanoseconds.
constexpr Int128 kStamp =
    (Int128{19724} * 86400 + 3 * 3600 + 4 * 60 + 5) * 1000000000 + 678 * kNanosPerMilli;

// Copies the value's bytes as they lie in memory, so the result is little-endian because the host
// is. The template argument also sets the length, which is how a case hands an eight-byte value to
// a four-byte column.
template <typename T>
std::string le(T v) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}

// With known false no bound is expected and the other fields are ignored. Otherwise just one of
// the three values counts, chosen in the loop by the kind of the column's type. The helpers below
// fill the fields by position, so their order matters.
struct Expected {
  bool known = false;
  Int128 exact = 0;
  double real = 0;
  std::string bytes;
};
Expected exact(Int128 v) { return {true, v, 0, {}}; }
Expected real(double v) { return {true, 0, v, {}}; }
Expected text(std::string v) { return {true, 0, 0, std::move(v)}; }
const Expected kNone{};

// Text timestamps show the margin at work. For .678 the true minimum may lie a millisecond lower,
// giving .677. The true maximum may have been cut from anything up to .678999999, and a further
// millisecond gives .679999999, which is the stamp plus two milliseconds less one nanosecond. The
// microsecond text .678250 also yields .677, so its extra digits do not tighten the minimum.
TEST(FileBounds, StatedValuesBecomeBoundsOnTheSafeSide) {
  const auto int32 = make_type(TypeId::Int32);
  const auto int64 = make_type(TypeId::Int64);
  const auto uint8 = make_type(TypeId::UInt8);
  const auto f32 = make_type(TypeId::Float32);
  const auto f64 = make_type(TypeId::Float64);
  const auto date = make_type(TypeId::Date32);
  const auto utc = make_timestamp(TimeUnit::Micro, "UTC");
  const auto ntz = make_timestamp(TimeUnit::Micro, std::nullopt);
  const auto ns = make_timestamp(TimeUnit::Nano, "UTC");
  const auto dec = make_decimal(10, 2);
  // Wide enough for the 17 digits of 123456789012345.67, so that case is refused for the digits a
  // double cannot keep and not for exceeding the column's precision.
  const auto wide_dec = make_decimal(20, 2);
  const auto utf8 = make_type(TypeId::Utf8);
  const auto boolean = make_type(TypeId::Boolean);
  // Kept as a float so that std::nextafter picks its float overload. The same call on a double
  // would move by a far smaller step than the one expected.
  const float tenth = 0.1f;
  // Binary texts that contain a zero byte are built with an explicit length, as a plain literal
  // would end at that byte. The big-endian decimals are two's complement: FF 85 is 65413 - 65536 =
  // -123, while 00 85 is 133 because its leading zero byte keeps the sign positive.
  const struct {
    const char* name;
    StatForm form;
    std::string text;
    columnar::TypePtr type;
    Side side;
    Expected expected;
  } cases[] = {
      // Delta's JSON statistics.
      {"integer", StatForm::JsonInteger, "-42", int32, Side::Min, exact(-42)},
      {"integer beyond the column's type", StatForm::JsonInteger, "3000000000", int32, Side::Max,
       kNone},
      {"negative for an unsigned column", StatForm::JsonInteger, "-1", uint8, Side::Min, kNone},
      {"huge number", StatForm::JsonReal, "1e300", int64, Side::Max, kNone},
      {"integer written as text", StatForm::JsonText, "7", int64, Side::Min, kNone},
      {"decimal from a double, few digits", StatForm::JsonReal, "12.34", dec, Side::Min,
       exact(1234)},
      {"decimal with more digits than its scale", StatForm::JsonReal, "12.345", dec, Side::Min,
       kNone},
      {"decimal of more digits than a double keeps", StatForm::JsonReal, "123456789012345.67",
       wide_dec, Side::Max, kNone},
      {"decimal as an integer", StatForm::JsonInteger, "5", dec, Side::Max, exact(500)},
      // A printed float may have been rounded either way, and a double column may hold files
      // written when it was a float column: one step of single precision.
      {"double widened down a float step", StatForm::JsonReal, "1.5", f64, Side::Min,
       real(static_cast<double>(std::nextafter(1.5f, 0.0f)))},
      {"double written as a float before the column was widened", StatForm::JsonReal, "3.4", f64,
       Side::Max, real(static_cast<double>(std::nextafter(3.4f, 4.0f)))},
      {"double beyond any float widened a double step", StatForm::JsonReal, "1e300", f64, Side::Max,
       real(std::nextafter(1e300, HUGE_VAL))},
      {"float printed short, widened a float step", StatForm::JsonReal, "0.1", f32, Side::Max,
       real(static_cast<double>(std::nextafter(tenth, 1.0f)))},
      {"float beyond any float", StatForm::JsonReal, "1e300", f32, Side::Max, kNone},
      {"float from a boolean", StatForm::JsonBool, "true", f64, Side::Min, kNone},
      {"date", StatForm::JsonText, "2024-01-02", date, Side::Max, exact(19724)},
      {"date that is not one", StatForm::JsonText, "2024-13-40", date, Side::Min, kNone},
      // Delta keeps milliseconds, cut or rounded: a millisecond of margin either side.
      {"timestamp minimum", StatForm::JsonText, "2024-01-02T03:04:05.678Z", utc, Side::Min,
       exact(kStamp - kNanosPerMilli)},
      {"timestamp maximum to the end of the next millisecond", StatForm::JsonText,
       "2024-01-02T03:04:05.678Z", utc, Side::Max, exact(kStamp + 2 * kNanosPerMilli - 1)},
      {"timestamp in microseconds", StatForm::JsonText, "2024-01-02T03:04:05.678250Z", utc,
       Side::Min, exact(kStamp - kNanosPerMilli)},
      {"timestamp with an offset", StatForm::JsonText, "2024-01-02T05:04:05.678+02:00", utc,
       Side::Min, exact(kStamp - kNanosPerMilli)},
      {"timestamp without zone", StatForm::JsonText, "2024-01-02T03:04:05.678", ntz, Side::Max,
       exact(kStamp + 2 * kNanosPerMilli - 1)},
      {"timestamp as a number", StatForm::JsonInteger, "1704164645678", utc, Side::Min, kNone},
      {"text", StatForm::JsonText, "abc", utf8, Side::Max, text("abc")},
      {"text from a number", StatForm::JsonInteger, "5", utf8, Side::Min, kNone},
      {"boolean", StatForm::JsonBool, "false", boolean, Side::Min, exact(0)},
      // Iceberg's single-value binary serialisation.
      {"int", StatForm::Binary, le<int32_t>(-7), int32, Side::Min, exact(-7)},
      {"int of the wrong length", StatForm::Binary, le<int64_t>(-7), int32, Side::Min, kNone},
      {"long promoted from int", StatForm::Binary, le<int32_t>(-7), int64, Side::Max, exact(-7)},
      {"long", StatForm::Binary, le<int64_t>(INT64_MIN), int64, Side::Min, exact(INT64_MIN)},
      {"double", StatForm::Binary, le<double>(2.5), f64, Side::Max, real(2.5)},
      {"double promoted from float", StatForm::Binary, le<float>(0.5f), f64, Side::Max, real(0.5)},
      {"NaN is no bound", StatForm::Binary, le<double>(std::nan("")), f64, Side::Max, kNone},
      {"zero minimum takes -0 too", StatForm::Binary, le<double>(0.0), f64, Side::Min, real(-0.0)},
      {"date days", StatForm::Binary, le<int32_t>(19724), date, Side::Min, exact(19724)},
      {"timestamp micros", StatForm::Binary, le<int64_t>(1704164645678000), utc, Side::Min,
       exact(kStamp)},
      {"timestamp_ns nanos", StatForm::Binary, le<int64_t>(1704164645678000000), ns, Side::Max,
       exact(kStamp)},
      {"timestamp of a date's length", StatForm::Binary, le<int32_t>(19724), utc, Side::Min, kNone},
      {"decimal big-endian negative", StatForm::Binary, std::string("\xFF\x85", 2), dec, Side::Min,
       exact(-123)},
      {"decimal big-endian positive", StatForm::Binary, std::string("\x00\x85", 2), dec, Side::Max,
       exact(133)},
      {"decimal longer than 16 bytes", StatForm::Binary, std::string(17, '\x01'), wide_dec,
       Side::Max, kNone},
      {"string bytes", StatForm::Binary, "caf\xC3\xA9", utf8, Side::Max, text("caf\xC3\xA9")},
      {"boolean of another value", StatForm::Binary, "\x02", boolean, Side::Min, kNone},
  };
  for (const auto& c : cases) {
    const auto v = stat_value(c.form, c.text, *c.type, c.side);
    // Presence has to agree before anything is dereferenced. Past this check, an empty result
    // means that none was expected, so the loop moves on.
    ASSERT_EQ(v.has_value(), c.expected.known) << c.name;
    if (!v) continue;
    EXPECT_FALSE(v->is_null) << c.name;
    const Kind kind = value_type_of(*c.type).kind;
    if (kind == Kind::Float) {
      // Compared exactly, because the widening under test is a single step of the type. A
      // comparison with a tolerance of a few steps would pass even if the bound had not been
      // widened.
      EXPECT_EQ(v->real, c.expected.real) << c.name;
      // 0.0 and -0.0 compare equal, so the sign needs its own check. A minimum stated as 0.0 has
      // to come back as -0.0.
      EXPECT_EQ(std::signbit(v->real), std::signbit(c.expected.real)) << c.name;
    } else if (kind == Kind::Text || kind == Kind::Bytes) {
      EXPECT_EQ(v->bytes, c.expected.bytes) << c.name;
    } else {
      // The comparison is made before gtest sees it, so a failure shows the case's name but not
      // the two integers.
      EXPECT_TRUE(v->exact == c.expected.exact) << c.name;
    }
  }
}

// Arrays are filled by hand here, with raw value bytes for the date and offsets plus data for the
// text, to show that a partition value is read from either layout. The second half hands finished
// bounds to drop_inverted.
TEST(FileBounds, PartitionCellsAndInvertedBounds) {
  const int32_t day = 19724;
  columnar::Array date_cell;
  date_cell.type = make_type(TypeId::Date32);
  date_cell.length = 1;
  date_cell.values.resize(sizeof day);
  std::memcpy(date_cell.values.data(), &day, sizeof day);
  const auto v = cell_value(date_cell, 0);
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->exact == day);
  columnar::Array text_cell;
  text_cell.type = make_type(TypeId::Utf8);
  text_cell.length = 1;
  // One more offset than there are cells: cell 0 spans bytes 0 to 7, the whole of the text.
  text_cell.offsets = {0, 7};
  text_cell.data.assign("eu-west", "eu-west" + 7);
  ASSERT_TRUE(cell_value(text_cell, 0).has_value());
  EXPECT_EQ(cell_value(text_cell, 0)->bytes, "eu-west");
  EXPECT_FALSE(cell_value(text_cell, 1).has_value());  // past the cell

  // A minimum above the maximum: neither is believed.
  ColumnBounds b;
  b.has_min = b.has_max = true;
  b.min.is_null = b.max.is_null = false;
  // 10 above 3 cannot both be right, and nothing tells which one is wrong, so both flags must be
  // cleared.
  b.min.exact = 10;
  b.max.exact = 3;
  drop_inverted(b, ValueType{Kind::Int});
  EXPECT_FALSE(b.has_min || b.has_max);
  ColumnBounds t;
  t.has_min = t.has_max = true;
  t.min.bytes = "b";
  t.max.bytes = "\xC3\xA9";  // above every ASCII byte
  // The order has to be that of unsigned bytes. 0x62 is below 0xC3 (98 against 195), but as a
  // signed char 0xC3 would be -61, and this valid pair would look inverted and be dropped.
  drop_inverted(t, ValueType{Kind::Text});
  EXPECT_TRUE(t.has_min && t.has_max);
}

}  // namespace
}  // namespace platform::query
