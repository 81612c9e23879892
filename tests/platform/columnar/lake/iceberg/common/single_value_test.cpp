// Iceberg single-value JSON read into typed cells (column defaults): every primitive type's
// serialisation, the edges of each range, and text that is not a value of the type.
#include "platform/columnar/lake/iceberg/common/single_value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/columnar/lake/iceberg/table_metadata.hpp"
#include "platform/columnar/value_text.hpp"

namespace platform::iceberg {
namespace {

// A name that does not parse is recorded as a non-fatal failure and comes back as null. The fatal
// ASSERT macros can't be used here, since they return without a value and this function has to
// return a type.
columnar::TypePtr iceberg_type(const std::string& name) {
  auto type = iceberg_primitive_type(name);
  EXPECT_TRUE(type) << name;
  return type ? *type : nullptr;
}

TEST(SingleValue, EachTypeReadsItsSerialisation) {
  struct Case {
    const char* type;
    const char* json;
    const char* want;  // value_text of the cell: times as counts, bytes escaped
  };
  // Times are wanted as counts from midnight or the 1970 epoch, in microseconds except for the _ns
  // types. So 23:59:59 is 86399 seconds, or 86399000000, and 23:59:59.9 on the last day of 1969 is
  // a tenth of a second before the epoch, or -100000. An offset is taken off to reach UTC:
  // 02:00:00+02:00 gives 0. Decimals are padded to their scale, so -0.5 at scale 2 shows as -0.50.
  const std::vector<Case> cases = {
      {"boolean", "true", "true"},
      {"boolean", "false", "false"},
      {"int", "-2147483648", "-2147483648"},
      {"long", "-9223372036854775808", "-9223372036854775808"},
      {"long", "9223372036854775807", "9223372036854775807"},
      // A float default is the float nearest its digits, shown with a float's shortest digits.
      {"float", "0.34234", "0.34234"},
      {"float", "3", "3"},
      {"double", "0.342343242342342", "0.342343242342342"},
      {"double", "-1e300", "-1e+300"},
      {"decimal(16, 2)", "\"12345.00\"", "12345.00"},
      {"decimal(16, 2)", "\"-0.5\"", "-0.50"},
      {"decimal(38, 0)", "\"-99999999999999999999999999999999999999\"",
       "-99999999999999999999999999999999999999"},
      {"date", "\"2003-10-20\"", "2003-10-20"},
      {"date", "\"1969-12-31\"", "1969-12-31"},
      {"time", "\"00:00:00.012345\"", "12345"},
      {"time", "\"23:59:59\"", "86399000000"},
      {"timestamp", "\"1970-01-01T00:00:00.012345\"", "12345"},
      {"timestamp", "\"1969-12-31T23:59:59.9\"", "-100000"},
      {"timestamptz", "\"1970-01-01T00:00:00.012345+00:00\"", "12345"},
      {"timestamptz", "\"1970-01-01T02:00:00+02:00\"", "0"},
      {"timestamptz", "\"1970-01-01T00:00:01Z\"", "1000000"},
      {"timestamp_ns", "\"1970-01-01T00:00:00.000000001\"", "1"},
      {"timestamptz_ns", "\"2262-04-11T23:47:16.854775807+00:00\"", "9223372036854775807"},
      {"string", "\"HELLO\"", "HELLO"},
      {"string", "\"\"", ""},
      {"uuid", "\"f79c3e09-677c-4bbd-a479-3f349cb785e7\"",
       "\\xF7\\x9C>\\x09g|K\\xBD\\xA4y?4\\x9C\\xB7\\x85\\xE7"},
      {"fixed[5]", "\"010203ff03\"", "\\x01\\x02\\x03\\xFF\\x03"},
      {"binary", "\"0102\"", "\\x01\\x02"},
      {"binary", "\"\"", ""},
  };
  for (const Case& c : cases) {
    const auto type = iceberg_type(c.type);
    auto cell = parse_single_value(type, c.json);
    // This must stop the test on failure, because the lines below dereference the cell. The error
    // text is only evaluated when the assertion fails, which is when an error exists.
    ASSERT_TRUE(cell) << c.type << " " << c.json << ": " << cell.error().message();
    // A default is a single value, so the cell is a column of exactly one row, and row 0 is the
    // one compared below.
    ASSERT_EQ((*cell)->length, 1);
    // Compares the types themselves, not the pointers, so the parser may return an equal type held
    // in another object.
    EXPECT_TRUE(*(*cell)->type == *type) << c.type;
    EXPECT_TRUE((*cell)->layout_ok()) << c.type;
    EXPECT_EQ(columnar::value_text(**cell, 0), c.want) << c.type << " " << c.json;
  }
}

TEST(SingleValue, TextThatIsNotAValueOfTheTypeIsAnError) {
  struct Case {
    const char* type;
    const char* json;
  };
  // Several rows sit one step outside a range accepted above: 2147483648 is one past the largest
  // int, and the nanosecond timestamp ends in 808 where 807 still fits. Others have the right
  // characters in the wrong shape, such as a uuid without hyphens, two bytes for fixed[5], or
  // three hex digits, which can't make whole bytes.
  const std::vector<Case> cases = {
      {"boolean", "1"},
      {"int", "2147483648"},
      {"int", "1.5"},
      {"long", "9223372036854775808"},
      {"long", "\"5\""},
      {"float", "\"0.5\""},
      {"decimal(16, 2)", "12.5"},             // a number, not its text
      {"decimal(16, 2)", "\"1.234\""},        // more digits than the scale
      {"decimal(16, 2)", "\"1.2.3\""},
      {"decimal(16, 2)", "\"\""},
      {"date", "\"2003-02-29\""},
      {"date", "\"2003-10-20T00:00:00\""},
      {"date", "\"99999-01-01\""},                // past the calendar's years
      {"time", "\"24:00:00\""},
      {"time", "\"12:00:00.1234567\""},       // finer than microseconds
      {"timestamp", "\"1970-01-01 00:00:00\""},
      {"timestamptz", "\"1970-01-01T00:00:00\""},  // no offset
      {"timestamp_ns", "\"2262-04-11T23:47:16.854775808\""},  // past 64 bits
      {"string", "5"},
      {"uuid", "\"f79c3e09677c4bbda4793f349cb785e7\""},
      {"uuid", "\"f79c3e09-677c-4bbd-a479-3f349cb785eZ\""},
      {"fixed[5]", "\"0102\""},
      {"binary", "\"0g\""},
      {"binary", "\"012\""},
      {"string", "not json"},
      {"int", ""},
  };
  for (const Case& c : cases) {
    auto cell = parse_single_value(iceberg_type(c.type), c.json);
    // The message reads the cell only when the assertion fails, which means a value was wrongly
    // produced and can be printed.
    ASSERT_FALSE(cell) << c.type << " " << c.json << " read as "
                       << columnar::value_text(**cell, 0);
    EXPECT_EQ(cell.error().kind(), Error::Kind::Corruption) << c.type << " " << c.json;
    // The message has to mention the default, so that a reader of the error can tell which part of
    // the metadata was bad.
    EXPECT_NE(cell.error().message().find("default"), std::string::npos);
  }
}

}  // namespace
}  // namespace platform::iceberg
