// Iceberg's single-value JSON serialisation (how a schema writes a column's `initial-default`)
// read into a single-row cell of the column's type, for the rows of files written before the
// column existed:
//
//   auto cell = parse_single_value(columnar::make_decimal(16, 2), "\"12345.00\"");
//
// boolean: true/false; int, long: a JSON integer in range; float, double: a JSON number;
// decimal: a string with at most the type's scale in fraction digits ("14.20");
// date: "2017-11-16"; time: "22:31:08.123456"; timestamp: "2017-11-16T22:31:08.123456";
// timestamptz: the same with a "+00:00" (or any "+HH:MM", or "Z") offset; the _ns variants
// with up to 9 fraction digits; string: a string; uuid: "f79c3e09-677c-4bbd-a479-3f349cb785e7";
// fixed and binary: hexadecimal text. Nested types are not read (NotSupported).
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

#include "platform/columnar/array.hpp"
#include "platform/columnar/types.hpp"
#include "platform/error.hpp"

namespace platform::iceberg {

// The value as a single-row array of `type`. Corruption when the text does not hold a value of
// the type; NotSupported for types whose defaults are not read.
Res<columnar::ArrayPtr> parse_single_value(const columnar::TypePtr& type, std::string_view json);

}  // namespace platform::iceberg
