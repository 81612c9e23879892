// The JSON depth scan and the process's parse budget; see json_limits.hpp.
#include "platform/json_limits.hpp"

#include <condition_variable>
#include <mutex>
#include <string>

namespace platform {

namespace {

// The bytes of the budget taken by parses under way, shared by every thread.
struct Budget {
  std::mutex mutex;
  std::condition_variable freed;
  uint64_t in_use = 0;
};

Budget& budget() {
  static Budget shared;
  return shared;
}

}  // namespace

Status check_json_depth(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character, a quote included, is part of the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth)
        return Error::corruption("JSON nested deeper than " + std::to_string(max_depth) +
                                 " levels (at byte " + std::to_string(i) + ")");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

JsonReservation& JsonReservation::operator=(JsonReservation&& other) noexcept {
  if (this != &other) {
    release();
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void JsonReservation::release() {
  if (bytes_ == 0) return;
  Budget& b = budget();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.in_use -= bytes_;
  }
  bytes_ = 0;
  b.freed.notify_all();
}

Res<JsonReservation> reserve_json_parse(uint64_t bytes) {
  if (bytes > kJsonParseBudgetBytes)
    return Error::corruption(
        "a JSON text of " + std::to_string(bytes) + " bytes is larger than the " +
        std::to_string(kJsonParseBudgetBytes >> 20) + " MiB that may be parsed at once");
  if (bytes == 0) return JsonReservation();
  Budget& b = budget();
  std::unique_lock<std::mutex> lock(b.mutex);
  // Every holder is parsing and gives its share back without waiting on anything, so this wait
  // ends.
  b.freed.wait(lock, [&] { return b.in_use + bytes <= kJsonParseBudgetBytes; });
  b.in_use += bytes;
  return JsonReservation(bytes);
}

Res<JsonReservation> guard_json(std::string_view text) {
  // Too large is told before a pass over the bytes.
  if (text.size() > kJsonParseBudgetBytes) return reserve_json_parse(text.size());
  if (auto s = check_json_depth(text); !s) return s.error();
  return reserve_json_parse(text.size());
}

}  // namespace platform
