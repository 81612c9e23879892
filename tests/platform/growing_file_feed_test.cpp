// GrowingFileFeed: what readers may rely on while a writer publishes, ends or is told to stop.
#include "platform/io/growing_file_feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "tests/eventually.hpp"

namespace platform {
namespace {

using std::chrono::milliseconds;

TEST(GrowingFileFeed, PublishedCountNeverGoesBackAndFreezesOnceEnded) {
  GrowingFileFeed feed(100);
  feed.publish(50, 10);
  feed.publish(40, 8);  // a stale publish from before
  EXPECT_EQ(feed.complete_bytes(), 50u);
  EXPECT_EQ(feed.snapshot().rows_done, 10u);
  feed.publish_rows(12);
  EXPECT_EQ(feed.complete_bytes(), 50u);  // rows alone make no byte readable
  EXPECT_EQ(feed.snapshot().rows_done, 12u);
  EXPECT_FALSE(feed.snapshot().ended());

  feed.finish(90, 100);
  feed.publish(200, 120);
  feed.fail("late");
  const FeedSnapshot end = feed.snapshot();
  EXPECT_TRUE(end.finished && end.ended());
  EXPECT_EQ(end.complete_bytes, 90u);
  EXPECT_EQ(end.rows_done, 100u);
  EXPECT_FALSE(end.failure);
}

TEST(GrowingFileFeed, FailureAndStopEndTheFeedKeepingTheBytesPublished) {
  GrowingFileFeed failed(10);
  failed.publish(30, 3);
  failed.fail("Failed to read batch: bad page");
  EXPECT_TRUE(failed.snapshot().ended());
  EXPECT_FALSE(failed.snapshot().finished);
  EXPECT_EQ(failed.snapshot().failure, "Failed to read batch: bad page");
  EXPECT_EQ(failed.complete_bytes(), 30u);

  GrowingFileFeed stopped(10);
  EXPECT_FALSE(stopped.stop_requested());
  stopped.request_stop();
  EXPECT_TRUE(stopped.stop_requested());
  EXPECT_TRUE(stopped.snapshot().ended());
  stopped.finish(40, 4);  // the writer's last word after the stop changes nothing
  EXPECT_FALSE(stopped.snapshot().finished);

  GrowingFileFeed finished(10);
  finished.finish(40, 10);
  finished.request_stop();  // a stop after the end is no stop
  EXPECT_FALSE(finished.stop_requested());
  EXPECT_TRUE(finished.snapshot().finished);
}

TEST(GrowingFileFeed, WaitersWakeOnPublishAndOnEnd) {
  GrowingFileFeed feed(10);
  feed.publish(10, 1);
  // Nothing new: the wait runs out and reports what is there.
  EXPECT_EQ(feed.wait_beyond(10, milliseconds(1)), 10u);
  EXPECT_FALSE(feed.wait_ended(milliseconds(1)));

  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    feed.publish(25, 2);
    std::this_thread::sleep_for(milliseconds(20));
    feed.finish(25, 10);
  });
  // Long timeouts: each wait ends by the writer's wake-up, not by running out.
  EXPECT_EQ(feed.wait_beyond(10, std::chrono::seconds(30)), 25u);
  EXPECT_TRUE(feed.wait_ended(std::chrono::seconds(30)));
  writer.join();
  EXPECT_EQ(feed.wait_beyond(25, std::chrono::seconds(30)), 25u);  // ended: returns at once
}

TEST(GrowingFileFeed, TheWriterWaitsForDemandAndAStopEndsTheWait) {
  GrowingFileFeed feed(1000);
  // The writer's rule: it has 100 rows and waits while no more than those are wanted.
  const auto used_up = [](const FeedDemand& d) { return !d.whole && d.rows <= 100; };
  struct Case {
    const char* what;
    std::vector<FeedDemand> demands;  // set in turn while the writer waits
  };
  const Case cases[] = {
      {"more rows wanted", {{100, false}, {101, false}}},
      {"a whole-table operation", {{100, false}, {50, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GrowingFileFeed waiting(1000);
    std::atomic<bool> ended{false};
    bool went_on = false;
    std::thread writer([&] {
      went_on = waiting.wait_for_demand(used_up);
      ended = true;
    });
    EXPECT_TRUE(testing_wait::eventually([&] { return waiting.snapshot().paused; }));
    for (const FeedDemand& demand : c.demands) {
      EXPECT_FALSE(ended.load());  // each demand before the last is within the rows it has
      waiting.set_demand(demand);
    }
    writer.join();  // the last demand ends the wait
    EXPECT_TRUE(went_on);
    EXPECT_FALSE(waiting.snapshot().paused);
  }
  // Rows wanted never go down; a demand already met does not wait.
  feed.set_demand({300, false});
  feed.set_demand({60, true});
  EXPECT_EQ(feed.demand(), (FeedDemand{300, true}));
  EXPECT_TRUE(feed.wait_for_demand(used_up));

  std::vector<bool> went_on;
  // A stop (the user left) ends a wait at once, with false; later waits do not block.
  GrowingFileFeed left(1000);
  std::thread waiting([&] {
    went_on = {left.wait_for_demand(used_up), left.wait_for_demand(used_up)};
  });
  EXPECT_TRUE(testing_wait::eventually([&] { return left.snapshot().paused; }));
  left.request_stop();
  waiting.join();
  EXPECT_EQ(went_on, (std::vector<bool>{false, false}));
}

TEST(GrowingFileFeed, TheSpaceForTheRestIsEstimatedFromTheBytesPerRowSoFar) {
  struct Case {
    const char* what;
    uint64_t bytes, rows, total;
    std::optional<uint64_t> free;
    std::optional<uint64_t> needed;  // absent: no estimate
  };
  const Case cases[] = {
      {"100 bytes a row, 900 to come", 10'000, 100, 1000, 5000, 90'000},
      {"all written", 10'000, 100, 100, 5000, 0},
      {"nothing written yet", 0, 0, 1000, 5000, std::nullopt},
      {"free space unknown", 10'000, 100, 1000, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GrowingFileFeed feed(c.total);
    EXPECT_FALSE(feed.space_for_rest());  // no probe
    feed.set_space_probe([&] { return c.free; }, "/scratch");
    feed.publish(c.bytes, c.rows);
    const std::optional<SpaceForRest> space = feed.space_for_rest();
    ASSERT_EQ(space.has_value(), c.needed.has_value());
    if (!space) continue;
    EXPECT_EQ(space->needed, *c.needed);
    EXPECT_EQ(space->free, *c.free);
    EXPECT_EQ(space->directory, "/scratch");
    feed.finish(c.bytes, c.total);
    EXPECT_FALSE(feed.space_for_rest());  // nothing more will be written
  }
}

}  // namespace
}  // namespace platform
