// viewer_type: the converter's types mapped onto the few the viewer parses.
#include "src/main/convert/viewer_types.hpp"

#include <memory>

#include "src/main/format/time_zone.hpp"

namespace gridpeek {

using platform::columnar::DataType;
using platform::columnar::Extension;
using platform::columnar::TimeUnit;
using platform::columnar::TypeId;
using platform::columnar::TypePtr;

TypePtr viewer_type(const DataType& type) {
  // Geometries are written as WKT and variants as JSON: text whatever their storage.
  if (type.extension != Extension::None) return platform::columnar::make_type(TypeId::Utf8);
  switch (type.id) {
    case TypeId::Boolean:
      return platform::columnar::make_type(TypeId::Boolean);
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
      return platform::columnar::make_type(TypeId::Int64);
    // A UInt64 beyond the int64 range would not read as Int64.
    case TypeId::UInt64:
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64:
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return platform::columnar::make_type(TypeId::Float64);
    case TypeId::Date32:
    case TypeId::Date64:
      return platform::columnar::make_type(TypeId::Date32);
    case TypeId::Timestamp: {
      // An INT96 value may lie millions of years away (Spark writes years near -294,554),
      // beyond a nanosecond or microsecond count's reach; milliseconds reach every one.
      const TimeUnit unit = type.int96 ? TimeUnit::Milli : type.unit;
      std::optional<std::string> zone;
      if (type.timezone) zone = TimeZone::find(*type.timezone) ? *type.timezone : "UTC";
      return platform::columnar::make_timestamp(unit, std::move(zone));
    }
    default:
      return platform::columnar::make_type(TypeId::Utf8);
  }
}

platform::columnar::SchemaPtr viewer_column_types(const platform::columnar::Schema& table) {
  auto types = std::make_shared<platform::columnar::Schema>();
  types->fields.reserve(table.fields.size());
  for (const auto& field : table.fields) {
    types->fields.push_back(
        {field.name,
         field.type ? viewer_type(*field.type) : platform::columnar::make_type(TypeId::Utf8),
         true});
  }
  return types;
}

}  // namespace gridpeek
