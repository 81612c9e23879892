// Field trees: the Parquet group tree of one top-level field (with the levels the schema walk
// computed) turned into the FieldNode tree that the reader assembles, following the Parquet
// format's backward-compatibility rules for LIST and MAP groups; and the Arrow types of the
// nodes once the leaves' types are known.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/columnar/parquet/arrow_schema.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/error.hpp"

namespace platform::parquet {

// One schema element as the walk met it: its levels (counting the element itself) and, for a
// group, its children; for a primitive, its leaf column.
struct RawNode {
  size_t index = 0;  // into FileMetaData::schema
  int16_t def = 0;
  int16_t rep = 0;
  int column = -1;
  std::vector<RawNode> children;
};

// The FieldNode of a top-level element (levels of the root: 0). Errors name the group.
Res<FieldNode> field_node(const RawNode& raw, const FileMetaData& md);

// Applies the stored Arrow type of a leaf where it refines what Parquet says (schema.cpp).
void apply_hint(const ArrowFieldHint& hint, const SchemaElement& element, ColumnDescriptor& col);

// Fills in node.type bottom-up from the leaf columns' types. A list whose stored Arrow type
// (`hint`, may be null) is a LargeList becomes one; leaf hints refine the leaves' types.
void settle_types(FieldNode& node, const ArrowFieldHint* hint, const FileMetaData& md,
                  std::vector<ColumnDescriptor>& columns, int depth = 0);

}  // namespace platform::parquet
