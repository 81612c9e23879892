// RecordScanner: a fast forward-only CSV record reader for pulling one column out of a file.
//
// It reads the file in large chunks and finds field and record ends with a 64-byte SIMD
// delimiter/newline scan, so a record costs a few instructions per field; only the projected
// field (or every field, for type inference) is kept, as a view into the chunk. Every record's
// fields are still counted, so ragged rows are seen.
//
// Dialect, the same record boundaries as platform/csv's CsvParser, so that row numbers agree
// with the viewer's: one delimiter byte; double-quote quoting with "" for a quote inside a quoted
// field (quotes are special only at the start of a field, and not at all when the delimiter is
// '"'); records ending in LF, CR or CR LF outside quotes; quoted fields spanning lines; blank
// lines skipped; the last record's line end optional.
//
//   auto scanner = RecordScanner::open(path, ',');
//   scanner->project(3);
//   while (true) { auto more = scanner->next(); if (!more) ...; if (!*more) break; use(field(3)); }
//
// Thread-safety: one thread at a time; views returned by field() live until the next next().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/columnar/csv_columns/null_rule.hpp"
#include "platform/error.hpp"

namespace platform::columnar {

class RecordScanner {
 public:
  // Bytes read from the file at a time; records longer than this grow the buffer.
  static constexpr size_t kChunkBytes = size_t{4} << 20;
  // A single record may not exceed this; hostile files must not make us buffer the whole disk.
  static constexpr size_t kMaxRecordBytes = size_t{1} << 30;

  // Opens `path`. The delimiter may not be CR or LF. Errors are the operating system's.
  // `limit`: the file ends there for the scanner (of a file still being written, the bytes of
  // its whole records).
  static Res<std::unique_ptr<RecordScanner>> open(const std::string& path, uint8_t delimiter,
                                                  std::optional<uint64_t> limit = std::nullopt);
  ~RecordScanner();
  RecordScanner(const RecordScanner&) = delete;
  RecordScanner& operator=(const RecordScanner&) = delete;

  // Keep only field `column` of each record; nullopt keeps every field. Default: every field.
  void project(std::optional<size_t> column) { projected_ = column; }

  // Moves to the next record: true when there is one, false at the end of the file.
  Res<bool> next();

  // 1-based number of the current record in the file (blank lines not counted).
  uint64_t record_number() const { return record_number_; }
  size_t field_count() const { return field_count_; }
  // Unescaped text of field i of the current record. REQUIRES: i < field_count() and i is the
  // projected column (or nothing is projected).
  std::string_view field(size_t i) const;
  // Whether field i began with a quote (its text may still be empty or read NULL). REQUIRES: as
  // field().
  bool field_quoted(size_t i) const;
  // Whether field i is a null under `rule`: written without quotes, and the marker or empty.
  bool field_is_null(size_t i, const NullRule& rule) const;

 private:
  struct FieldRef {
    size_t offset = 0;  // into buffer_, or into scratch_ when in_scratch
    size_t length = 0;
    bool in_scratch = false;
    bool quoted = false;
  };
  enum class Parse { Record, NeedMore };

  RecordScanner(int fd, uint8_t delimiter, uint64_t unread);
  Parse parse_record(bool at_eof);
  size_t find_stop(size_t p);
  Status refill();
  void keep_field(size_t index, FieldRef ref);

  int fd_;
  uint8_t delimiter_;
  bool quoting_;
  std::optional<size_t> projected_;
  std::vector<char> buffer_;  // capacity_ bytes of data plus SIMD padding
  size_t capacity_ = 0;
  size_t pos_ = 0;            // start of the next record
  size_t end_ = 0;            // end of valid data
  size_t next_pos_ = 0;       // where the record being parsed ends
  bool eof_ = false;
  uint64_t unread_;           // bytes the scanner may still read
  size_t mask_base_ = SIZE_MAX;  // cached stop bits of buffer_[mask_base_, mask_base_ + 64)
  uint64_t mask_ = 0;
  uint64_t record_number_ = 0;
  size_t field_count_ = 0;
  std::vector<FieldRef> fields_;  // every field, or one slot for the projected field
  std::string scratch_;           // unescaped quoted fields
};

}  // namespace platform::columnar
