// Reads the stored Arrow schema (the "ARROW:schema" key-value entry: a base64 Arrow IPC Schema
// message) with a small flatbuffer reader that checks every offset against the buffer. Only the
// parts the Parquet reader uses are read: field names and the type facts that Parquet
// cannot carry (time zones, Date64, Duration, time units of bare integers, large string
// and list types), with nested fields to a depth of 64. Unreadable input gives std::nullopt: the hint is then ignored.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/columnar/types.hpp"

namespace platform::parquet {

struct ArrowFieldHint {
  std::string name;
  columnar::TypeId id = columnar::TypeId::Null;
  columnar::TimeUnit unit = columnar::TimeUnit::Second;  // Timestamp, Duration, Time32/64
  std::optional<std::string> timezone;                   // Timestamp
  bool date_in_days = false;                             // Date: DAY unit (Date32)
  std::vector<ArrowFieldHint> children;                  // List, LargeList, Struct, Map
};

// Standard base64 (with or without padding) to bytes; std::nullopt on a bad character.
std::optional<std::string> decode_base64(std::string_view text);

// The top-level fields of an Arrow IPC Schema message (with or without the 0xFFFFFFFF
// continuation marker and length prefix).
std::optional<std::vector<ArrowFieldHint>> read_arrow_schema(std::string_view message);

}  // namespace platform::parquet
