// CSV quoting and the buffered record writer.
#include "platform/csv/csv_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::csv {

bool needs_quoting(std::string_view field) {
  for (char c : field)
    if (is_special_byte(c)) return true;
  return false;
}

size_t quoted_size(std::string_view field) {
  // The surrounding quotes take two bytes and an inner quote one extra: a"b is 3 bytes long and
  // takes 3 + 2 + 1 = 6.
  return field.size() + 2 + static_cast<size_t>(std::count(field.begin(), field.end(), '"'));
}

char* write_quoted(char* out, std::string_view field) {
  *out++ = '"';
  for (char c : field) {
    *out++ = c;
    if (c == '"') *out++ = '"';
  }
  *out++ = '"';
  return out;
}

void append_field(std::string& out, std::string_view field) {
  if (!needs_quoting(field)) {
    out.append(field);
    return;
  }
  const size_t start = out.size();
  // The size must be exact, since write_quoted fills the new space without a bounds check. start
  // is an offset because resize may move the string's storage.
  out.resize(start + quoted_size(field));
  write_quoted(out.data() + start, field);
}

namespace {

template <typename S>
void append_record_impl(std::string& out, std::span<const S> fields) {
  // Two empty fields need no such case, as their comma already keeps the line from being empty. A
  // span of zero fields does not match either and yields a lone LF.
  if (fields.size() == 1 && std::string_view(fields[0]).empty()) {
    out += "\"\"\n";
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    append_field(out, fields[i]);
  }
  out += '\n';
}

}  // namespace

void append_record(std::string& out, std::span<const std::string> fields) {
  append_record_impl(out, fields);
}
void append_record(std::string& out, std::span<const std::string_view> fields) {
  append_record_impl(out, fields);
}

FdOutput::FdOutput(int fd, size_t capacity) : fd_(fd), capacity_(capacity), buffer_(capacity) {}

Status FdOutput::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop drops what was taken and offers the rest
    // again.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status FdOutput::write(std::string_view bytes) {
  // used_ never exceeds capacity_, so the subtraction cannot wrap. With capacity 0 only empty
  // input fits.
  if (bytes.size() <= capacity_ - used_) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  // Older bytes must leave first, or the direct write below would overtake them in the file.
  if (Status s = flush(); !s) return s;
  if (bytes.size() >= capacity_) return write_all(bytes);
  std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

Status FdOutput::flush() {
  const size_t n = used_;
  // Emptied before the write, so after an error a later flush does not repeat bytes that already
  // reached the file.
  used_ = 0;
  return write_all({buffer_.data(), n});
}

CsvWriter::CsvWriter(FdOutput& out) : out_(out) { buffer_.reserve(kBufferSize); }

Status CsvWriter::write_record(std::span<const std::string> fields) {
  record_.clear();
  append_record(record_, fields);
  return write_encoded(record_);
}

Status CsvWriter::write_encoded(std::string_view bytes) {
  // With 8000 bytes held, 192 more still fit; 193 send the 8000 on first.
  if (bytes.size() <= kBufferSize - buffer_.size()) {
    buffer_.append(bytes);
    return {};
  }
  if (!buffer_.empty()) {
    Status s = out_.write(buffer_);
    // The buffer is cleared whether or not the write succeeded, so a failed write is not retried
    // by the next call.
    buffer_.clear();
    if (!s) return s;
  }
  if (bytes.size() >= kBufferSize) return out_.write(bytes);
  buffer_.append(bytes);
  return {};
}

Status CsvWriter::flush() {
  if (!buffer_.empty()) {
    Status s = out_.write(buffer_);
    buffer_.clear();
    if (!s) return s;
  }
  // Needed even when buffer_ is empty, because out_ may still hold bytes passed to it earlier.
  return out_.flush();
}

}  // namespace platform::csv
