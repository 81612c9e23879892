// LookAhead: where a followed conversion stops reading ahead of the viewer, by rows wanted,
// temporary bytes and (remote) bytes fetched, and the limits' defaults and settings.
#include "src/main/convert/look_ahead.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <vector>

namespace gridpeek {
namespace {

using platform::FeedDemand;

// Units of 1000 rows, 30 000 CSV bytes and 4 MB fetched each.
LoopPosition after_units(uint64_t units) {
  return LoopPosition{units * 1000, units * 4'000'000, units * 30'000};
}

TEST(LookAhead, ReadsOnForTheRowsWantedThenWithinTheLimits) {
  struct Case {
    const char* what;
    bool remote;
    uint64_t units_read;
    FeedDemand demand;
    bool may_read;
  };
  // Limits: 10 MB fetched beyond the unit holding the last row wanted; 200 000 CSV bytes (six
  // units and a bit).
  const LookAheadLimits limits{10'000'000, 200'000};
  const Case cases[] = {
      {"nothing read yet", true, 0, {0, false}, true},
      {"the unit holding row 2500 is the third", true, 2, {2500, false}, true},
      // Unit 3 holds the row: from the end of unit 2 on, 4 MB, then 8 MB (within 10), then 12.
      {"the unit holding it and one more", true, 4, {2500, false}, true},
      {"two more: 12 MB", true, 5, {2500, false}, false},
      {"a local source is not held by bytes fetched", false, 6, {2500, false}, true},
      {"the temporary budget holds a local source", false, 7, {2500, false}, false},
      {"the rows wanted lie beyond the budget", false, 9, {9001, false}, true},
      {"the budget holds again once they are read", true, 10, {9001, false}, false},
      {"a whole-table operation reads on", true, 30, {2500, true}, true},
      {"a demand at a unit's last row", true, 4, {3000, false}, true},
      {"... at the last row of the unit before", true, 4, {2000, false}, false},
      {"... at the first row of the unit after", true, 4, {3001, false}, true},
      {"the first unit's bytes count too", true, 3, {45, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LookAhead ahead(limits, c.remote);
    for (uint64_t u = 1; u <= c.units_read; ++u) ahead.unit_read(after_units(u));
    EXPECT_EQ(ahead.may_read(after_units(c.units_read), c.demand), c.may_read);
  }
  // With 4 MB of the 10 left to the reader's own read-ahead, or room kept for one unit the
  // loop may have read ahead (4 MB a unit so far), it waits a unit sooner.
  for (const LookAheadLimits& kept : {LookAheadLimits{10'000'000, 200'000, 4'000'000, 0},
                                      LookAheadLimits{10'000'000, 200'000, 0, 1}}) {
    LookAhead shared(kept, /*remote=*/true);
    for (uint64_t u = 1; u <= 5; ++u) {
      shared.unit_read(after_units(u));
      EXPECT_EQ(shared.may_read(after_units(u), {2500, false}), u < 4) << u;
    }
  }
}

TEST(LookAhead, TheLimitCountsFromTheRowsWantedAsTheyGrow) {
  // One 64 MB unit after another, 1000 rows each: with a 100 MB look-ahead the unit holding the
  // last row wanted and one more are read, and scrolling on moves that unit along.
  LookAhead ahead({100'000'000, UINT64_MAX}, /*remote=*/true);
  const auto at = [](uint64_t units) { return LoopPosition{units * 1000, units * 64'000'000, 0}; };
  std::vector<uint64_t> read_before_wait;
  for (const uint64_t wanted : {45, 1500, 1501, 4000}) {
    uint64_t units = read_before_wait.empty() ? 0 : read_before_wait.back();
    while (ahead.may_read(at(units), {wanted, false})) ahead.unit_read(at(++units));
    read_before_wait.push_back(units);
  }
  EXPECT_EQ(read_before_wait, (std::vector<uint64_t>{2, 3, 3, 5}));

  // A look-ahead smaller than a unit still reads one unit beyond the rows wanted.
  LookAhead small({50'000'000, UINT64_MAX}, /*remote=*/true);
  uint64_t units = 0;
  while (small.may_read(at(units), {45, false})) small.unit_read(at(++units));
  EXPECT_EQ(units, 2u);
}

class LimitsTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {kLookAheadEnv, kTempBudgetEnv, kTempFreeEnv}) ::unsetenv(name);
  }
};

TEST_F(LimitsTest, TheTemporaryBudgetIsAQuarterOfTheFreeSpaceAtMostOneGiB) {
  struct Case {
    const char* free;
    const char* budget;
    const char* look_ahead;
    uint64_t temp_bytes, fetched_bytes;
  };
  const Case cases[] = {
      {"400000000000", nullptr, nullptr, kTempBudgetCap, kRemoteLookAheadBytes},
      {"400000000", nullptr, nullptr, 100'000'000, kRemoteLookAheadBytes},
      {"0", nullptr, nullptr, 0, kRemoteLookAheadBytes},
      {"400000000", "5000", "7000", 5000, 7000},
      {"400000000", "lots", "-1", 100'000'000, kRemoteLookAheadBytes},  // not a count: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    ::setenv(kTempFreeEnv, c.free, 1);
    c.budget ? ::setenv(kTempBudgetEnv, c.budget, 1) : ::unsetenv(kTempBudgetEnv);
    c.look_ahead ? ::setenv(kLookAheadEnv, c.look_ahead, 1) : ::unsetenv(kLookAheadEnv);
    const LookAheadLimits limits = look_ahead_limits(testing::TempDir());
    EXPECT_EQ(limits.temp_bytes, c.temp_bytes);
    EXPECT_EQ(limits.fetched_bytes, c.fetched_bytes);
    EXPECT_EQ(limits.reader_bytes, c.fetched_bytes / 4);
  }
  // Without a setting, the directory's own free space.
  ::unsetenv(kTempFreeEnv);
  const std::optional<uint64_t> free = temp_free_bytes(testing::TempDir());
  ASSERT_TRUE(free);
  EXPECT_EQ(look_ahead_limits(testing::TempDir()).temp_bytes, std::min(kTempBudgetCap, *free / 4));
  EXPECT_FALSE(temp_free_bytes("/no/such/directory"));
}

}  // namespace
}  // namespace gridpeek
