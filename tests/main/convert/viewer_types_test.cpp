// The types handed to the viewer: which viewer type each converter type becomes, and that the
// viewer's parser reads the cell text the converter writes for the edge values of each, in order.
#include "src/main/convert/viewer_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/columnar/csv_columns/value_parse.hpp"
#include "src/main/format/cell_formatter.hpp"
#include "src/main/format/cell_text.hpp"
#include "tests/main/arrays.hpp"

namespace gridpeek {
namespace {

using namespace gridpeek::testing;
using platform::columnar::DataType;
using platform::columnar::Extension;
using platform::columnar::Field;
using platform::columnar::make_decimal;
using platform::columnar::make_int96_timestamp;
using platform::columnar::make_timestamp;
using platform::columnar::make_type;
using platform::columnar::TimeUnit;
using platform::columnar::TypeId;

// Standard C++ has no 128-bit integer, and __extension__ keeps a pedantic build from warning about
// this one. The decimal cases need it because 38 digits do not fit in 64 bits.
__extension__ typedef __int128 Int128;

// Two's complement little-endian bytes of `v`, sign-extended to `width`.
std::string le(Int128 v, size_t width = 16) {
  // The fill byte carries the sign, so bytes past the first 16 extend the number: le(-5, 32) is FB
  // followed by 31 bytes of FF. The copy below writes 16 bytes in host order, so `width` must be
  // at least 16 and the host little-endian.
  std::string b(width, v < 0 ? '\xFF' : '\0');
  std::memcpy(b.data(), &v, 16);
  return b;
}

// An INT96 timestamp is 12 bytes: eight for the nanoseconds within the day, then four for the
// Julian day. Day 2440588 with zero nanoseconds is midnight of 1970-01-01.
std::string int96(uint64_t nanos_of_day, int32_t julian_day) {
  std::string b(12, '\0');
  std::memcpy(b.data(), &nanos_of_day, 8);
  std::memcpy(b.data() + 8, &julian_day, 4);
  return b;
}

// The value the viewer orders the text by under `type` (exact for 64-bit integers).
std::optional<long double> key(const DataType& type, std::string_view text) {
  namespace columnar = platform::columnar;
  // Text the parser refuses gives nullopt, not a default number, so the caller can tell a failed
  // read from a real zero.
  switch (type.id) {
    case TypeId::Boolean:
      if (auto v = columnar::parse_boolean(text)) return *v ? 1 : 0;
      return std::nullopt;
    case TypeId::Int64:
      if (auto v = columnar::parse_int64(text)) return static_cast<long double>(*v);
      return std::nullopt;
    case TypeId::Float64:
      if (auto v = columnar::parse_float64(text)) return *v;
      return std::nullopt;
    case TypeId::Date32:
      if (auto v = columnar::parse_date32(text)) return *v;
      return std::nullopt;
    case TypeId::Timestamp:
      if (auto v = columnar::parse_timestamp(text, type)) return static_cast<long double>(*v);
      return std::nullopt;
    // Text and the other types have no key here, so a case that expected one of them would stop at
    // the has_value assertion below.
    default:
      return std::nullopt;
  }
}

TEST(ViewerTypes, EachTypesEdgeValuesParseInOrder) {
  constexpr auto i64 = std::numeric_limits<int64_t>::max();
  constexpr auto u64 = std::numeric_limits<uint64_t>::max();
  constexpr auto inf = std::numeric_limits<double>::infinity();
  constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
  constexpr auto finf = std::numeric_limits<float>::infinity();
  constexpr auto i32 = std::numeric_limits<int32_t>::max();
  // 2^126 - 1 is about 8.5e37, which still fits a decimal of precision 38, and negating it cannot
  // overflow.
  const Int128 big = (Int128{1} << 126) - 1;  // 38 digits
  const int64_t first_day = days_from_civil(kMinYear, 1, 1);
  const int64_t last_day = days_from_civil(kMaxYear, 12, 31);
  // Besides the first and last day shown, these sit where the year's text changes shape: -719529
  // is the day before 0000-01-01 and 2932897 is 10000-01-01. Days -1 and 0 stand on either side of
  // the epoch.
  const std::vector<int64_t> days = {first_day, -719529, -1, 0, 2932897, last_day};
  std::vector<int64_t> day_millis;
  // Day 0 is moved to its last millisecond, 86399999, to show that a time within the day still
  // reads as that date. The other days stay at midnight, so -1 becomes -86400000 and the order
  // holds.
  for (int64_t d : days) day_millis.push_back(d * 86400000 + (d == 0 ? 86399999 : 0));
  struct Case {
    const char* name;
    ArrayPtr values;  // ascending (NaN last)
    TypePtr viewer;
  };
  // Each array runs from the lowest value to the highest, since the loop below compares
  // neighbours. `-i64 - 1` spells the minimum without overflowing. UInt32 fits Int64 up to
  // 4294967295, while 1 << 63 is one past the Int64 maximum, so UInt64 goes to Float64. A
  // decimal's scale moves the point: -1230 at scale 2 is -12.30, and -5 at scale -3 is -5000.
  const std::vector<Case> cases = {
      {"boolean", fixed<uint8_t>(make_type(TypeId::Boolean), {0, 1}), make_type(TypeId::Boolean)},
      {"int8", fixed<int8_t>(make_type(TypeId::Int8), {-128, 0, 127}), make_type(TypeId::Int64)},
      {"int64", fixed<int64_t>(make_type(TypeId::Int64), {-i64 - 1, -1, 0, i64}),
       make_type(TypeId::Int64)},
      {"uint32", fixed<uint32_t>(make_type(TypeId::UInt32), {0, 4294967295u}),
       make_type(TypeId::Int64)},
      {"uint64 beyond int64", fixed<uint64_t>(make_type(TypeId::UInt64), {0, 1ull << 63, u64}),
       make_type(TypeId::Float64)},
      {"float16",
       fixed<uint16_t>(make_type(TypeId::Float16),
                       {0xFC00, 0xFBFF, 0x8001, 0x0001, 0x3C00, 0x7BFF, 0x7C00, 0x7E00}),
       make_type(TypeId::Float64)},
      {"float32",
       fixed<float>(make_type(TypeId::Float32),
                    {-finf, -3.4028235e38f, -0.0f, 1e-45f, 0.1f, 3.4028235e38f, finf,
                     std::numeric_limits<float>::quiet_NaN()}),
       make_type(TypeId::Float64)},
      {"float64",
       fixed<double>(make_type(TypeId::Float64), {-inf, -1.7976931348623157e308, -1e-300, 5e-324,
                                                  1e21, 1.7976931348623157e308, inf, nan}),
       make_type(TypeId::Float64)},
      {"decimal128", raw(make_decimal(38, 2), {le(-big), le(-1230), le(0), le(5), le(big)}),
       make_type(TypeId::Float64)},
      {"decimal, negative scale", raw(make_decimal(5, -3), {le(-5), le(7)}),
       make_type(TypeId::Float64)},
      {"decimal256", raw(make_decimal(76, 10), {le(-big, 32), le(1, 32), le(big, 32)}),
       make_type(TypeId::Float64)},
      {"date32 of every year shown",
       fixed<int32_t>(make_type(TypeId::Date32), {days.begin(), days.end()}),
       make_type(TypeId::Date32)},
      {"date64", fixed<int64_t>(make_type(TypeId::Date64), day_millis), make_type(TypeId::Date32)},
      {"timestamp seconds of every year shown",
       fixed<int64_t>(make_timestamp(TimeUnit::Second, std::nullopt),
                      {first_day * 86400, -1, 0, last_day * 86400 + 86399}),
       make_timestamp(TimeUnit::Second, std::nullopt)},
      {"timestamp nanoseconds, the whole int64 range",
       fixed<int64_t>(make_timestamp(TimeUnit::Nano, std::nullopt), {-i64 - 1, -1, 0, 1, i64}),
       make_timestamp(TimeUnit::Nano, std::nullopt)},
      {"timestamp in UTC", fixed<int64_t>(make_timestamp(TimeUnit::Micro, "UTC"), {-1, 0, 1}),
       make_timestamp(TimeUnit::Micro, "UTC")},
      {"timestamp in a named zone",
       fixed<int64_t>(make_timestamp(TimeUnit::Milli, "America/New_York"),
                      {-1000000000000, 0, 1700000000000}),
       make_timestamp(TimeUnit::Milli, "America/New_York")},
      {"timestamp at an offset", fixed<int64_t>(make_timestamp(TimeUnit::Second, "-05:30"), {0, 1}),
       make_timestamp(TimeUnit::Second, "-05:30")},
      {"timestamp in a zone that is not known: shown in UTC",
       fixed<int64_t>(make_timestamp(TimeUnit::Second, "Mars/Olympus"), {0, 1}),
       make_timestamp(TimeUnit::Second, "UTC")},
      {"int96 of any day",
       raw(make_int96_timestamp(), {int96(0, -i32 - 1), int96(54290448384000, -105862234),
                                    int96(0, 2440588), int96(0, i32)}),
       make_timestamp(TimeUnit::Milli, std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TypePtr viewer = viewer_type(*c.values->type);
    // A wrong type ends the test here, as reading the cells under it would prove nothing. The
    // types are compared by value, not by pointer.
    ASSERT_EQ(*viewer, *c.viewer) << viewer->to_string();
    const ColumnPlan plan = make_plan(*c.values, c.values->length);
    // Declared per case, so the first row of a column is never compared with the last row of the
    // one before.
    std::optional<long double> previous;
    for (int64_t row = 0; row < c.values->length; ++row) {
      TextBuffer text;
      // The converter writes the cell into a fresh buffer, so `text` holds this row alone when the
      // viewer's parser reads it back.
      ASSERT_EQ(append_cell(plan, row, text), CellError::None) << row;
      const auto k = key(*viewer, text.view());
      ASSERT_TRUE(k.has_value()) << text.view();
      // NaN compares false with everything, so a NaN row is only required to parse. It must also
      // come last: as `previous` it would fail the comparison for any number after it.
      if (previous && !std::isnan(*k)) {
        // Equal keys are allowed because reading text as a double can round two close values to
        // the same number.
        EXPECT_LE(*previous, *k) << text.view();
      }
      previous = k;
    }
  }
}

TEST(ViewerTypes, EverythingElseIsText) {
  // Shared by two entries below: plain binary, and the same type marked as WKB, which must not
  // change the answer.
  const TypePtr binary = make_type(TypeId::Binary);
  const std::vector<TypePtr> types = {
      make_type(TypeId::Null),
      make_type(TypeId::Utf8),
      make_type(TypeId::LargeUtf8),
      binary,
      platform::columnar::with_extension(binary, Extension::Wkb),
      platform::columnar::make_fixed_size_binary(16, /*uuid=*/true),
      make_type(TypeId::Interval),
      platform::columnar::make_time(TypeId::Time64, TimeUnit::Micro),
      platform::columnar::make_duration(TimeUnit::Milli),
      platform::columnar::make_list(Field{"item", make_type(TypeId::Int64), true}),
      platform::columnar::make_struct({Field{"a", make_type(TypeId::Float64), true}}),
  };
  // Only the type id is compared, and the message names the source type that was mapped elsewhere.
  for (const TypePtr& t : types) EXPECT_EQ(viewer_type(*t)->id, TypeId::Utf8) << t->to_string();
}

TEST(ViewerTypes, OneFieldPerColumnWithItsName) {
  platform::columnar::Schema table;
  // The third field has no type at all, which the mapping must survive without reading through the
  // null pointer.
  table.fields = {{"n", make_type(TypeId::Int32), true},
                  {"s", make_type(TypeId::Utf8), false},
                  {"odd", nullptr, true}};
  const auto types = viewer_column_types(table);
  // Fatal on a mismatch, since the lines below index three fields.
  ASSERT_EQ(types->fields.size(), 3u);
  EXPECT_EQ(types->fields[0].name, "n");
  EXPECT_EQ(types->fields[0].type->id, TypeId::Int64);
  EXPECT_EQ(types->fields[1].type->id, TypeId::Utf8);
  // A column without a type is still listed, as text, so the viewer's columns keep the positions
  // of the table's.
  EXPECT_EQ(types->fields[2].type->id, TypeId::Utf8);
}

}  // namespace
}  // namespace gridpeek
