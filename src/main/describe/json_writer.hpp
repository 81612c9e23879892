// JsonWriter: a small writer of indented JSON (two spaces a level) for the --json reports.
// Texts are written as JSON strings of valid UTF-8 (an invalid byte becomes U+FFFD).
//
//   JsonWriter w;
//   w.open('{');
//   w.member("rows", int64_t{3});
//   w.close('}');
//   std::string doc = w.take();  // with a final line feed
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/terminal/width.hpp"

namespace gridpeek {

// Writes members and elements with commas and indentation; the caller keeps the nesting right.
class JsonWriter {
 public:
  std::string take() {
    out_ += '\n';
    return std::move(out_);
  }

  void open(char bracket) {
    out_ += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += bracket;
  }
  // The separator and indentation before the next member or element.
  void next() {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline();
  }
  void key(std::string_view name) {
    next();
    string(name);
    out_ += ": ";
  }

  void string(std::string_view s) {
    out_ += '"';
    for (size_t pos = 0; pos < s.size();) {
      const auto d = platform::terminal::decode_char(s, pos);
      const char32_t c = d.value;
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c == '\n') {
        out_ += "\\n";
      } else if (c == '\t') {
        out_ += "\\t";
      } else if (c == '\r') {
        out_ += "\\r";
      } else if (c < 0x20) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
        out_ += buffer;
      } else if (c == 0xFFFD && d.length == 1) {
        out_ += "\xEF\xBF\xBD";  // an invalid byte
      } else {
        out_.append(s.substr(pos, d.length));
      }
      pos += d.length;
    }
    out_ += '"';
  }
  void number(int64_t v) { out_ += std::to_string(v); }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void null() { out_ += "null"; }

  // Members of the common shapes.
  void member(std::string_view name, std::string_view v) {
    key(name);
    string(v);
  }
  void member(std::string_view name, int64_t v) {
    key(name);
    number(v);
  }
  void member_bool(std::string_view name, bool v) {
    key(name);
    boolean(v);
  }
  template <typename T>
  void member(std::string_view name, const std::optional<T>& v) {
    key(name);
    if (!v)
      null();
    else if constexpr (std::is_same_v<T, std::string>)
      string(*v);
    else if constexpr (std::is_same_v<T, bool>)
      boolean(*v);
    else
      number(static_cast<int64_t>(*v));
  }
  void member(std::string_view name, const std::vector<std::string>& list) {
    key(name);
    open('[');
    for (const std::string& s : list) {
      next();
      string(s);
    }
    close(']');
  }

 private:
  void newline() {
    out_ += '\n';
    out_.append(first_.size() * 2, ' ');
  }
  std::string out_;
  std::vector<bool> first_;
};

}  // namespace gridpeek
