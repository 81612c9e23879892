// ColumnScanner: reads one field of every record in a byte range of a CSV file, for the column
// summary. It walks only as far into a record as the wanted field, then jumps to the record's
// end with the index pass's search (a quote or a line break, a quote mattering only where it
// opens a field), so the fields after the wanted one cost almost nothing. The bytes are read
// through bit masks of 64-byte blocks (delimiters, quotes, line breaks), made a window of blocks
// at a time; next_values() takes records without quotes many at a time straight from the masks,
// and leaves any other record to the field-by-field parser.
//
// A range starts at a record start (offset 0, or a position the index thread reported) and ends
// at another or at the end of the file, so that ranges scanned apart, even in parallel, read
// exactly the records a single scan would. Record boundaries and field texts are the ones the
// viewer's parser finds: fields split at the delimiter; a '"' opens a quoted field only at a
// field's start ("" inside stands for one '"', text after the closing quote is kept, an
// unclosed quote runs to the end of the file; no quoting when the delimiter is '"'); records end
// at LF, CR or CR LF outside quotes; blank lines are not records. Each kept field tells whether
// it was quoted, so that the summary can tell a written-out null (NULL) from the text "NULL".
//
//   auto scanner = ColumnScanner::open(path, ',', ScanRange{}, 3);
//   while (true) { auto more = scanner->next(); ...; if (!*more) break; use(scanner->value()); }
//   std::vector<std::optional<std::string_view>> values;            // or a batch at a time
//   while (true) { auto more = scanner->next_values(values, 512); ...; if (!*more) break; }
//
// Thread-safety: one thread per scanner; scanners on the same file are independent. Views stay
// valid until the next next() or next_values().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace tabsift {

struct ScanRange {
  uint64_t begin = 0;           // byte offset of a record start (or of blank lines before it)
  std::optional<uint64_t> end;  // a later record start; nullopt: the end of the file
  uint64_t records_before = 0;  // records of the file before `begin`, for error texts
};

class ColumnScanner {
 public:
  // Bytes read at a time (two parts scanned at once keep theirs in cache); a record longer than
  // this grows the buffer up to kMaxRecordBytes.
  static constexpr size_t kChunkBytes = size_t{1} << 20;
  // A longer record is an error: a file without line breaks must not be buffered whole.
  static constexpr size_t kMaxRecordBytes = size_t{64} << 20;

  // `column`: the field to keep; nullopt keeps every field (a row filter needs them all).
  // The delimiter may not be CR or LF. Errors name the path. Tests pass small chunks to cross
  // chunk ends everywhere.
  static platform::Res<std::unique_ptr<ColumnScanner>> open(const std::string& path,
                                                            uint8_t delimiter, ScanRange range,
                                                            std::optional<size_t> column,
                                                            size_t chunk_bytes = kChunkBytes);
  // Whether scanners opened from now on use AVX2, BMI1 and POPCNT where the CPU has them (the
  // default); tests turn it off to run the portable code too.
  static void allow_wide_masks(bool allow);
  ~ColumnScanner();
  ColumnScanner(const ColumnScanner&) = delete;
  ColumnScanner& operator=(const ColumnScanner&) = delete;

  // Moves to the next record of the range: true when there is one, false at the range's end.
  platform::Res<bool> next();
  // The kept field (a column given) of each of the next records, many at a time: fills `values`
  // with one entry per record, nullopt for a record too short to hold the column, up to `max`
  // (> 0) records; false with `values` empty at the range's end. A batch ends where the bytes
  // read so far do, so it may be short. The views stay valid until the next call of either
  // kind; record_number() is then the batch's last record's.
  platform::Res<bool> next_values(std::vector<std::optional<std::string_view>>& values,
                                  size_t max);
  // The places in the last batch whose kept field was quoted, ascending. Records without quotes
  // (most of them) are read in bulk and never land here, so the list is short.
  const std::vector<size_t>& quoted_places() const { return quoted_places_; }

  // 1-based number of the current record in the file.
  uint64_t record_number() const { return record_number_; }
  // The kept column's text, nullopt when the record is too short to hold it.
  std::optional<std::string_view> value() const;
  bool value_quoted() const { return has_value_ && kept_.quoted; }
  // Every field of the record (only when no column was given).
  size_t field_count() const { return fields_.size(); }
  std::string_view field(size_t i) const;
  bool field_quoted(size_t i) const { return fields_[i].quoted; }

 private:
  struct FieldRef {
    size_t offset = 0;  // into the buffer, or into scratch_ when in_scratch
    size_t length = 0;
    bool in_scratch = false;
    bool quoted = false;  // the field opened with a quote
  };
  enum class Parse { Record, NeedMore, End };
  // Where the bytes of a 64-byte block that matter are, a bit per byte.
  struct Masks {
    uint64_t stop = 0;         // delimiter, CR, LF
    uint64_t quote_break = 0;  // quote (where quoting applies), CR, LF
    uint64_t brk = 0;          // CR, LF
    uint64_t quote = 0;        // '"' where it may open a field (none without quoting)
  };

  ColumnScanner(int fd, std::string path, uint8_t delimiter, ScanRange range,
                std::optional<size_t> column, uint64_t limit, size_t chunk_bytes);
  Parse parse_record(bool at_end);
  // Records from pos_ whose bytes hold no quote, up to `room` of them, their kept fields into
  // `out`, read from the block masks: the delimiters before the kept field counted a block at a
  // time, then its end and the line break. Stops (pos_ at the record) at the first record it
  // cannot take: one with a quote, or not wholly read yet. Returns the records taken.
  size_t scan_plain_records(std::optional<std::string_view>* out, size_t room);
  size_t scan_plain_records_bmi(std::optional<std::string_view>* out, size_t room);
  template <typename Emit>
  size_t walk_plain(Emit&& emit, size_t room);
  // The kept field of the record at p straight from the block masks, when no quote comes before
  // its end and the bytes hold it: sets the field and next_pos_ (or returns NeedMore while the
  // rest of the record is not in yet). nullopt leaves the record to parse_record's field loop.
  std::optional<Parse> cut_unquoted(size_t p, bool at_end);
  // Where the record goes on after its field ending at the delimiter before p: past its line
  // break, or end_ at the end of the input; nullopt when more bytes are needed to tell.
  std::optional<size_t> record_end(size_t p, bool at_end);
  // The quoted field whose opening quote is at p: its closing quote, end_ when unclosed; sets
  // `doubled` when it holds "". nullopt when more bytes are needed to tell.
  std::optional<size_t> closing_quote(size_t p, bool at_end, bool& doubled) const;
  size_t next_stop(size_t p);            // delimiter, CR or LF; end_ when none
  size_t next_quote_or_break(size_t p);  // '"', CR or LF; end_ when none
  void load_block(size_t base) {
    block_base_ = base;
    masks_ = masks_at(base);
  }
  // The masks of the block at `base` (a multiple of 64 below end_), from the window.
  const Masks& masks_at(size_t base) {
    const size_t k = (base - window_base_) >> 6;  // huge when base is before the window
    if (k < window_blocks_) return window_[k];
    fill_window(base);
    return window_[0];
  }
  void fill_window(size_t base);
  platform::Status refill();
  FieldRef unescape(size_t content, size_t close, size_t after, size_t stop, bool doubled);

  int fd_;
  std::string path_;
  uint8_t delimiter_;
  bool quoting_;
  std::optional<size_t> column_;
  uint64_t limit_;            // file offset where the range ends
  uint64_t buffer_offset_;    // file offset of buffer_[0]
  std::vector<char> buffer_;  // capacity_ bytes plus padding for 64-byte block loads
  size_t capacity_;
  size_t pos_ = 0;                 // start of the next record
  size_t end_ = 0;                 // end of valid bytes
  size_t next_pos_ = 0;            // where the record just parsed ends
  size_t block_base_ = SIZE_MAX;  // masks_ describe buffer_[block_base_, +64)
  Masks masks_;
  // The masks of up to kWindowBlocks blocks from window_base_ on, made in one go (the mask
  // making runs at full width, and none is made twice).
  static constexpr size_t kWindowBlocks = 64;
  std::array<Masks, kWindowBlocks> window_;
  size_t window_base_ = 0;
  size_t window_blocks_ = 0;
  uint64_t record_number_;
  std::vector<FieldRef> fields_;  // every field (no column given)
  FieldRef kept_;                 // the kept field (a column given), when has_value_
  bool has_value_ = false;
  // next_values(): the batch's kept fields in scratch_, by their place in the batch (a view
  // into scratch_ is made once the batch is complete: appending may move it).
  std::vector<std::pair<size_t, FieldRef>> scratch_refs_;
  std::string scratch_;  // unescaped quoted fields (of the record, or of the whole batch)
  std::vector<size_t> quoted_places_;  // next_values(): see quoted_places()
  bool wide_masks_;      // the CPU has AVX2, BMI1 and POPCNT for the masks and the walk
};

}  // namespace tabsift
