// CsvParser: a streaming CSV parser that knows where it is. Before each read it reports the byte
// offset, line and record number of the next record, and it can be put back at any position it
// reported earlier.
//
// Dialect: fields separated by one delimiter byte; a field that starts with '"' is quoted and a
// doubled '"' inside stands for one (a '"' elsewhere is an ordinary byte; quoting is off when the
// delimiter is '"'); a record ends at LF, CR or CR LF outside quotes; empty lines are not
// records; records may have any number of fields; each field must be valid UTF-8. Lines count
// every CR, LF and CR LF in the file, inside quoted fields too. Each field tells whether it was
// quoted, so that a reader can tell a written-out null (NULL) from the text "NULL".
//
//   auto parser = CsvParser::open(path, CsvDialect{';'});
//   while (true) {
//     CsvPosition at = parser->position();
//     auto got = parser->read_record();   // false at the end; an error still consumes the record
//     if (got.ok() && !*got) break;
//     if (got.ok()) use(parser->record());
//   }
//
// skip_records() walks over records without splitting or checking fields, several times faster
// than reading them; it finds the same record boundaries.
//
// Thread-safety: none; one parser per thread. Parsers on the same file are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::csv {

struct CsvPosition {
  uint64_t byte_offset = 0;    // first byte of the record (or of empty lines before it)
  uint64_t line = 1;           // 1-based line at that byte; 0 when not known
  uint64_t record_number = 0;  // records before this one
  bool operator==(const CsvPosition&) const = default;
};

struct CsvDialect {
  uint8_t delimiter = ',';
};

// Where the parser's bytes come from: a file, or memory in tests and fuzzing.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to out.size() bytes at `offset`; 0 at the end.
  virtual Res<size_t> read_at(uint64_t offset, std::span<uint8_t> out) = 0;
};

// One record's fields, views into storage reused from record to record.
class CsvRecord {
 public:
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1] & kEndBits;
    return std::string_view(data_).substr(begin, (ends_[i] & kEndBits) - begin);
  }
  // Whether field i started with a quote (its text may still be empty or read NULL).
  bool quoted(size_t i) const { return (ends_[i] & kQuotedBit) != 0; }
  std::vector<std::string> to_strings() const;

 private:
  friend class CsvParser;
  // A field's end offset and, in its top bit, whether it was quoted: one word per field, so the
  // flag costs the field loop nothing but an OR (offsets stay below kMaxRecordBytes).
  static constexpr size_t kQuotedBit = ~(~size_t{0} >> 1);
  static constexpr size_t kEndBits = ~kQuotedBit;
  std::string data_;          // every field's bytes, back to back
  std::vector<size_t> ends_;  // end of each field in data_, with kQuotedBit
};

class CsvParser {
 public:
  // Read size of one refill; large reads keep system calls rare on multi-gigabyte files.
  static constexpr size_t kDefaultBufferBytes = size_t{1} << 20;
  // A record larger than this, or with more fields, is a read error (it is still consumed), so
  // a file without line breaks or with an unclosed quote cannot exhaust memory.
  static constexpr size_t kMaxRecordBytes = size_t{64} << 20;
  static constexpr size_t kMaxFields = size_t{1} << 20;

  // Errors name the path and carry the operating system's text.
  static Res<CsvParser> open(const std::string& path, CsvDialect dialect,
                             size_t buffer_bytes = kDefaultBufferBytes);
  // Parses bytes that must outlive the parser.
  static CsvParser over_memory(std::string_view bytes, CsvDialect dialect,
                               size_t buffer_bytes = kDefaultBufferBytes);
  // Parses whatever `source` gives, for inputs that may grow (see forget_end).
  static CsvParser over_source(std::unique_ptr<ByteSource> source, CsvDialect dialect,
                               size_t buffer_bytes = kDefaultBufferBytes);

  CsvPosition position() const {
    return {buf_offset_ + pos_, lines_known_ ? line_ : 0, record_number_};
  }
  // REQUIRES: `at` was reported by position() of a parser on the same bytes.
  void seek(const CsvPosition& at);
  // The parser remembers that the input ended; after this it asks the source again, so input
  // that has grown since is read on. REQUIRES: the source only ever ends between records.
  void forget_end() { at_end_ = false; }

  // Reads the next record into record(): true, or false at the end of the input. A record that
  // is not valid UTF-8 or too large is an error but still counts and is consumed.
  Res<bool> read_record();
  const CsvRecord& record() const { return record_; }

  // Moves past up to `count` records; returns how many there were (fewer at the end).
  Res<uint64_t> skip_records(uint64_t count);
  // Moves past up to `count` records and returns the position before each of them; the span
  // stays valid until the next call.
  Res<std::span<const CsvPosition>> skip_records_reporting(size_t count);

 private:
  CsvParser(std::unique_ptr<ByteSource> source, CsvDialect dialect, size_t buffer_bytes);

  Res<bool> refill();                // more bytes after pos_; false at the end
  Res<bool> skip_line_breaks();      // false when the input ends first
  Status consume_record_end();       // CR/LF run after a record
  // The skipper's hot loop keeps errors out of its return values: have_bytes() is true when a
  // byte is at pos_, refilling when needed; an input error is kept in failure_.
  bool have_bytes() { return pos_ < end_ || refill_for_skip(); }
  bool refill_for_skip();
  bool skip_one();  // false at the end or on an input error
  void count_line_break(size_t i);   // i holds CR or LF
  uint8_t byte_before(size_t i) const { return i > 0 ? buf_[i - 1] : prev_byte_; }
  void append(size_t from, size_t to);
  void end_field(bool quoted);
  Error record_error(const std::string& what, const CsvPosition& at) const;

  std::unique_ptr<ByteSource> source_;
  uint8_t delimiter_;
  bool quoting_;
  size_t buffer_bytes_;
  std::vector<uint8_t> buf_;  // buffer_bytes_ + kScanOverread
  uint64_t buf_offset_ = 0;   // file offset of buf_[0]
  size_t pos_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
  uint8_t prev_byte_ = 0;  // the byte before buf_[0]
  uint64_t line_ = 1;
  bool lines_known_ = true;  // false after a seek to a position whose line is not known
  uint64_t record_number_ = 0;
  CsvRecord record_;
  bool record_too_large_ = false;
  std::vector<CsvPosition> reported_;
  std::optional<Error> failure_;
};

}  // namespace platform::csv
