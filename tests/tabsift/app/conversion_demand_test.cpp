// The viewer's demand on a conversion still writing its file: the rows it wants follow the view
// and its jumps, whole-table operations want every row while they run and let go when done or
// left, one that would not fit in the temporary directory is refused with both figures, and the
// status line tells a pause and what a remote source has cost.
#include "tabsift/app/conversion_demand.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/io/growing_file_feed.hpp"
#include "platform/terminal/test_backend.hpp"
#include "tabsift/app/app_loop.hpp"
#include "tests/eventually.hpp"

namespace tabsift {
namespace {

using Kind = ViewerCommand::Kind;
using platform::FeedDemand;
using platform::GrowingFileFeed;

// Records of exactly 100 bytes: "id,row id,city" padded with spaces in the city.
std::string record(int id) {
  std::string r = std::to_string(id) + ",row " + std::to_string(id) + ",";
  r += std::string(99 - r.size(), id % 2 ? 'R' : 'O');
  return r + "\n";
}
const std::string kHeader = "id,name,city\n";

class DemandTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::TempDir() + "/demand_" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv";
    std::ofstream(path_, std::ios::binary) << kHeader;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Appends rows up to `rows` and publishes them.
  void write_rows(uint64_t rows) {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    for (; written_ < rows; ++written_) out << record(static_cast<int>(written_ + 1));
    out.close();
    feed_->publish(kHeader.size() + written_ * 100, written_);
  }

  AppLoop make(uint64_t rows_total, uint64_t rows_written, std::optional<uint64_t> free) {
    feed_ = std::make_shared<GrowingFileFeed>(rows_total);
    feed_->set_space_probe([free] { return free; }, "/scratch");
    write_rows(rows_written);
    AppOptions options;
    options.path = path_;
    options.filename = "data.csv";
    options.feed = feed_;
    auto app = App::create(options);
    EXPECT_TRUE(app.ok());
    AppLoop loop(std::move(*app), ClipboardHandle(platform::Error::not_supported("no clipboard")));
    pass(loop, ViewerCommand::of(Kind::NoOp));
    pass(loop, ViewerCommand::of(Kind::NoOp));
    return loop;
  }

  void pass(AppLoop& loop, const ViewerCommand& command) {
    ASSERT_FALSE(loop.apply(command));
    EXPECT_TRUE(loop.update().ok());
    EXPECT_TRUE(terminal_.terminal
                    .draw([&](platform::terminal::Frame& f) { EXPECT_TRUE(loop.draw(f).ok()); })
                    .ok());
  }
  void pass(AppLoop& loop, Kind kind) { pass(loop, ViewerCommand::of(kind)); }
  // From the row selected at the start: a column, then a cell.
  void select_cell(AppLoop& loop) {
    pass(loop, Kind::CycleSelection);
    pass(loop, Kind::CycleSelection);
    ASSERT_TRUE(loop.app().row_window.selected_cell_text());
  }
  uint64_t last_row_shown(const AppLoop& loop) const {
    const auto& rows = loop.app().row_window.rows();
    return rows.empty() ? 0 : rows.back().row_number;
  }

  std::string path_;
  uint64_t written_ = 0;
  std::shared_ptr<GrowingFileFeed> feed_;
  platform::terminal::TestTerminal terminal_{160, 16};
};

TEST_F(DemandTest, TheRowsWantedFollowTheViewAndItsJumps) {
  AppLoop loop = make(34'000, 40, uint64_t{1} << 40);
  // The rows on screen, and not the whole table.
  const uint64_t shown = last_row_shown(loop);
  ASSERT_GT(shown, 5u);
  EXPECT_GE(feed_->demand().rows, shown);
  EXPECT_LT(feed_->demand().rows, 200u);
  EXPECT_FALSE(feed_->demand().whole);
  // Scrolling on asks for the rows beyond.
  pass(loop, Kind::WindowDown);
  pass(loop, Kind::WindowDown);
  EXPECT_GE(feed_->demand().rows, loop.app().row_window.first_row() + shown);
  // A line beyond the rows converted, then the end.
  pass(loop, ViewerCommand::go_to_line(20'000));
  EXPECT_GE(feed_->demand().rows, 20'000u);
  EXPECT_LT(feed_->demand().rows, 20'000u + 2 * shown);
  pass(loop, Kind::GoToBottom);
  EXPECT_GE(feed_->demand().rows, 34'000u);
}

TEST_F(DemandTest, AJumpBeyondTheRowsConvertedGoesOnAsTheyCome) {
  struct Case {
    const char* what;
    ViewerCommand jump;
    uint64_t row_shown;  // a row on screen once the conversion is through
  };
  const Case cases[] = {
      {"G: the last row", ViewerCommand::of(Kind::GoToBottom), 200},
      {"a line number", ViewerCommand::go_to_line(150), 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    written_ = 0;
    std::ofstream(path_, std::ios::binary) << kHeader;
    AppLoop loop = make(200, 40, uint64_t{1} << 40);
    pass(loop, c.jump);
    EXPECT_LE(last_row_shown(loop), 40u);
    write_rows(120);
    write_rows(200);
    feed_->finish(kHeader.size() + 200 * 100, 200);
    ASSERT_TRUE(testing_wait::eventually([&] {
      pass(loop, Kind::NoOp);
      const auto& rows = loop.app().row_window.rows();
      return !rows.empty() && rows.front().row_number <= c.row_shown &&
             rows.back().row_number >= c.row_shown;
    }));
    // Another key ends the jump: the view stays where the user moved it.
    pass(loop, Kind::GoToTop);
    pass(loop, Kind::NoOp);
    EXPECT_EQ(loop.app().row_window.first_row(), 0u);
  }
}

TEST_F(DemandTest, WholeTableOperationsWantEveryRowWhileTheyRun) {
  struct Case {
    const char* what;
    std::vector<ViewerCommand> start;
    ViewerCommand leave;
  };
  const Case cases[] = {
      {"find", {ViewerCommand::with_text(Kind::Find, "row 3")}, ViewerCommand::of(Kind::Reset)},
      {"row filter",
       {ViewerCommand::with_text(Kind::FilterRows, "row 3")},
       ViewerCommand::of(Kind::PromptClosed)},
      {"the cell's value",
       {ViewerCommand::of(Kind::FilterCellValue)},
       ViewerCommand::of(Kind::Reset)},
      {"sort", {ViewerCommand::of(Kind::Sort)}, ViewerCommand::of(Kind::Reset)},
      {"column summary",
       {ViewerCommand::of(Kind::ShowSummary)},
       ViewerCommand::of(Kind::ClosePage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppLoop loop = make(34'000, 40, uint64_t{1} << 40);
    select_cell(loop);
    EXPECT_FALSE(feed_->demand().whole);
    for (const ViewerCommand& command : c.start) pass(loop, command);
    EXPECT_FALSE(loop.app().status_message) << *loop.app().status_message;
    EXPECT_TRUE(feed_->demand().whole);
    pass(loop, c.leave);
    EXPECT_FALSE(feed_->demand().whole);
    written_ = 0;
    std::ofstream(path_, std::ios::binary) << kHeader;
  }
}

TEST_F(DemandTest, AWholeTableOperationThatWouldNotFitIsRefusedWithBothFigures) {
  // 40 rows of 100 bytes (and the header) so far; 33 960 to come take about 3.4 MB.
  struct Case {
    Kind kind;
    std::string text;
    const char* verb;
  };
  const Case cases[] = {
      {Kind::Sort, "", "Sorting"},
      {Kind::Find, "row 3", "Finding"},
      {Kind::FilterRows, "row 3", "Filtering"},
      {Kind::FindCellValue, "", "Finding"},
      {Kind::FilterCellValue, "", "Filtering"},
      {Kind::ShowSummary, "", "Summarising"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    written_ = 0;
    std::ofstream(path_, std::ios::binary) << kHeader;
    AppLoop loop = make(34'000, 40, 400'000);
    select_cell(loop);
    pass(loop, ViewerCommand::with_text(c.kind, c.text));
    ASSERT_TRUE(loop.app().status_message);
    EXPECT_EQ(*loop.app().status_message,
              std::string(c.verb) +
                  " needs about 3.4 MB of temporary space; 0.4 MB free in /scratch (TMPDIR)");
    // Nothing started, nothing more asked for, and the table goes on as it was.
    EXPECT_FALSE(feed_->demand().whole);
    EXPECT_FALSE(loop.sorter());
    EXPECT_FALSE(loop.app().finder);
    EXPECT_FALSE(loop.summary_page());
    pass(loop, Kind::ScrollDown);
    EXPECT_EQ(loop.app().row_window.selection().row.index, 1u);
  }
  // Room enough: it starts.
  written_ = 0;
  std::ofstream(path_, std::ios::binary) << kHeader;
  AppLoop loop = make(34'000, 40, 3'500'000);
  select_cell(loop);
  pass(loop, Kind::Sort);
  EXPECT_TRUE(loop.sorter());
  EXPECT_TRUE(feed_->demand().whole);
}

TEST_F(DemandTest, TheStatusLineTellsAPauseAndWhatTheSourceHasCost) {
  AppLoop loop = make(30'000'000, 40, uint64_t{1} << 40);
  feed_->publish(kHeader.size() + 40 * 100, 1'234'567);  // rows beyond the file's: only counted
  const std::string converting =
      "data.csv [Row 1/40+, Col 1/3] [Converting 1234567/30000000 rows 4%]";
  ASSERT_TRUE(testing_wait::eventually([&] {
    pass(loop, Kind::NoOp);
    return loop.frame_state().row_total == 40;
  }));
  EXPECT_EQ(terminal_.line(15).substr(0, converting.size()), converting) << terminal_.line(15);
  feed_->publish_source_bytes(8'100'000, 208'000'000);
  std::thread writer([&] { feed_->wait_for_demand([](const FeedDemand& d) { return !d.whole; }); });
  ASSERT_TRUE(testing_wait::eventually([&] { return feed_->snapshot().paused; }));
  pass(loop, Kind::NoOp);
  EXPECT_NE(terminal_.line(15).find(
                "[Paused at 1.2M of 30M rows: G, / or J read on] [Read 8.1 MB of 208 MB]"),
            std::string::npos)
      << terminal_.line(15);
  // The reader's read-ahead goes on while the writer waits: its probe has the latest figure.
  feed_->set_source_probe([] { return platform::SourceBytes{9'000'000, 208'000'000}; });
  pass(loop, Kind::NoOp);
  EXPECT_NE(terminal_.line(15).find("[Read 9 MB of 208 MB]"), std::string::npos)
      << terminal_.line(15);
  feed_->request_stop();
  writer.join();
}

TEST(DemandText, SizesAndCountsInAFewCharacters) {
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "0 bytes"},           {1, "1 byte"},
      {999, "999 bytes"},       {1000, "1 KB"},
      {8'149'999, "8.1 MB"},    {8'150'000, "8.2 MB"},
      {99'940'000, "99.9 MB"},  {99'960'000, "100 MB"},
      {208'000'000, "208 MB"},  {3'400'000'000, "3.4 GB"},
      {UINT64_MAX, "18447 PB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(decimal_size(bytes), text) << bytes;
  const std::pair<uint64_t, const char*> counts[] = {
      {950, "950"},        {1200, "1.2K"},        {1'234'567, "1.2M"},
      {30'000'000, "30M"}, {123'456'789, "123M"}, {2'000'000'000, "2B"},
  };
  for (const auto& [count, text] : counts) EXPECT_EQ(short_count(count), text) << count;
}

}  // namespace
}  // namespace tabsift
