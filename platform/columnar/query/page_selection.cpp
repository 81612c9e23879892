// Row ranges of a row group judged page by page through the ColumnIndex.
#include "platform/columnar/query/page_selection.hpp"

#include <optional>

#include "platform/columnar/query/prune.hpp"

namespace platform::query {

namespace {

using parquet::RowRanges;

// Works out which rows of one row group a condition may still need, from the bounds of each
// column's pages. The condition tree is walked from the top: a part that reads one column is
// tested against that column's pages, and the row ranges of the parts are then intersected for AND
// and united for OR. Ranges are half-open, and whatever cannot be judged keeps the whole group.
// rows_to_read starts the walk, and page_index_columns names the leaf columns whose indexes it can
// use.
struct Judge {
  const parquet::DerivedSchema& derived;
  const parquet::PageIndexes& indexes;
  int group;
  int64_t group_rows;
  // May be null; otherwise the counts are added to, not reset.
  PruneCounts* counts;

  RowRanges all() const { return {{0, group_rows}}; }

  // The leaf column of top-level field `field` when it is flat, else -1.
  int leaf_of(int field) const {
    if (field < 0 || static_cast<size_t>(field) >= derived.field_column.size()) return -1;
    return derived.field_column[static_cast<size_t>(field)];
  }

  RowRanges one_column(const Bound& b, int field) const {
    const int leaf = leaf_of(field);
    if (leaf < 0 || static_cast<size_t>(leaf) >= derived.columns.size()) return all();
    const parquet::ChunkPageIndex* idx = indexes.find(group, leaf);
    // An index that disagrees on the group's row count would place its pages at the wrong rows, so
    // it is not used.
    if (!idx || !idx->columns || idx->group_rows != group_rows) return all();
    const parquet::ColumnIndex& ci = *idx->columns;
    const parquet::ColumnDescriptor& column = derived.columns[static_cast<size_t>(leaf)];
    RowRanges kept;
    for (size_t p = 0; p < idx->offsets.pages.size(); ++p) {
      const auto [first, end] = idx->rows_of(p);
      std::optional<int64_t> nulls;
      if (ci.null_counts) nulls = (*ci.null_counts)[p];
      const ColumnBounds bounds = page_bounds(column, ci.min_values[p], ci.max_values[p],
                                              ci.null_pages[p], nulls, end - first);
      // `b` reads only `field`, so these bounds are all the page can offer; any other column is
      // reported as having none.
      const bool maybe = can_match(
          b, [&](int c) -> const ColumnBounds* { return c == field ? &bounds : nullptr; });
      // Counts judgements: a page is counted again when another part of the condition tests the
      // same column separately.
      if (counts) ++(maybe ? counts->pages_kept : counts->pages_skipped);
      if (maybe) kept.push_back({first, end});
    }
    return parquet::normalise(std::move(kept));
  }

  RowRanges judge(const Bound& b) const {
    const std::vector<int> fields = referenced_columns(b);
    // Comes before the AND/OR split so that `x > 1 AND x < 5` meets each page's bounds as a whole,
    // and so that a NOT over one column can be judged too.
    if (fields.size() == 1) return one_column(b, fields[0]);
    if (fields.empty()) return all();
    if (b.kind == BoundKind::And || b.kind == BoundKind::Or) {
      // Each starts from the value that changes nothing: all rows for AND, none for OR. In a group
      // of 100 rows, [0, 50) and [30, 100) give [30, 50) under AND and [0, 100) under OR.
      RowRanges out = b.kind == BoundKind::And ? all() : RowRanges{};
      for (const Bound& arg : b.args)
        out = b.kind == BoundKind::And ? parquet::intersect(out, judge(arg))
                                       : parquet::unite(out, judge(arg));
      return out;
    }
    // A NOT over several columns ends here too: its argument's ranges hold rows that may match, so
    // their complement could leave out rows the NOT accepts.
    return all();
  }
};

}  // namespace

std::vector<int> page_index_columns(const Bound& condition, const parquet::DerivedSchema& derived) {
  std::vector<int> out;
  for (int f : referenced_columns(condition)) {
    if (f < 0 || static_cast<size_t>(f) >= derived.field_column.size()) continue;
    const int leaf = derived.field_column[static_cast<size_t>(f)];
    // Fields without a single leaf are left out, matching one_column, which keeps all rows for
    // them.
    if (leaf >= 0) out.push_back(leaf);
  }
  return out;
}

RowRanges rows_to_read(const Bound& condition, const parquet::DerivedSchema& derived,
                       const parquet::PageIndexes& indexes, int group, int64_t group_rows,
                       PruneCounts* counts) {
  if (group_rows <= 0) return {};
  return Judge{derived, indexes, group, group_rows, counts}.judge(condition);
}

}  // namespace platform::query
