// PageReader: walks the pages of one column chunk. It reads the chunk's stored bytes once,
// decodes each page header, checks sizes and the page CRC, decompresses the page and hands out
// data pages with their level bytes and value bytes separated; index pages are skipped. Given a
// ChunkPlan (row_selection.hpp) it reads only the planned parts: the bytes before the first data
// page, then the planned pages, each checked to be exactly where the OffsetIndex put it.
//
// Thread safety: one thread at a time; the file may be shared (it is read with pread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/row_selection.hpp"
#include "platform/error.hpp"
#include "platform/io/file.hpp"

namespace platform::parquet {

// How far the last page of a chunk may run past the chunk's stated size. Old Java writers
// (before PARQUET-816 was fixed) left a dictionary page header out of the chunk's total size,
// so their last page ends up to this many bytes beyond it. Only the page that starts inside the
// chunk may use it, and never beyond the file's data part.
inline constexpr uint64_t kChunkOverrunAllowance = 100;

// The stored bytes of a column chunk as PageReader reads them: from the dictionary page (or
// the first data page) through the stated size plus what kChunkOverrunAllowance permits. An
// error (without context) when the chunk lies outside the data part, which ends at
// `footer_start`.
Res<ByteRange> chunk_range(const ColumnMetaData& meta, uint64_t footer_start);

// Where a PageReader takes a chunk's stored bytes from instead of reading them itself: a
// prefetcher that fetched the chunks of a whole row group at once, or a local file's read-ahead
// (chunk_prefetch.hpp).
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // Fills `out` with the bytes of `ranges` end to end (resized to their sum): the chunk of leaf
  // column `column` in row group `group`, whole (one range) or the parts a ChunkPlan reads.
  virtual Status take(int group, int column, std::span<const ByteRange> ranges,
                      std::vector<uint8_t>& out) = 0;
  // The whole chunk, one range.
  Status take(int group, int column, ByteRange range, std::vector<uint8_t>& out) {
    return take(group, column, std::span<const ByteRange>(&range, 1), out);
  }
};

struct Page {
  PageType type = PageType::DataPage;
  int32_t num_values = 0;
  PageEncoding encoding = PageEncoding::Plain;
  // v1: repetition levels, then definition levels, as stored (4-byte length + RLE, or
  // BIT_PACKED) at the front of `body` (each only when its maximum level is above 0);
  // v2: the levels in `rep_levels` and `def_levels` (RLE without a length prefix).
  PageEncoding def_encoding = PageEncoding::Rle;
  PageEncoding rep_encoding = PageEncoding::Rle;
  bool v2 = false;
  int32_t v2_num_nulls = 0;
  std::span<const uint8_t> rep_levels;  // v2 only
  std::span<const uint8_t> def_levels;  // v2 only
  std::span<const uint8_t> body;        // valid until the next call of next()
  // A data page passed over unread (next()'s `skip_values`): only num_values is set.
  bool skipped = false;
  // Planned pages: the page's first row in its row group and its rows, by the OffsetIndex.
  std::optional<int64_t> first_row;
  int64_t planned_rows = 0;
};

class PageReader {
 public:
  explicit PageReader(std::shared_ptr<const RandomAccessFile> file) : file_(std::move(file)) {}

  // Starts a chunk: reads its bytes, checked to lie between the leading magic and the footer.
  // `context` names the column and row group in every error ("column 'x' in row group 3").
  // Buffers are reused from chunk to chunk. `meta` must outlive the reading of the chunk.
  // With `source`, the bytes come from it as the chunk of (`group`, `column`).
  // With `plan`, only its parts are read (the plan must outlive the reading of the chunk).
  Status open(const ColumnMetaData& meta, std::string context, uint64_t footer_start,
              ChunkSource* source = nullptr, int group = 0, int column = 0,
              const ChunkPlan* plan = nullptr);
  // The next dictionary or data page, or std::nullopt at the end of the chunk (of the plan).
  // A data page of at most `skip_values` values is passed over without its CRC check or
  // decompression and returned with `skipped` set: for a flat column, whose values are its rows,
  // a caller skipping that many rows needs none of it. Under a plan, a planned page whose rows
  // all lie before row `skip_before_row` of the group is passed over so.
  Res<std::optional<Page>> next(int64_t skip_values = 0, int64_t skip_before_row = 0);

  const std::string& context() const { return context_; }
  Error error(const std::string& what) const;

 private:
  Status decompress_into(std::span<const uint8_t> in, size_t out_size);
  // The page whose header `h` was read and whose stored bytes are `stored`.
  Res<std::optional<Page>> finish(const PageHeader& h, std::span<const uint8_t> stored,
                                  int64_t index, int64_t skip_values);
  Res<std::optional<Page>> next_planned(int64_t skip_before_row);
  // A page buffer of at least `size` bytes. Not zero-filled: a header that claims a large size
  // costs address space, not memory, until the codec really writes that much.
  Status reserve_page(size_t size);

  std::shared_ptr<const RandomAccessFile> file_;
  const ColumnMetaData* meta_ = nullptr;
  std::string context_;
  std::vector<uint8_t> chunk_;  // the chunk as stored, and the overrun allowance after it
  size_t stated_size_ = 0;      // the chunk's size as its metadata states it
  size_t pos_ = 0;
  uint64_t chunk_offset_ = 0;
  std::unique_ptr<uint8_t[]> page_;  // decompressed page bytes
  size_t page_capacity_ = 0;
  int64_t page_index_ = 0;
  const ChunkPlan* plan_ = nullptr;
  size_t planned_next_ = 0;  // the plan's next page
};

}  // namespace platform::parquet
