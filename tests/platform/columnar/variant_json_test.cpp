// Variant to JSON, the encoded form: every primitive, short strings, objects and arrays (offsets
// out of order too), and the malformed values that must fail: bad metadata, sizes past the
// end, unknown types, field ids outside the dictionary, nesting too deep, offsets that share
// bytes to blow up the output.
#include "platform/columnar/variant_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_sink.hpp"

namespace columnar_test {
namespace {

using platform::columnar::append_variant_json;
using platform::columnar::kMaxVariantDepth;

const std::string kNoKeys = unhex("01 00 00");              // version 1, no names
const std::string kKeysAB = unhex("11 02 00 01 02 61 62");  // sorted: "a", "b"

std::string json(const std::string& metadata, const std::string& value) {
  TestSink sink;
  return append_variant_json(metadata, value, sink) ? sink.text : "<fail>";
}

TEST(VariantJson, Primitives) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"00", "null"},
      {"04", "true"},
      {"08", "false"},
      {"0C 80", "-128"},
      {"10 FF 7F", "32767"},
      {"14 00 00 00 80", "-2147483648"},
      {"18 01 00 00 00 00 00 20 00", "9007199254740993"},
      {"1C 9A 99 99 99 99 99 B9 3F", "0.1"},
      {"1C 00 00 00 00 00 00 F8 7F", "\"nan\""},  // NaN is no JSON number
      {"38 CD CC CC 3D", "0.1"},                  // float at its own width
      {"38 00 00 80 FF", "\"-inf\""},
      {"20 02 D2 04 00 00", "12.34"},               // decimal4, scale 2
      {"24 03 FF FF FF FF FF FF FF FF", "-0.001"},  // decimal8, sign-extended
      {"28 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 7F",
       "170141183460469231731687303715884105727"},   // decimal16
      {"2C FF FF FF FF", "\"d-1\""},                 // date
      {"30 01 00 00 00 00 00 00 00", "\"ts1usZ\""},  // timestamp, micros, UTC
      {"34 01 00 00 00 00 00 00 00", "\"ts1us\""},   // without zone
      {"48 02 00 00 00 00 00 00 00", "\"ts2nsZ\""},  // nanos, UTC
      {"4C 02 00 00 00 00 00 00 00", "\"ts2ns\""},
      {"44 40 42 0F 00 00 00 00 00", "\"t1000000\""},  // time of day, micros
      {"3C 02 00 00 00 00 FF", "\"00ff\""},            // binary
      {"40 03 00 00 00 61 62 63", "\"abc\""},          // long string form
      {"09 68 69", "\"hi\""},                          // short string
      {"01", "\"\""},                                  // empty short string
      {"50 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
       "\"00112233445566778899aabbccddeeff\""},  // UUID, big-endian as stored
  };
  for (const Case& c : cases) EXPECT_EQ(json(kNoKeys, unhex(c.value)), c.want) << c.value;
}

TEST(VariantJson, ObjectsAndArrays) {
  struct Case {
    const std::string& metadata;
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {kKeysAB, "02 02 00 01 00 02 04 0C 01 05 78", "{\"a\":1,\"b\":\"x\"}"},
      {kKeysAB, "02 00 00", "{}"},
      // 2-byte ids and offsets, 4-byte count
      {kKeysAB, "56 01 00 00 00 01 00 00 00 01 00 00", "{\"b\":null}"},
      {kNoKeys, "03 02 00 02 03 0C 01 00", "[1,null]"},
      {kNoKeys, "03 02 02 00 03 0C 01 00", "[null,1]"},  // offsets need not increase
      {kNoKeys, "03 00 00", "[]"},
      {kNoKeys, "17 01 00 00 00 00 00 01 00 04", "[true]"},  // is_large, 2-byte offsets
      {kKeysAB, "03 01 00 07 02 01 00 00 02 0C 07", "[{\"a\":7}]"},
  };
  for (const Case& c : cases) EXPECT_EQ(json(c.metadata, unhex(c.value)), c.want) << c.value;
}

// A key given twice is forbidden and no valid JSON: the first member is kept, whether the
// keys are in order, out of order, or two dictionary entries spell the same name.
TEST(VariantJson, RepeatedKeysKeepTheFirst) {
  const std::string unsorted_aa = unhex("01 02 00 01 02 61 61");  // "a" twice, not sorted
  struct Case {
    const std::string& metadata;
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {kKeysAB, "02 02 00 00 00 02 04 0C 01 0C 02", "{\"a\":1}"},
      {kKeysAB, "02 03 00 00 01 00 02 04 06 0C 01 0C 02 0C 03", "{\"a\":1,\"b\":3}"},
      {kKeysAB, "02 03 01 00 01 00 02 04 06 0C 01 0C 02 0C 03", "{\"b\":1,\"a\":2}"},
      {unsorted_aa, "02 02 00 01 00 02 04 0C 01 0C 02", "{\"a\":1}"},
      {kKeysAB, "03 01 00 0B 02 02 00 00 00 02 04 0C 01 0C 02", "[{\"a\":1}]"},  // nested
  };
  for (const Case& c : cases) EXPECT_EQ(json(c.metadata, unhex(c.value)), c.want) << c.value;
}

TEST(VariantJson, MalformedValuesFail) {
  struct Case {
    std::string metadata;
    const char* value;
    const char* name;
  };
  const Case cases[] = {
      {"", "00", "no metadata"},
      {unhex("02 00 00"), "00", "metadata version 2"},
      {unhex("01 05 00"), "00", "dictionary larger than the metadata"},
      {unhex("C1 FF FF FF FF"), "00", "4-byte dictionary size past the end"},
      {kNoKeys, "", "no value"},
      {kNoKeys, "18 01 02 03", "int64 cut short"},
      {kNoKeys, "40 10 00 00 00 61", "string longer than its bytes"},
      {kNoKeys, "0D 61", "short string longer than its bytes"},
      {kNoKeys, "54", "primitive type 21"},
      {kNoKeys, "44 FF FF FF FF FF FF FF FF", "negative time of day"},
      {kNoKeys, "20 27 00 00 00 00", "decimal scale 39"},
      {kNoKeys, "30 00 00 00 00 00 00 00 80", "timestamp the caller refuses"},
      {kKeysAB, "02 01 05 00 02 0C 01", "field id outside the dictionary"},
      {unhex("11 01 00 09 61"), "02 01 00 00 02 0C 01", "name offset past the dictionary"},
      {kNoKeys, "03 01 00 09 0C 01", "total offset past the values"},
      {kNoKeys, "03 02 00 02 02 0C 01", "element starting at the end"},
      {kNoKeys, "13 FF FF FF FF 00", "count past the end"},
      {kNoKeys, "03 01 00 01 03", "element that is an array cut short"},
  };
  for (const Case& c : cases) EXPECT_EQ(json(c.metadata, unhex(c.value)), "<fail>") << c.name;
}

TEST(VariantJson, DepthAndSharedOffsetsAreBounded) {
  // [[[...null...]]] with one element per level, 2-byte offsets.
  auto nested = [](int depth) {
    std::string v = unhex("00");
    for (int i = 0; i < depth; ++i) {
      const std::string end{static_cast<char>(v.size() & 0xFF), static_cast<char>(v.size() >> 8)};
      v = unhex("07 01 00 00") + end + v;
    }
    return v;
  };
  EXPECT_EQ(json(kNoKeys, nested(kMaxVariantDepth)).size(), 2u * kMaxVariantDepth + 4);
  EXPECT_EQ(json(kNoKeys, nested(kMaxVariantDepth + 1)), "<fail>");

  // Every element of each level points at the same child: 200^2 values from about 400 bytes.
  std::string v = unhex("00");
  for (int level = 0; level < 2; ++level) {
    std::string table = unhex("03") + std::string(1, static_cast<char>(200));
    table += std::string(200, '\0');                       // every element at offset 0
    table += std::string(1, static_cast<char>(v.size()));  // the end of the one child
    v = table + v;
  }
  EXPECT_EQ(json(kNoKeys, v), "<fail>");
}

}  // namespace
}  // namespace columnar_test
