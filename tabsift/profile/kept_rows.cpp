// KeptRows: the condition's kept rows, shared between its scan and the column summary.
#include "tabsift/profile/kept_rows.hpp"

#include <algorithm>

namespace tabsift {

void KeptRows::add(std::span<const uint64_t> rows, uint64_t evaluated) {
  {
    std::lock_guard lock(mutex_);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    progress_.evaluated = std::max(progress_.evaluated, evaluated);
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
  changed_.wait_for(lock, wait, [&] { return progress_.complete || progress_.evaluated >= rows; });
  return progress_;
}

std::vector<uint64_t> KeptRows::kept_between(uint64_t from, uint64_t to) const {
  std::lock_guard lock(mutex_);
  const auto begin = std::lower_bound(rows_.begin(), rows_.end(), from);
  const auto end = std::lower_bound(begin, rows_.end(), to);
  return std::vector<uint64_t>(begin, end);
}

}  // namespace tabsift
