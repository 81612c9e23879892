// LookAhead: the rule that pauses a followed conversion, and its limits.
#include "src/main/convert/look_ahead.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace gridpeek {

namespace {

std::optional<uint64_t> env_bytes(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  uint64_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [at, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint64_t> temp_free_bytes(const std::string& directory) {
  if (auto set = env_bytes(kTempFreeEnv)) return set;
  struct statvfs vfs {};
  if (::statvfs(directory.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

LookAheadLimits look_ahead_limits(const std::string& directory) {
  LookAheadLimits limits;
  if (auto free = temp_free_bytes(directory)) {
    limits.temp_bytes = std::min(kTempBudgetCap, *free / kTempBudgetFreeDivisor);
  }
  if (auto set = env_bytes(kTempBudgetEnv)) limits.temp_bytes = *set;
  if (auto set = env_bytes(kLookAheadEnv)) limits.fetched_bytes = *set;
  limits.reader_bytes = limits.fetched_bytes / kReaderShareDivisor;
  return limits;
}

void LookAhead::unit_read(const LoopPosition& at) {
  units_.push_back(at);
  ++units_read_;
}

bool LookAhead::may_read(const LoopPosition& now, const platform::FeedDemand& demand) const {
  if (demand.whole || now.rows_read < demand.rows) return true;
  if (now.csv_bytes >= limits_.temp_bytes) return false;
  if (!remote_ || units_.empty()) return true;
  // The unit holding the last row wanted is the first whose rows reach the demand (the last
  // unit read does, as now.rows_read does); the one before it is kept: the look-ahead counts
  // from where that one ended, so the wanted unit's own bytes are within it too.
  while (units_.size() > 1 && units_[1].rows_read < demand.rows) units_.pop_front();
  const bool first_wanted = units_.front().rows_read >= demand.rows;  // no unit before it
  const size_t wanted = first_wanted ? 0 : 1;
  if (units_.size() <= wanted + 1) return true;  // nothing fetched beyond it yet
  const uint64_t from = first_wanted ? 0 : units_.front().fetched_bytes;
  const uint64_t ahead = now.fetched_bytes - std::min(now.fetched_bytes, from);
  const uint64_t per_unit = now.fetched_bytes / std::max<uint64_t>(1, units_read_);
  const uint64_t kept = limits_.reader_bytes + limits_.units_ahead * per_unit;
  return ahead + kept < limits_.fetched_bytes;
}

}  // namespace gridpeek
