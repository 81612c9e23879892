// The viewer's side of a conversion that waits for demand: refusals and status-line notes.
#include "tabsift/app/conversion_demand.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tabsift {

namespace {

struct Unit {
  double scale;
  const char* name;
};

// One decimal below 100 units (dropped when it is 0), none above: "8.1 MB", "30 MB", "208 MB".
std::string scaled(double value, const char* name) {
  std::array<char, 48> text{};
  const double tenths = static_cast<double>(static_cast<uint64_t>(value * 10 + 0.5)) / 10;
  if (tenths < 100 && tenths != static_cast<double>(static_cast<uint64_t>(tenths))) {
    std::snprintf(text.data(), text.size(), "%.1f%s", tenths, name);
  } else {
    std::snprintf(text.data(), text.size(), "%.0f%s", value, name);
  }
  return text.data();
}

constexpr std::array<Unit, 5> kSizeUnits{
    {{1e15, " PB"}, {1e12, " TB"}, {1e9, " GB"}, {1e6, " MB"}, {1e3, " KB"}}};
constexpr std::array<Unit, 4> kCountUnits{{{1e12, "T"}, {1e9, "B"}, {1e6, "M"}, {1e3, "K"}}};

// Both figures of a refusal in the unit of the larger, so that they compare at a glance.
Unit unit_for(uint64_t bytes) {
  for (const Unit& unit : kSizeUnits) {
    if (static_cast<double>(bytes) >= unit.scale) return unit;
  }
  return kSizeUnits.back();
}

}  // namespace

std::string decimal_size(uint64_t bytes) {
  const auto value = static_cast<double>(bytes);
  for (const Unit& unit : kSizeUnits) {
    if (value >= unit.scale) return scaled(value / unit.scale, unit.name);
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string short_count(uint64_t count) {
  const auto value = static_cast<double>(count);
  for (const Unit& unit : kCountUnits) {
    if (value >= unit.scale) return scaled(value / unit.scale, unit.name);
  }
  return std::to_string(count);
}

std::optional<std::string> whole_table_refusal(const platform::GrowingFileFeed* feed,
                                               std::string_view verb) {
  if (!feed) return std::nullopt;
  const std::optional<platform::SpaceForRest> space = feed->space_for_rest();
  if (!space || space->needed <= space->free) return std::nullopt;
  const Unit unit = unit_for(space->needed);
  std::string t(verb);
  t += " needs about ";
  t += scaled(static_cast<double>(space->needed) / unit.scale, unit.name);
  t += " of temporary space; ";
  // Free space is never rounded up to look like more than it is.
  const double free = static_cast<double>(space->free / static_cast<uint64_t>(unit.scale / 10));
  t += scaled(free / 10, unit.name);
  t += " free in ";
  t += space->directory;
  t += " (TMPDIR)";
  return t;
}

std::string paused_note(uint64_t rows_done, uint64_t rows_total) {
  std::string t = "Paused at ";
  t += short_count(rows_done);
  t += " of ";
  t += short_count(rows_total);
  t += " rows: G, / or J read on";
  return t;
}

std::optional<std::string> source_read_note(const platform::FeedSnapshot& now,
                                            const platform::SourceBytes& read) {
  if (read.total == 0 || now.finished) return std::nullopt;
  std::string t = "Read ";
  // Requests overlap (a footer's probe and the data before it): never more than the source.
  t += decimal_size(std::min(read.read, read.total));
  t += " of ";
  t += decimal_size(read.total);
  return t;
}

}  // namespace tabsift
