// KeptRows: the kept rows read back over ranges that start and end inside and across the 64-row
// words, rows past what was evaluated left out, and a wait that ends once the rows are evaluated
// or the scan is complete.
#include "tabsift/profile/kept_rows.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tabsift {
namespace {

TEST(KeptRows, RangesAcrossWordsAndPastTheEvaluatedRows) {
  KeptRows kept;
  kept.add(std::vector<uint64_t>{0, 63, 64, 127}, 130);
  kept.add(std::vector<uint64_t>{200, 511, 512}, 600);
  // A row at or past `evaluated` (a scan's mistake) is not kept.
  kept.add(std::vector<uint64_t>{700}, 650);
  const struct {
    uint64_t from, to;
    std::vector<uint64_t> rows;
  } cases[] = {
      {0, 1, {0}},
      {1, 63, {}},
      {1, 64, {63}},
      {63, 65, {63, 64}},
      {64, 128, {64, 127}},
      {65, 127, {}},
      {0, 1000, {0, 63, 64, 127, 200, 511, 512}},
      {128, 200, {}},
      {201, 511, {}},
      {511, 513, {511, 512}},
      {513, 10000, {}},
      {5, 5, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept.kept_between(c.from, c.to), c.rows) << c.from << ".." << c.to;
  }
  EXPECT_EQ(kept.progress().evaluated, 650u);
  EXPECT_FALSE(kept.progress().complete);
}

TEST(KeptRows, AWaitEndsWhenTheRowsAreEvaluatedOrTheScanEnds) {
  KeptRows kept;
  kept.add(std::vector<uint64_t>{1}, 10);
  // Already there: no wait.
  EXPECT_EQ(kept.wait_beyond(10, std::chrono::hours(1)).evaluated, 10u);
  std::thread scan([&] {
    kept.add(std::vector<uint64_t>{15}, 20);
    kept.finish();
  });
  // Woken by the scan: an hour's wait would time the test out.
  KeptRows::Progress now = kept.wait_beyond(1000, std::chrono::hours(1));
  while (!now.complete) now = kept.wait_beyond(1000, std::chrono::hours(1));
  scan.join();
  EXPECT_EQ(now.evaluated, 20u);
  EXPECT_EQ(kept.kept_between(0, 1000), (std::vector<uint64_t>{1, 15}));
}

}  // namespace
}  // namespace tabsift
