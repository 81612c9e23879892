// prune: whether any row of a place (a file, a row group, a page) can satisfy a bound --where
// condition, judged only by what is known of its columns without reading their values: bounds,
// null counts, the full set of values (a dictionary), a membership test (a bloom filter).
//
//   ColumnBounds b;                                   // what a row group's statistics say
//   b.min = ...; b.max = ...; b.has_min = b.has_max = true; b.null_count = 0; b.rows = 1000;
//   bool maybe = can_match(condition, [&](int column) { return column == 3 ? &b : nullptr; });
//   if (!maybe) skip();                               // provably no matching row there
//
// The answer is conservative: false only when no row can match; anything not understood (a
// function, an arithmetic expression, a column without bounds) counts as "may match". Callers
// build the bounds from their own source (Parquet statistics and page index, Delta file
// statistics, Iceberg manifest bounds, partition values) in the evaluator's value
// representation (bind.hpp: Scalar for the column's value_type_of), leaving out what they cannot
// trust.
//
// Thread-safety: can_match only reads its arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/columnar/query/bind.hpp"

namespace platform::query {

// What is known of one column's values in one place. Every member is optional knowledge:
// unset means unknown, never "none".
struct ColumnBounds {
  // Bounds of the non-null values other than NaN, inclusive: every such value v has
  // min <= v <= max in the evaluator's order (text and bytes by their bytes, exact kinds by
  // value). A truncated bound is still a bound when it is on the safe side.
  bool has_min = false, has_max = false;
  Scalar min, max;
  // Float columns: whether a NaN may be present (NaN is greater than every number and equal to
  // itself, and bounds never include it). Only a source that counts NaNs may clear it.
  bool nan_possible = true;
  std::optional<int64_t> null_count;  // NULLs among the rows
  std::optional<int64_t> rows;        // rows in the place
  // Every distinct non-null value of the place (a dictionary that all its values use), or null.
  const std::vector<Scalar>* values = nullptr;
  // A membership test that may say yes for values absent (a bloom filter) but never no for a
  // value present; empty when there is none.
  std::function<bool(const Scalar&)> may_contain;
};

// The bounds known for a column of the bound schema (Bound::column), or null when nothing is.
using BoundsLookup = std::function<const ColumnBounds*(int column)>;

// False only when no row of the place can make `condition` true.
bool can_match(const Bound& condition, const BoundsLookup& bounds);

// `condition` with each column c renumbered to[c], for the same columns in another order (a
// file read with fewer columns, a dataset's part). A column mapped to -1, or beyond `to`, is
// one nothing is known of: can_match asks no bounds for it. Evaluating such a condition is an
// error, so only can_match may be given one.
Bound remap_columns(const Bound& condition, const std::vector<int>& to);

}  // namespace platform::query
