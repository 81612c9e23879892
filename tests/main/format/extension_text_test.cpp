// Geometry and variant cells through the cell formatter: WKT and JSON with the converter's own
// scalar rules (positional floats, timestamps with their zone, escaped bytes), the binary or
// raw nested text where the bytes do not decode, and both kinds inside nested values.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "src/main/format/cell_formatter.hpp"
#include "tests/main/arrays.hpp"

namespace gridpeek {
namespace {

using namespace gridpeek::testing;
using platform::columnar::Extension;
using platform::columnar::Field;
using platform::columnar::make_list;
using platform::columnar::make_struct;
using platform::columnar::make_type;
using platform::columnar::TypeId;
using platform::columnar::with_extension;

std::string cell(const ArrayPtr& array, int64_t row) {
  const ColumnPlan plan = make_plan(*array, array->length);
  TextBuffer out;
  if (append_cell(plan, row, out) != CellError::None) return "<failed>";
  return std::string(out.view());
}

std::string point_wkb(double x, double y) {
  std::string b("\x01\x01\x00\x00\x00", 5);
  for (double v : {x, y}) {
    const auto bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(bits >> (8 * i)));
  }
  return b;
}

TEST(ExtensionText, GeometryCellsAsWktOrTheirBytes) {
  const auto wkb_type = with_extension(make_type(TypeId::Binary), Extension::Wkb);
  const auto column = strings(wkb_type, {point_wkb(1e21, -0.5), std::string("\x01\x02\"", 3), ""},
                              {true, true, true});
  EXPECT_EQ(cell(column, 0), "POINT (1000000000000000000000 -0.5)");
  EXPECT_EQ(cell(column, 1), "\\x01\\x02\\x22");  // not WKB: the binary text, nothing lost
  EXPECT_EQ(cell(column, 2), "");

  // Inside a list: the WKT as a JSON string.
  const auto child = strings(wkb_type, {point_wkb(1, 2), "x"});
  const auto lists = list(make_list(Field{"item", wkb_type, true}), {0, 2}, child);
  EXPECT_EQ(cell(lists, 0), "[\"POINT (1 2)\",\"x\"]");
}

TEST(ExtensionText, VariantCellsAsJsonOrTheirRawText) {
  const auto binary = make_type(TypeId::Binary);
  const auto variant_type =
      with_extension(make_struct({Field{"metadata", binary, false}, Field{"value", binary, true}}),
                     Extension::Variant);
  const std::string no_keys("\x01\x00\x00", 3), keys_a("\x01\x01\x00\x01\x61", 5);
  const std::string metadata[] = {no_keys, no_keys, no_keys, keys_a, no_keys, no_keys};
  const std::string values[] = {
      std::string("\x30\x01\x00\x00\x00\x00\x00\x00\x00", 9),  // timestamp: 1 us, UTC
      std::string("\x3c\x02\x00\x00\x00\x00\x41", 7),          // binary 00 41
      std::string("\x38\x00\x00\xc0\x7f", 5),                  // float NaN
      std::string("\x02\x01\x00\x00\x02\x0c\x07", 7),          // {"a":7}
      std::string("\x54", 1),                                  // primitive type 21: malformed
      "",
  };
  const auto column = structure(variant_type,
                                {strings(binary, {std::begin(metadata), std::end(metadata)}),
                                 strings(binary, {std::begin(values), std::end(values)})},
                                6, {true, true, true, true, true, false});
  EXPECT_EQ(cell(column, 0), "\"1970-01-01 00:00:00.000001000 UTC\"");
  EXPECT_EQ(cell(column, 1), "\"\\\\x00A\"");
  EXPECT_EQ(cell(column, 2), "\"NaN\"");
  EXPECT_EQ(cell(column, 3), "{\"a\":7}");
  EXPECT_EQ(cell(column, 4), "{\"metadata\":\"\\\\x01\\\\x00\\\\x00\",\"value\":\"T\"}");
  EXPECT_EQ(cell(column, 5), "NULL");

  // Inside a list: the variant's JSON itself, not a string.
  const auto lists = list(make_list(Field{"item", variant_type, true}), {0, 2}, column);
  EXPECT_EQ(cell(lists, 0), "[\"1970-01-01 00:00:00.000001000 UTC\",\"\\\\x00A\"]");
}

// A variant time of day is written in its shortest form; a TIME column keeps its unit's digits.
TEST(ExtensionText, VariantTimesDropTrailingFractionZeros) {
  const auto binary = make_type(TypeId::Binary);
  const auto variant_type =
      with_extension(make_struct({Field{"metadata", binary, false}, Field{"value", binary, true}}),
                     Extension::Variant);
  const struct {
    int64_t micros;
    const char* text;
  } cases[] = {
      {25689500000, "\"07:08:09.5\""},
      {25689000000, "\"07:08:09\""},
      {1, "\"00:00:00.000001\""},
      {0, "\"00:00:00\""},
      {86399999990, "\"23:59:59.99999\""},
  };
  for (const auto& c : cases) {
    std::string value("\x44", 1);  // primitive type 17: time of day in micros
    for (int i = 0; i < 8; ++i) value.push_back(static_cast<char>(c.micros >> (8 * i)));
    const auto column = structure(
        variant_type,
        {strings(binary, {std::string("\x01\x00\x00", 3)}), strings(binary, {value})}, 1);
    EXPECT_EQ(cell(column, 0), c.text) << c.micros;
  }
}

TEST(ExtensionText, ShreddedScalarsUseTheCellRules) {
  const auto binary = make_type(TypeId::Binary);
  const auto typed_type = make_type(TypeId::Date32);
  const auto variant_type =
      with_extension(make_struct({Field{"metadata", binary, false}, Field{"value", binary, true},
                                  Field{"typed_value", typed_type, true}}),
                     Extension::Variant);
  const std::string no_keys("\x01\x00\x00", 3);
  const auto column =
      structure(variant_type,
                {strings(binary, {no_keys, no_keys, no_keys}),
                 strings(binary, {"", std::string("\x0c\x05", 2), std::string("\x0c\x05", 2)},
                         {false, true, true}),
                 fixed<int32_t>(typed_type, {19787, 0, 1}, {true, false, true})},
                3);
  EXPECT_EQ(cell(column, 0), "\"2024-03-05\"");
  EXPECT_EQ(cell(column, 1), "5");
  // A scalar both typed and in `value` breaks the shredding rules: the typed value is taken.
  EXPECT_EQ(cell(column, 2), "\"1970-01-02\"");
}

// Shredded arrays: a LIST typed_value whose elements are value/typed_value groups, nested in
// lists and in shredded objects, with elements null or missing, beside a `value` the rules
// forbid there, and an object whose `value` repeats a typed field.
TEST(ExtensionText, ShreddedArraysAtAnyDepth) {
  const auto binary = make_type(TypeId::Binary);
  const auto utf8 = make_type(TypeId::Utf8);
  auto group_type = [&](platform::columnar::TypePtr typed) {
    return make_struct({Field{"value", binary, true}, Field{"typed_value", typed, true}});
  };
  auto variant_type = [&](platform::columnar::TypePtr typed) {
    return with_extension(
        make_struct({Field{"metadata", binary, false}, Field{"value", binary, true},
                     Field{"typed_value", typed, true}}),
        Extension::Variant);
  };
  const std::string no_keys("\x01\x00\x00", 3);
  const std::string null_value("\x00", 1), int8_5("\x0c\x05", 2);

  // Top level: ["comedy"], [null] (the variant null), [<missing>], a list beside a forbidden
  // `value` (5), and no typed list at all ("x" in `value`).
  const auto leaf_type = group_type(utf8);
  const auto leaves =
      structure(leaf_type,
                {strings(binary, {"", null_value, "", ""}, {false, true, false, false}),
                 strings(utf8, {"comedy", "", "", "a"}, {true, false, false, true})},
                4);
  const auto list_type = make_list(Field{"element", leaf_type, false});
  const auto top =
      structure(variant_type(list_type),
                {strings(binary, {no_keys, no_keys, no_keys, no_keys, no_keys}),
                 strings(binary, {"", "", "", int8_5, std::string("\x05x", 2)},
                         {false, false, false, true, true}),
                 list(list_type, {0, 1, 2, 3, 4, 4}, leaves, {true, true, true, true, false})},
                5);
  const char* top_want[] = {"[\"comedy\"]", "[null]", "[null]", "[\"a\"]", "\"x\""};
  for (int64_t row = 0; row < 5; ++row) EXPECT_EQ(cell(top, row), top_want[row]) << row;

  // {"g": [["x", null], []], "h": 1} and {"g": [["y"]], "h": 1}: `g` a list of lists in the
  // typed object, `h` left in `value`; in the second row `value` also holds "g": 2.
  const std::string keys_gh("\x11\x02\x00\x01\x02gh", 7);
  const auto inner = structure(leaf_type,
                               {strings(binary, {"", null_value, ""}, {false, true, false}),
                                strings(utf8, {"x", "", "y"}, {true, false, true})},
                               3);
  const auto inner_list_type = make_list(Field{"element", leaf_type, false});
  const auto middle_type = group_type(inner_list_type);
  const auto middle = structure(middle_type,
                                {strings(binary, {"", "", ""}, {false, false, false}),
                                 list(inner_list_type, {0, 2, 2, 3}, inner)},
                                3);
  const auto g_list_type = make_list(Field{"element", middle_type, false});
  const auto g_type = group_type(g_list_type);
  const auto g = structure(
      g_type, {strings(binary, {"", ""}, {false, false}), list(g_list_type, {0, 2, 3}, middle)}, 2);
  const auto object_type = make_struct({Field{"g", g_type, false}});
  const auto object =
      structure(variant_type(object_type),
                {strings(binary, {keys_gh, keys_gh}),
                 strings(binary, {std::string("\x02\x01\x01\x00\x02\x0c\x01", 7),
                                  std::string("\x02\x02\x00\x01\x00\x02\x04\x0c\x02\x0c\x01", 11)}),
                 structure(object_type, {g}, 2)},
                2);
  EXPECT_EQ(cell(object, 0), "{\"g\":[[\"x\",null],[]],\"h\":1}");
  EXPECT_EQ(cell(object, 1), "{\"g\":[[\"y\"]],\"h\":1}");
}

}  // namespace
}  // namespace gridpeek
