// Schema derivation: the leaf column descriptors of a Parquet schema (path, physical type,
// maximum levels) and the Arrow-style schema of its top-level fields, following the Arrow
// libraries' mapping of physical types and annotations, refined by a stored Arrow schema.
// Nested fields are described but rejected when the Arrow schema is built: this reader reads
// top-level primitive columns only.
// Plain values, immutable after derivation, safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/types.hpp"
#include "platform/error.hpp"

namespace platform::parquet {

// Deeper schema trees are refused; real files stay in single digits.
inline constexpr int kMaxSchemaDepth = 64;
// Widest FIXED_LEN_BYTE_ARRAY accepted (values are copied into fixed-width buffers).
inline constexpr int32_t kMaxFixedLength = 1 << 20;

// How stored values become the values of the Arrow type.
enum class Conversion : uint8_t {
  Copy,         // the stored little-endian bytes are the Arrow values
  Int32ToInt8,  // narrow (INT(8) and INT(16) annotations)
  Int32ToInt16,
  DaysToMillis,    // INT32 DATE read as Date64
  Int32ToDecimal,  // sign-extend to 16 or 32 bytes
  Int64ToDecimal,
  BigEndianDecimal,  // FIXED_LEN_BYTE_ARRAY / BYTE_ARRAY two's complement, big-endian
  AllNull,           // the UNKNOWN (null) logical type: every value is null
};

struct ColumnDescriptor {
  std::vector<std::string> path;
  PhysicalType physical_type = PhysicalType::Int32;
  int32_t type_length = 0;  // FIXED_LEN_BYTE_ARRAY width
  int16_t max_definition_level = 0;
  int16_t max_repetition_level = 0;
  size_t schema_index = 0;  // the leaf's SchemaElement
  int field_index = 0;      // the top-level field this leaf belongs to
  columnar::TypePtr type;   // Arrow type of the values (flat columns)
  Conversion conversion = Conversion::Copy;
};

struct DerivedSchema {
  std::vector<ColumnDescriptor> columns;  // one per leaf, in schema order
  columnar::SchemaPtr schema;             // one field per top-level field
  std::vector<int> field_column;          // top-level field -> its leaf column
};

// The Arrow type of a primitive leaf and how its values are converted. Errors name the column.
struct LeafType {
  columnar::TypePtr type;
  Conversion conversion = Conversion::Copy;
};
Res<LeafType> leaf_type(const SchemaElement& element);

// Walks the schema tree of `md`, derives every column and the Arrow schema (key-value metadata
// included; ARROW:schema applied when readable). Nested fields: NotSupported.
Res<DerivedSchema> derive_schema(const FileMetaData& md);

}  // namespace platform::parquet
