// The page choice of a single file's conversion (see read_plan.hpp).
#include "src/main/convert/read_plan.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/query/page_selection.hpp"

namespace gridpeek {

// Nothing is written to `options` until the last check has passed, so each nullopt return leaves
// it as the caller gave it.
std::optional<uint64_t> plan_pages(const platform::parquet::ParquetReader& reader,
                                   const platform::parquet::DerivedSchema& derived,
                                   const platform::query::Bound& condition,
                                   platform::parquet::BatchReaderOptions& options) {
  const auto& md = reader.metadata();
  std::vector<int> groups;
  if (options.row_groups) {
    groups = *options.row_groups;
  } else {
    for (size_t g = 0; g < md.row_groups.size(); ++g) groups.push_back(static_cast<int>(g));
  }
  const std::vector<int> columns = platform::query::page_index_columns(condition, derived);
  if (groups.empty() || columns.empty()) return std::nullopt;
  // With the indexes of the columns read beside them, in the same request: the reader then
  // needs to read none of its own.
  std::vector<int> all = columns;
  // An empty options.columns means every field is read. A field whose field_column is negative has
  // no column to ask an index for and is skipped.
  for (size_t f = 0; f < derived.fields.size(); ++f) {
    const bool read = options.columns.empty() ||
                      std::find(options.columns.begin(), options.columns.end(),
                                static_cast<int>(f)) != options.columns.end();
    if (read && derived.field_column[f] >= 0) all.push_back(derived.field_column[f]);
  }
  // A condition column that is also read appears twice: {2} plus {0, 1, 2} becomes {0, 1, 2}.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  auto indexes = std::make_shared<const platform::parquet::PageIndexes>(
      reader.read_page_indexes(groups, all, true));
  if (indexes->chunks.empty()) return std::nullopt;
  // Indexed by the file's group number, not by position in `groups`: with groups {1, 3} of 4,
  // entries 0 and 2 stay empty. A kept group left empty here is read whole.
  std::vector<std::optional<platform::parquet::RowRanges>> ranges(md.row_groups.size());
  uint64_t rows = 0;
  bool narrowed = false;
  for (int g : groups) {
    // Every index of a group states its rows; without one the group is read whole.
    int64_t group_rows = -1;
    for (int c : columns)
      if (const auto* idx = indexes->find(g, c)) group_rows = idx->group_rows;
    // A negative num_rows counts as 0, since the cast to unsigned would turn it into a huge total.
    if (group_rows < 0) {
      rows += static_cast<uint64_t>(
          std::max<int64_t>(0, md.row_groups[static_cast<size_t>(g)].num_rows));
      continue;
    }
    auto chosen = platform::query::rows_to_read(condition, derived, *indexes, g, group_rows);
    rows += static_cast<uint64_t>(platform::parquet::row_count(chosen));
    // One group that loses a row is enough: 200 rows chosen of 1000, beside an unindexed group of
    // 500, returns 700.
    if (platform::parquet::row_count(chosen) < group_rows) narrowed = true;
    ranges[static_cast<size_t>(g)] = std::move(chosen);
  }
  if (!narrowed) return std::nullopt;
  options.row_ranges = std::move(ranges);
  options.page_indexes = std::move(indexes);
  return rows;
}

std::shared_ptr<const platform::query::RowFilter> read_matching_rows(
    std::shared_ptr<const platform::query::RowFilter> filter,
    platform::parquet::BatchReaderOptions& options) {
  if (!filter || !filter->selects_rows()) return filter;
  platform::parquet::RowPredicate predicate;
  predicate.fields = filter->condition_columns();
  // The lambda holds its own reference to the original filter, which keeps the condition alive for
  // as long as the reader has the predicate, even once the caller has replaced its filter with the
  // one returned.
  predicate.keep = [filter](const platform::columnar::RecordBatch& batch) {
    return filter->matching_rows(batch);
  };
  options.predicate = std::move(predicate);
  return std::make_shared<const platform::query::RowFilter>(filter->without_condition());
}

}  // namespace gridpeek
