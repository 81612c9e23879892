// LookAhead: how far a followed conversion may run ahead of what the viewer wants before it
// waits. A peek at a large table should cost about what is seen: the batch loop asks before each
// unit whether it may read one more, given the rows read so far, the bytes fetched from a remote
// source and the CSV bytes in the temporary file, against the viewer's demand (the rows it wants,
// or every row while a whole-table operation runs).
//
//   LookAhead ahead(look_ahead_limits(temp_directory()), /*remote=*/true);
//   feed.wait_for_demand([&](const FeedDemand& d) { return !ahead.may_read(now, d); });
//   ahead.unit_read(now);  // after each unit, with the counts it brought
//
// Thread-safety: one object per conversion, used by the batch loop's read stage only (may_read
// is called under the feed's lock, so it only reads the object's own fields).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/io/growing_file_feed.hpp"

namespace gridpeek {

// Bytes a remote source may be fetched for the unit holding the furthest row wanted and beyond
// it (the unit after it is read whatever it costs): enough
// to scroll on for a while without a wait, small beside the tables this is for (a minute's look
// at a 20 GB table should not download gigabytes).
inline constexpr uint64_t kRemoteLookAheadBytes = uint64_t{64} << 20;
// The temporary CSV written without being asked for: at most this much ...
inline constexpr uint64_t kTempBudgetCap = uint64_t{1} << 30;
// ... and at most this share of the free space of the temporary directory (1/4), so that a
// peek never fills the disk that other programs share.
inline constexpr uint64_t kTempBudgetFreeDivisor = 4;

// Settable for tests and benchmarks, so that a small table shows the limits: the remote
// look-ahead, the temporary budget and the free space of the temporary directory, in bytes.
inline constexpr const char* kLookAheadEnv = "GRIDPEEK_LOOKAHEAD_BYTES";
inline constexpr const char* kTempBudgetEnv = "GRIDPEEK_TEMP_BUDGET_BYTES";
inline constexpr const char* kTempFreeEnv = "GRIDPEEK_TEMP_FREE_BYTES";

// The reader's own read-ahead of a remote file while the loop may pause: this share (1/4) of
// the look-ahead, which the loop leaves for it, so that what the reader fetches during a pause
// stays within the look-ahead too.
inline constexpr uint64_t kReaderShareDivisor = 4;

struct LookAheadLimits {
  uint64_t fetched_bytes = kRemoteLookAheadBytes;  // remote sources only
  uint64_t temp_bytes = kTempBudgetCap;            // every source
  // Of fetched_bytes, what the reader may fetch ahead of decoding (BatchReaderOptions'
  // prefetch_bytes); the loop waits once the rest is fetched.
  uint64_t reader_bytes = 0;
  // Units the loop may have read beyond the one it waits after (its pipeline's depth less one):
  // their fetching goes on while it waits, so room for them is kept too, at the bytes fetched
  // per unit so far.
  uint64_t units_ahead = 0;
};

// The defaults (or the environment's settings) for a temporary file in `directory`.
LookAheadLimits look_ahead_limits(const std::string& directory);
// The free bytes of `directory` (statvfs), or the environment's setting.
std::optional<uint64_t> temp_free_bytes(const std::string& directory);

// Where the loop stands before it reads a unit.
struct LoopPosition {
  uint64_t rows_read = 0;      // rows of the units read so far (the CSV's rows)
  uint64_t fetched_bytes = 0;  // bytes fetched from the source so far (remote only)
  uint64_t csv_bytes = 0;      // bytes of the temporary CSV so far
};

class LookAhead {
 public:
  LookAhead(LookAheadLimits limits, bool remote) : limits_(limits), remote_(remote) {}

  // Records the position after a unit was read.
  void unit_read(const LoopPosition& at);
  // Whether one more unit may be read now: always for the rows wanted or a whole-table
  // demand, and otherwise while the temporary CSV stays within its budget and (remote) the bytes
  // fetched for the unit holding the last row wanted and beyond it stay within the look-ahead.
  // At least one unit is fetched beyond that one, whatever it costs: a unit is the smallest step
  // the loop can take, and scrolling on should not wait for the network.
  bool may_read(const LoopPosition& now, const platform::FeedDemand& demand) const;

 private:
  LookAheadLimits limits_;
  bool remote_;
  // The position after each unit, oldest first; those before the one holding the last row
  // wanted are dropped as the demand grows (the demand never goes down), all but the last.
  mutable std::deque<LoopPosition> units_;
  uint64_t units_read_ = 0;
};

}  // namespace gridpeek
