// ColumnReader: decodes one leaf column across all row groups, a batch at a time: a flat
// (top-level, primitive) column straight into its array, a leaf of a nested field into its
// level entries (level_assembly.hpp builds the nested array from those). Pages are decoded as batches need them, so memory stays at one stored column
// chunk, one page and the batch; the state of the current page carries over between batches.
// Dictionary pages are decoded once per chunk into Arrow form and gathered from.
//
// Rows are passed over with skip(): a flat column drops the pages that hold none of the rows
// still wanted without decompressing them (by the chunk's OffsetIndex, whose plan then leaves
// them unread, or by a data page's value count) and decodes only the pages it stops in.
//
// Thread safety: one thread at a time; different ColumnReaders of one file may run in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/columnar/parquet/encoding/dictionary.hpp"
#include "platform/columnar/parquet/encoding/rle.hpp"
#include "platform/columnar/parquet/level_assembly.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/page_reader.hpp"
#include "platform/columnar/parquet/row_selection.hpp"
#include "platform/columnar/parquet/schema.hpp"

namespace platform::parquet {

// Pages whose encoding must be decoded whole (the delta encodings, BYTE_STREAM_SPLIT) and
// pages with legacy BIT_PACKED levels may hold at most this many values: their buffers are
// sized by the page's count, which RLE runs can make large from few bytes.
inline constexpr int64_t kMaxWholePageValues = int64_t{1} << 24;

// Level entries (list elements, nulls and empties included) that one batch of a nested leaf
// may hold: RLE levels make many entries from few bytes, so a damaged file could otherwise
// describe rows of billions of elements.
inline constexpr int64_t kMaxBatchEntries = int64_t{1} << 26;

// A dictionary page's values in the form ColumnReader gathers from: fixed-width Arrow values
// in `fixed`, variable-length ones as `offsets` (count + 1) and `data`.
struct DictionaryValues {
  std::vector<uint8_t> fixed;
  std::vector<int64_t> offsets;
  std::vector<uint8_t> data;
};

// Decodes the `count` PLAIN values of a dictionary page of `column` (whose conversion is not
// AllNull). Errors are Corruption without context: the caller names the chunk.
Status decode_dictionary(const ColumnDescriptor& column, std::span<const uint8_t> body,
                         size_t count, DictionaryValues& out);
// Rows decoded at once while passing over rows inside a page: the scratch they are decoded into
// stays small however many rows a page holds.
inline constexpr int64_t kSkipPieceRows = 4096;

class ColumnReader {
 public:
  // `group_rows`: the rows of every row group (all columns of a group agree on it).
  // `nested`: the leaf belongs to a nested field and is read with read_entries.
  ColumnReader(std::shared_ptr<const RandomAccessFile> file, const FileMetaData& md,
               const ColumnDescriptor& column, int column_index, std::vector<int64_t> group_rows,
               uint64_t footer_start, bool nested = false, ChunkSource* source = nullptr,
               std::shared_ptr<const ReadSelection> selection = nullptr);

  // The next `rows` rows of a flat column, continuing across row groups.
  Res<columnar::ArrayPtr> read(int64_t rows);
  // The level entries of the next `rows` rows of a nested leaf, continuing across pages and
  // row groups; `out` is overwritten.
  Status read_entries(int64_t rows, LeafEntries& out);
  // The rows of a flat column that `steps` take, after passing over the rows they skip.
  Res<columnar::ArrayPtr> read(std::span<const RowStep> steps);
  // Passes over the next `rows` rows (of a nested leaf: their entries, decoded and dropped).
  Status skip(int64_t rows);

 private:
  enum class Source : uint8_t { None, Plain, PlainBool, RleBool, Dictionary, Whole };

  Status start_group();
  // Loads the next data page; `skip_budget` rows may be passed over on the way (pages not read),
  // and the result says how many were.
  Res<int64_t> load_page(int64_t skip_budget = 0);
  Status fill(columnar::Array& out, int64_t base, int64_t rows);
  void prepare(columnar::Array& out, int64_t rows) const;
  Status discard(int64_t rows);
  Status load_dictionary(const Page& page);
  Status start_levels(const Page& page, std::span<const uint8_t>& body);
  Status start_nested_levels(const Page& page, std::span<const uint8_t>& body);
  Status decode_whole(std::span<const uint8_t> body, size_t count);
  Res<size_t> read_levels(columnar::Array& out, int64_t base, int64_t rows);
  Status read_values(columnar::Array& out, int64_t base, int64_t rows, size_t count);
  Status read_dictionary_values(columnar::Array& out, int64_t base, size_t count);
  Error error(const std::string& what) const;

  std::shared_ptr<const RandomAccessFile> file_;
  const FileMetaData& md_;
  const ColumnDescriptor& column_;
  int column_index_;
  std::vector<int64_t> group_rows_;
  uint64_t footer_start_;
  bool nested_;
  ChunkSource* chunk_source_;  // chunks fetched a row group at a time and read ahead, or null
  std::shared_ptr<const ReadSelection> selection_;  // or null: every chunk is read whole
  std::optional<ChunkPlan> plan_;                   // the current chunk's, when not read whole
  bool var_out_;       // Arrow values are offsets + data
  int32_t in_width_;   // stored bytes per value (fixed-width physical types)
  int32_t out_width_;  // Arrow bytes per value (fixed-width Arrow types)

  int group_ = -1;
  int64_t group_rows_left_ = 0;
  int64_t group_total_ = 0;  // rows of the current group
  int64_t chunk_values_left_ = 0;  // level entries (rows, for a flat column)
  bool chunk_started_ = false;     // nested: the chunk's first entry has been read
  PageReader pages_;

  // The dictionary of the current chunk, in Arrow form.
  bool have_dictionary_ = false;
  uint32_t dict_size_ = 0;
  DictionaryValues dict_;

  // The current data page.
  int64_t page_rows_left_ = 0;
  Source source_ = Source::None;
  PageEncoding page_encoding_ = PageEncoding::Plain;
  std::span<const uint8_t> body_;
  size_t body_pos_ = 0;                        // bytes, or bits for PlainBool
  std::optional<RleBitPackedDecoder> levels_;  // RLE definition levels
  std::vector<int16_t> all_levels_;            // levels decoded whole
  std::vector<int16_t> all_rep_;               // nested: repetition levels, decoded whole
  size_t all_levels_pos_ = 0;
  bool have_all_levels_ = false;
  std::optional<RleBitPackedDecoder> rle_bool_;
  std::optional<DictionaryIndexDecoder> indices_;
  std::vector<uint8_t> whole_fixed_;  // a page decoded whole, stored form
  std::vector<int64_t> whole_offsets_;
  std::vector<uint8_t> whole_data_;
  size_t whole_pos_ = 0;

  // Scratch, reused between batches.
  std::vector<int16_t> level_scratch_;
  std::vector<uint32_t> index_scratch_;
  std::vector<uint8_t> raw_scratch_;
  std::vector<int64_t> offsets_scratch_;
  columnar::Array skip_scratch_;
  LeafEntries skip_entries_;
};

}  // namespace platform::parquet
