// The page index of a column chunk: its OffsetIndex (where each data page lies and the first row
// it holds) and its ColumnIndex (each page's min and max, whether it holds only nulls, its null
// count), decoded from the Thrift compact protocol and checked against the chunk they describe.
//
//   auto indexes = reader.read_page_indexes({0, 3}, {2}, true);    // reader.hpp; one read call
//   if (const ChunkPageIndex* idx = indexes->find(3, 2))          // row group 3, leaf column 2
//     for (size_t p = 0; p < idx->offsets.pages.size(); ++p) use(idx->rows_of(p), ...);
//
// A broken index is left out (the chunk is then read whole), never an error: the index only
// saves reading, and the data it describes may be sound. A ColumnIndex that does not agree with
// its OffsetIndex is left out alone, so the pages may still be skipped by row.
//
// Thread safety: the functions only read their arguments; the values are immutable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/error.hpp"
#include "platform/io/file.hpp"

namespace platform::parquet {

// Stored bytes of one chunk's OffsetIndex or ColumnIndex. An index names a few dozen bytes per
// page; a chunk of a million pages stays below this, and a length beyond it is not an index.
inline constexpr int64_t kMaxPageIndexBytes = int64_t{16} << 20;
// Index bytes read by one call for all the chunks asked for: memory held while they are decoded.
// Indexes beyond it are left out, as if the file had none.
inline constexpr uint64_t kMaxPageIndexReadBytes = uint64_t{64} << 20;
// Pages one chunk's index may list: a chunk of 128 Ki pages of 8 KiB is 1 GiB, beyond what
// writers put in one chunk. A page decodes to about 100 bytes (its location, bounds as strings,
// counts), where it may take 7 stored bytes: the count, not the bytes, bounds the memory.
inline constexpr uint32_t kMaxIndexedPages = uint32_t{1} << 17;
// Pages decoded by one read_page_indexes call, over all its chunks (about 50 MiB decoded);
// indexes beyond it are left out.
inline constexpr uint64_t kMaxIndexedPagesPerRead = uint64_t{1} << 19;

struct PageLocation {
  int64_t offset = 0;                // of the page header, in the file
  int32_t compressed_page_size = 0;  // header included
  int64_t first_row_index = 0;       // within the row group
};

struct OffsetIndex {
  std::vector<PageLocation> pages;
};

enum class BoundaryOrder : int32_t { Unordered = 0, Ascending = 1, Descending = 2 };

struct ColumnIndex {
  std::vector<bool> null_pages;
  std::vector<std::string> min_values, max_values;  // as stored (plain encoding, maybe truncated)
  BoundaryOrder boundary_order = BoundaryOrder::Unordered;
  std::optional<std::vector<int64_t>> null_counts;
};

// The index of one column chunk, checked: pages ascending inside the chunk, first rows
// ascending from 0 and below the group's rows; the ColumnIndex, when present, has as many pages.
struct ChunkPageIndex {
  OffsetIndex offsets;
  std::optional<ColumnIndex> columns;
  int64_t group_rows = 0;

  // Rows [first, end) of page `p` within the row group.
  std::pair<int64_t, int64_t> rows_of(size_t p) const {
    const int64_t first = offsets.pages[p].first_row_index;
    const int64_t end =
        p + 1 < offsets.pages.size() ? offsets.pages[p + 1].first_row_index : group_rows;
    return {first, end};
  }
};

// The indexes read for some row groups and leaf columns, by (group, leaf column).
struct PageIndexes {
  std::map<std::pair<int, int>, ChunkPageIndex> chunks;
  const ChunkPageIndex* find(int group, int column) const {
    auto it = chunks.find({group, column});
    return it == chunks.end() ? nullptr : &it->second;
  }
};

// Decoders of the Thrift structures; errors are Corruption naming the field, or the limit when
// a list holds more than `max_pages` entries.
Res<OffsetIndex> decode_offset_index(std::span<const uint8_t> bytes,
                                     uint32_t max_pages = kMaxIndexedPages);
Res<ColumnIndex> decode_column_index(std::span<const uint8_t> bytes,
                                     uint32_t max_pages = kMaxIndexedPages);

// Whether `index` can be trusted for the chunk `meta` of a group of `group_rows` rows in a file
// whose data part ends at `footer_start`: an error saying what disagrees, else nothing.
Status check_offset_index(const OffsetIndex& index, const ColumnMetaData& meta, int64_t group_rows,
                          uint64_t footer_start);
Status check_column_index(const ColumnIndex& index, size_t pages);

// Reads the indexes of the chunks of `columns` in `groups` (with their ColumnIndex when
// `with_column_index`), all with one read_ranges call. Chunks without an index, or with one that
// is out of bounds or broken, are left out; a failed read leaves all out.
PageIndexes read_page_indexes(const RandomAccessFile& file, const FileMetaData& md,
                              std::span<const int64_t> group_rows, uint64_t footer_start,
                              std::span<const int> groups, std::span<const int> columns,
                              bool with_column_index);

}  // namespace platform::parquet
