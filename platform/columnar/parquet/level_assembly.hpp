// Level assembly: definition and repetition levels of a field's leaf columns turned into
// nested arrays (List, LargeList, Struct, Map) with nulls at every level. Each leaf gives the
// level entries of the same run of whole rows; every node is laid out from the levels of the
// first leaf below it, and every count that two leaves must agree on is checked, so levels
// that contradict each other are an error, never a wrong read.
//
//   LeafEntries e = ...;                  // per leaf column, for the rows of one batch
//   std::vector<const LeafEntries*> by_column = {&e};   // the field's leaves, in order
//   auto array = assemble_field(node, by_column, first_leaf_column);
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/error.hpp"

namespace platform::parquet {

// The level entries of one leaf column over a run of whole rows.
struct LeafEntries {
  // Entry-aligned values of the leaf's type: entry i holds a value where def[i] is the
  // column's maximum definition level, and is null elsewhere.
  columnar::Array values;
  std::vector<int16_t> def;
  std::vector<int16_t> rep;
};

// Checks the levels of `e` against the column's maxima: levels in range, the same number of
// definition levels, repetition levels and values, rows starting at repetition level 0, and no
// entry repeating a list that its definition level says is absent.
Status check_levels(const LeafEntries& e, const ColumnDescriptor& column);

// Assembles the array of `node` over the rows the entries hold. `by_column[c - first_column]`
// are the entries of leaf column c (each must have passed check_levels).
Res<columnar::ArrayPtr> assemble_field(const FieldNode& node,
                                       const std::vector<const LeafEntries*>& by_column,
                                       int first_column);

}  // namespace platform::parquet
