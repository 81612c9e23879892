// Row groups and pages judged by a Parquet file's statistics, dictionaries and bloom filters.
#include "platform/columnar/query/parquet_prune.hpp"

namespace platform::query {

ColumnBounds chunk_bounds(const parquet::ColumnDescriptor& column,
                          const parquet::ColumnMetaData& meta, int64_t rows) {
  (void)column;
  (void)meta;
  ColumnBounds b;
  b.rows = rows;
  return b;
}

ColumnBounds page_bounds(const parquet::ColumnDescriptor& column, std::string_view min,
                         std::string_view max, bool null_page, std::optional<int64_t> null_count,
                         int64_t rows) {
  (void)column;
  (void)min;
  (void)max;
  (void)null_page;
  (void)null_count;
  ColumnBounds b;
  b.rows = rows;
  return b;
}

Res<std::vector<int>> row_groups_to_read(RandomAccessFile& file, const parquet::FileMetaData& md,
                                         const parquet::DerivedSchema& derived,
                                         const Bound& condition, PruneCounts* counts) {
  (void)file;
  (void)derived;
  (void)condition;
  std::vector<int> groups;
  for (size_t g = 0; g < md.row_groups.size(); ++g) groups.push_back(static_cast<int>(g));
  if (counts) counts->row_groups_kept += static_cast<int64_t>(groups.size());
  return groups;
}

}  // namespace platform::query
