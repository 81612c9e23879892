// Limits on JSON text from tables and servers, checked on the raw bytes before a parser sees it.
//
// nlohmann's parser is iterative, but copying and dumping a parsed value recurse once per level,
// so a text nested deeper than kMaxJsonDepth is refused before it is parsed. A parse tree takes
// up to about 30 times its text (each "[]," becomes a node and an allocated vector), and the
// Delta log parses many commits on the worker pool at once, so the text being parsed at one time
// across the process is bounded by kJsonParseBudgetBytes: a reservation waits until other
// parses have given back enough, and a text larger than the whole budget is refused.
//
//   auto guard = guard_json(text);
//   if (!guard) return guard.error().with_context("'" + name + "'");
//   json value = json::parse(text, nullptr, false);  // while `guard` lives
//
// Thread-safety: guard_json and JsonReservation may be used from any thread; a reservation is
// one owner's and is given back when it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// Deeper than any real table metadata (a Delta schema nested 64 types deep takes 192 levels),
// shallow enough that a recursive copy or dump stays well inside a worker thread's stack.
inline constexpr size_t kMaxJsonDepth = 256;

// Text parsed at once across threads: with the tree's ~30x, about 2 GiB at worst. Large enough
// for the metadata file of an Iceberg table with many thousands of snapshots.
inline constexpr uint64_t kJsonParseBudgetBytes = uint64_t{64} << 20;

// Refuses a text whose arrays and objects nest deeper than `max_depth` (brackets inside strings
// do not count). Stops at the first level too deep, so costs at most one pass.
Status check_json_depth(std::string_view text, size_t max_depth = kMaxJsonDepth);

// A share of kJsonParseBudgetBytes, held while a text is parsed.
class JsonReservation {
 public:
  JsonReservation() = default;
  JsonReservation(JsonReservation&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
  JsonReservation& operator=(JsonReservation&& other) noexcept;
  JsonReservation(const JsonReservation&) = delete;
  JsonReservation& operator=(const JsonReservation&) = delete;
  ~JsonReservation() { release(); }

  uint64_t bytes() const { return bytes_; }

 private:
  friend Res<JsonReservation> reserve_json_parse(uint64_t bytes);
  explicit JsonReservation(uint64_t bytes) : bytes_(bytes) {}
  void release();

  uint64_t bytes_ = 0;
};

// Waits until `bytes` of the budget are free and takes them; refuses more than the budget.
Res<JsonReservation> reserve_json_parse(uint64_t bytes);

// Both checks for one text: its depth, then its share of the budget.
Res<JsonReservation> guard_json(std::string_view text);

}  // namespace platform
