// CSV writing: the quoting rule, an output buffer over a file descriptor and a record writer.
//
// Format: "," between fields, a lone LF after each record, a field quoted with '"' only when it
// holds ',', '"', CR or LF (a '"' inside is doubled), and a record made of one empty field
// written as "" so that it is not an empty line.
//
//   FdOutput out(fd, 64 * 1024);          // 0: every write goes to the file at once
//   CsvWriter writer(out);
//   writer.write_record(fields);          // or write_encoded() for ready-made CSV bytes
//   writer.flush();                       // both buffers down to the file
//
// Thread-safety: none; a writer and its output belong to one thread. The free functions are pure.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::csv {

inline bool is_special_byte(char c) { return c == ',' || c == '"' || c == '\n' || c == '\r'; }

// True when `field` must be enclosed in double quotes.
bool needs_quoting(std::string_view field);

// Appends `field`, quoted when needed.
void append_field(std::string& out, std::string_view field);

// Appends one record: fields separated by ",", then "\n".
void append_record(std::string& out, std::span<const std::string> fields);
void append_record(std::string& out, std::span<const std::string_view> fields);

// Bytes `field` takes once quoted (2 + its length + one per '"'); writes them at `out`, which
// must have room for that many, and returns the end.
size_t quoted_size(std::string_view field);
char* write_quoted(char* out, std::string_view field);

// An output buffer of `capacity` bytes in front of a file descriptor it does not own.
// Writes larger than the free space go through without an extra copy; the bytes that reach the
// file are the same for every capacity.
class FdOutput {
 public:
  FdOutput(int fd, size_t capacity);
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  Status write(std::string_view bytes);
  Status flush();
  // Bytes written but not yet passed to the file.
  size_t buffered() const { return used_; }

 private:
  Status write_all(std::string_view bytes);
  int fd_;
  size_t capacity_;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

// Writes records into an 8192-byte buffer of its own that it passes on to an FdOutput.
class CsvWriter {
 public:
  static constexpr size_t kBufferSize = 8192;

  explicit CsvWriter(FdOutput& out);
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  Status write_record(std::span<const std::string> fields);
  // Bytes that already are whole CSV records (made with the functions above).
  Status write_encoded(std::string_view bytes);
  // Everything buffered, here and in the FdOutput, down to the file.
  Status flush();
  // Bytes written but not yet passed to the file, here and in the FdOutput.
  size_t buffered() const { return buffer_.size() + out_.buffered(); }

 private:
  FdOutput& out_;
  std::string buffer_;
  std::string record_;
};

}  // namespace platform::csv
