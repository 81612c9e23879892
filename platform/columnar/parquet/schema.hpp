// Schema derivation: the leaf column descriptors of a Parquet schema (path, physical type,
// maximum levels) and the Arrow-style schema of its top-level fields, following the Arrow
// libraries' mapping of physical types and annotations, refined by a stored Arrow schema.
// Nested fields (groups, lists in their standard, legacy and unannotated forms, maps) become a
// tree of FieldNodes that says how the leaves' levels are assembled into nested arrays.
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
  columnar::TypePtr type;   // Arrow type of the values
  Conversion conversion = Conversion::Copy;
  // Definition level of each repeated ancestor, outermost first: an entry whose repetition
  // level is k must have a definition level of at least repeated_def[k - 1].
  std::vector<int16_t> repeated_def;
};

// How one field is assembled from level streams. A node's value is present (not null) where
// the definition level reaches `def_level`; a list's or map's elements exist where it reaches
// `elem_def`, and a new element starts where the repetition level is at most `elem_rep`.
struct FieldNode {
  enum class Kind : uint8_t { Leaf, Struct, List, Map };
  Kind kind = Kind::Leaf;
  std::string name;
  bool nullable = true;
  int16_t def_level = 0;
  int16_t elem_def = 0;              // List, Map
  int16_t elem_rep = 0;              // List, Map
  int column = -1;                   // Leaf: index into DerivedSchema::columns
  // The schema element the node stands for (its name and field id); a map's entries struct has
  // its repeated key-value group. 0 (the root) for none.
  size_t element = 0;
  bool variant = false;              // Struct: a group annotated VARIANT
  std::vector<FieldNode> children;   // Struct: fields; List: the element; Map: the entries struct
  columnar::TypePtr type;
};

// The leaf columns of a node's subtree, in schema order.
void leaf_columns(const FieldNode& node, std::vector<int>& out);

struct DerivedSchema {
  std::vector<ColumnDescriptor> columns;  // one per leaf, in schema order
  columnar::SchemaPtr schema;             // one field per top-level field
  std::vector<FieldNode> fields;          // one per top-level field
  std::vector<int> field_column;          // top-level field -> its leaf column, -1 when nested
};

// The Arrow type of a primitive leaf and how its values are converted. Errors name the column.
struct LeafType {
  columnar::TypePtr type;
  Conversion conversion = Conversion::Copy;
};
Res<LeafType> leaf_type(const SchemaElement& element);

// Walks the schema tree of `md`, derives every column and the Arrow schema (key-value metadata
// included; ARROW:schema applied when readable). Malformed list and map groups: Corruption.
Res<DerivedSchema> derive_schema(const FileMetaData& md);

}  // namespace platform::parquet
