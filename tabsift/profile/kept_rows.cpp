// KeptRows: the condition's kept rows, shared between its scan and the column summary.
#include "tabsift/profile/kept_rows.hpp"

#include <algorithm>
#include <bit>

namespace tabsift {

// One mutex guards a bitmap and its progress: add and finish change them, then wake waiters;
// wait_beyond sleeps on the progress, and kept_between reads bits below the evaluated mark.
void KeptRows::add(std::span<const uint64_t> rows, uint64_t evaluated) {
  {
    std::lock_guard lock(mutex_);
    // The mark never moves back, so the resize cannot cut off bits already set.
    progress_.evaluated = std::max(progress_.evaluated, evaluated);
    bits_.resize(static_cast<size_t>((progress_.evaluated + 63) / 64), 0);
    for (const uint64_t row : rows) {
      if (row < progress_.evaluated)
        bits_[static_cast<size_t>(row / 64)] |= uint64_t{1} << (row % 64);
    }
  }
  changed_.notify_all();
}

void KeptRows::finish() {
  {
    std::lock_guard lock(mutex_);
    progress_.complete = true;
  }
  changed_.notify_all();
}

KeptRows::Progress KeptRows::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

KeptRows::Progress KeptRows::wait_beyond(uint64_t rows, std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  // After a timeout the progress returned may still be short of `rows`.
  changed_.wait_for(lock, wait, [&] { return progress_.complete || progress_.evaluated >= rows; });
  return progress_;
}

std::vector<uint64_t> KeptRows::kept_between(uint64_t from, uint64_t to) const {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> rows;
  const uint64_t end = std::min(to, progress_.evaluated);
  for (uint64_t row = from; row < end;) {
    // From row 70, word 1 shifted by 6 drops rows 64 to 69; if 75 is the next kept, 5 trailing
    // zeros lead to it.
    const uint64_t rest = bits_[static_cast<size_t>(row / 64)] >> (row % 64);
    if (rest == 0) {
      row = (row / 64 + 1) * 64;  // none further in this word
      continue;
    }
    row += static_cast<uint64_t>(std::countr_zero(rest));
    // The word can hold kept rows at or past `end`.
    if (row >= end) break;
    rows.push_back(row++);
  }
  return rows;
}

}  // namespace tabsift
