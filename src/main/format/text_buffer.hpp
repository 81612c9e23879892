// TextBuffer: a growable byte buffer for cell and record text. It keeps its capacity when
// cleared, so a buffer reused batch after batch stops allocating once it has grown.
//
//   char* p = buf.reserve(32);   // room for 32 more bytes at p
//   p = write_digits(p, v);
//   buf.commit(p);               // the bytes up to p now belong to the buffer
//
// Thread-safety: none; one owner at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace gridpeek {

class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(TextBuffer&&) noexcept = default;
  TextBuffer& operator=(TextBuffer&&) noexcept = default;

  // A pointer to room for `n` more bytes after the current end; call commit() after writing.
  char* reserve(size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  void commit(char* end) { size_ = static_cast<size_t>(end - data_.get()); }

  void append(std::string_view s) {
    char* p = reserve(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    size_ += s.size();
  }
  void push_back(char c) {
    *reserve(1) = c;
    ++size_;
  }

  void clear() { size_ = 0; }
  // REQUIRES: n <= size().
  void truncate(size_t n) { size_ = n; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  // Out of line and cold: the callers' fast path then needs no saved registers.
  [[gnu::noinline, gnu::cold]] void grow(size_t n) {
    size_t cap = capacity_ < 64 ? 64 : capacity_ * 2;
    while (cap - size_ < n) cap *= 2;
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size_) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = cap;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace gridpeek
