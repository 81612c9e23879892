// KeptRows: the data rows a condition keeps, published by the scan that evaluates it (in file
// order, a batch at a time) and read by the column summary, which waits for the scan to pass
// the rows it has reached, so that a summary opened while the scan runs finishes with it.
//
//   auto kept = std::make_shared<KeptRows>();
//   kept->add({3, 7}, 8192);                  // scan: rows below 8192 evaluated, 3 and 7 kept
//   kept->finish();                           // scan: no more rows (ended, failed or stopped)
//   auto now = kept->wait_beyond(512, wait);  // summary: evaluated past 512, or complete
//   std::vector<uint64_t> rows = kept->kept_between(0, 512);
//
// The rows are kept as one bit per evaluated row, whatever share of them is kept: 1.25 MB per
// ten million rows, beside the scan's own list of matches.
//
// Thread-safety: every member may be called from any thread (one mutex; waiters are woken by
// add and finish).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace tabsift {

class KeptRows {
 public:
  struct Progress {
    uint64_t evaluated = 0;  // the data rows below this one were evaluated
    bool complete = false;   // no more rows come: the ones past `evaluated` are not kept
  };

  // The scan evaluated the rows up to `evaluated` (exclusive); `rows` (0-based data rows,
  // ascending, above any added before and below `evaluated`) are the ones kept among them.
  void add(std::span<const uint64_t> rows, uint64_t evaluated);
  // The scan ended, failed or was stopped.
  void finish();

  Progress progress() const;
  // Waits until at least `rows` rows were evaluated or the scan is complete, at most `wait`.
  Progress wait_beyond(uint64_t rows, std::chrono::milliseconds wait) const;
  // The kept rows in [from, to), ascending.
  std::vector<uint64_t> kept_between(uint64_t from, uint64_t to) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<uint64_t> bits_;  // bit r % 64 of word r / 64: row r is kept
  Progress progress_;
};

}  // namespace tabsift
