// The viewer on a CSV file that is still being written: the reader, the rows view, find and
// filter, the sorter and the loop follow the writer's published count of whole records, never
// show a record before it is complete, and treat the end as the end only once the writer is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/regex/pattern.hpp"
#include "platform/terminal/test_backend.hpp"
#include "tabsift/app/app_loop.hpp"
#include "tabsift/table/csv.hpp"
#include "tabsift/table/find.hpp"
#include "tabsift/table/sort.hpp"
#include "tabsift/pages/ui.hpp"
#include "tabsift/table/view.hpp"
#include "tests/eventually.hpp"
#include "tests/tabsift/table/csv_test_helper.hpp"

namespace tabsift {
namespace {

using platform::GrowingFileFeed;

using testing_wait::eventually;

// A CSV file written piece by piece, as the converter writes it: bytes reach the file first,
// the count of whole-record bytes is published after.
class GrowingCsv {
 public:
  // `marked`: the writer marks its record boundaries (every publish is one), as the converter
  // does, so the reader's index takes them from the feed instead of parsing the file.
  GrowingCsv(const std::string& name, uint64_t rows_total, bool marked = false)
      : path_(testing::write_file(name, "")),
        feed_(std::make_shared<GrowingFileFeed>(rows_total, marked)) {}

  void append(std::string_view bytes) {
    std::ofstream(path_, std::ios::binary | std::ios::app) << bytes;
    written_ += bytes.size();
  }
  void publish(uint64_t bytes, uint64_t rows) { feed_->publish(bytes, rows); }
  uint64_t written() const { return written_; }
  uint64_t rows() const { return rows_; }
  // Appends whole records and publishes them.
  void add(std::string_view records, uint64_t rows) {
    append(records);
    rows_ += rows;
    feed_->publish(written_, rows_);
  }
  void finish() { feed_->finish(written_, rows_); }

  std::shared_ptr<const ReaderSettings> settings(bool no_headers = false) const {
    return std::make_shared<ReaderSettings>(ReaderSettings{path_, ',', no_headers, feed_});
  }
  const std::shared_ptr<GrowingFileFeed>& feed() const { return feed_; }

 private:
  std::string path_;
  std::shared_ptr<GrowingFileFeed> feed_;
  uint64_t written_ = 0;
  uint64_t rows_ = 0;
};

std::unique_ptr<IndexedCsvReader> open_reader(std::shared_ptr<const ReaderSettings> settings) {
  auto reader = IndexedCsvReader::open(std::move(settings));
  EXPECT_TRUE(reader.ok()) << (reader.ok() ? "" : reader.error().message());
  return reader.ok() ? std::move(reader).value() : nullptr;
}

std::vector<TableRow> fetch_first(IndexedCsvReader& reader, uint64_t count) {
  std::vector<uint64_t> indices;
  for (uint64_t i = 0; i < count; ++i) indices.push_back(i);
  auto got = reader.fetch_rows(indices);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().message());
  return got.ok() ? got->rows : std::vector<TableRow>{};
}

// Records whose fields hold line breaks (LF and CR LF), delimiters and doubled quotes, so that a
// cut inside a quoted field looks like a record end to a reader that ignores the published count.
struct Records {
  std::string header = "id,text\n";
  std::vector<std::string> encoded = {
      "1,plain\n",
      "2,\"two\nlines\"\n",
      "3,\"comma, and \"\"quote\"\"\"\n",
      "4,\"crlf\r\ninside\"\n",
      "5,\"\"\n",
      "6,\"\n\n\"\n",
  };
  std::vector<std::vector<std::string>> fields = {
      {"1", "plain"},          {"2", "two\nlines"}, {"3", "comma, and \"quote\""},
      {"4", "crlf\r\ninside"}, {"5", ""},           {"6", "\n\n"},
  };
  std::string all() const {
    std::string text = header;
    for (const auto& r : encoded) text += r;
    return text;
  }
  // Whole records within the first `bytes` bytes, and their byte count.
  std::pair<uint64_t, uint64_t> complete_within(uint64_t bytes) const {
    uint64_t end = header.size(), count = 0;
    for (const auto& r : encoded) {
      if (end + r.size() > bytes) break;
      end += r.size();
      ++count;
    }
    return {count, end};
  }
  std::vector<TableRow> rows(uint64_t count) const {
    std::vector<TableRow> out;
    for (uint64_t i = 0; i < count; ++i) out.push_back(TableRow{i + 1, fields[i]});
    return out;
  }
};

// The index follows by parsing the file, or (marked) by the writer's record marks: the same
// rows, counts and fetches either way.
class GrowingIndex : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(ParsedOrMarked, GrowingIndex, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Marked" : "Parsed";
                         });

TEST_P(GrowingIndex, ACutAtEveryByteShowsOnlyTheWholeRecordsBeforeIt) {
  const Records records;
  const std::string text = records.all();
  for (size_t cut = records.header.size(); cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    GrowingCsv file("growing_cut.csv", records.encoded.size(), GetParam());
    file.append(text.substr(0, cut));  // the part of a record after the count is in the file
    const auto [whole, bytes] = records.complete_within(cut);
    file.publish(bytes, whole);
    auto reader = open_reader(file.settings());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->column_names(), (std::vector<std::string>{"id", "text"}));
    ASSERT_TRUE(eventually([&] { return reader->estimated_row_count() == whole; }));
    EXPECT_FALSE(reader->exact_row_count());  // the writer has not finished
    EXPECT_EQ(fetch_first(*reader, 10), records.rows(whole));

    file.append(text.substr(cut));
    file.publish(text.size(), records.encoded.size());
    file.finish();
    ASSERT_TRUE(testing::wait_for_index(*reader));
    EXPECT_EQ(reader->exact_row_count(), records.encoded.size());
    EXPECT_EQ(fetch_first(*reader, 10), records.rows(records.encoded.size()));
  }
}

TEST_P(GrowingIndex, OneReaderFollowsTheFileByteByByte) {
  const Records records;
  const std::string text = records.all();
  GrowingCsv file("growing_bytes.csv", records.encoded.size(), GetParam());
  file.add(records.header, 0);
  auto reader = open_reader(file.settings());
  ASSERT_TRUE(reader);
  for (size_t cut = records.header.size() + 1; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    file.append(text.substr(cut - 1, 1));
    const auto [whole, bytes] = records.complete_within(cut);
    file.publish(bytes, whole);
    ASSERT_TRUE(eventually([&] { return reader->estimated_row_count() == whole; }));
    EXPECT_EQ(fetch_first(*reader, 10), records.rows(whole));
    EXPECT_FALSE(reader->exact_row_count());
  }
  file.finish();
  ASSERT_TRUE(testing::wait_for_index(*reader));
  EXPECT_EQ(reader->exact_row_count(), records.encoded.size());
}

TEST_P(GrowingIndex, ManyPositionsAreThinnedAsTheFileOutgrowsItsFirstSize) {
  GrowingCsv file("growing_thin.csv", 60000, GetParam());
  file.add("id,name,pad\n", 0);
  auto reader = open_reader(file.settings());
  ASSERT_TRUE(reader);
  // Started on a header-sized file, the thread samples one position per 500 bytes: 60,000 rows
  // of about 220 bytes would make 26,000 positions (or marks) without thinning.
  const std::string rows = testing::numbered_csv(60000, 200).substr(12);
  for (size_t at = 0; at < rows.size();) {
    size_t end = std::min(rows.size(), rows.find('\n', at + 200000) + 1);
    if (end == 0) end = rows.size();
    const std::string_view chunk = std::string_view(rows).substr(at, end - at);
    if (GetParam()) {  // every record marked, so that the marks need thinning too
      uint64_t row = file.rows();
      for (size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] == '\n') file.feed()->mark(file.written() + i + 1, ++row);
      }
    }
    file.add(chunk, static_cast<uint64_t>(std::count(chunk.begin(), chunk.end(), '\n')));
    at = end;
  }
  file.finish();
  ASSERT_TRUE(testing::wait_for_index(*reader));
  EXPECT_EQ(reader->exact_row_count(), 60000u);
  const auto positions = reader->positions_snapshot();
  EXPECT_LT(positions.size(), 2 * kBucketsPerFile);
  EXPECT_TRUE(std::is_sorted(
      positions.begin(), positions.end(),
      [](const RowPosition& a, const RowPosition& b) { return a.byte_offset < b.byte_offset; }));
  std::vector<uint64_t> wanted = {0, 12345, 59999, 30000};
  auto got = reader->fetch_rows(wanted);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->rows.size(), 4u);
  for (size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_EQ(got->rows[i].row_number, wanted[i] + 1);
    EXPECT_EQ(got->rows[i].fields[0], std::to_string(wanted[i] + 1));
  }
}

// A writer marks a batch's end as soon as the batch is in its buffer, before the bytes reach
// the file: the index counts those rows only once the bytes are published.
TEST(GrowingFile, MarksBeyondThePublishedBytesWaitForThem) {
  GrowingCsv file("growing_marks.csv", 3, /*marked=*/true);
  file.add("id\n", 0);
  auto reader = open_reader(file.settings());
  ASSERT_TRUE(reader);
  file.append("1\n2\n3\n");
  file.feed()->mark(5, 1);
  file.feed()->mark(7, 2);
  file.publish(5, 1);
  ASSERT_TRUE(eventually([&] { return reader->estimated_row_count() == 1u; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reader->estimated_row_count(), 1u);
  EXPECT_EQ(fetch_first(*reader, 10).size(), 1u);
  file.publish(9, 3);
  file.finish();
  ASSERT_TRUE(testing::wait_for_index(*reader));
  EXPECT_EQ(reader->exact_row_count(), 3u);
  EXPECT_EQ(fetch_first(*reader, 10).size(), 3u);
}

TEST(GrowingFile, TheRowsViewFillsItsWindowAndStopsAtTheRowsAvailable) {
  GrowingCsv file("growing_view.csv", 500);
  const std::string all = testing::numbered_csv(500);
  const auto line_end = [&](size_t rows) {  // bytes of the header and `rows` records
    size_t at = 0;
    for (size_t i = 0; i <= rows; ++i) at = all.find('\n', at) + 1;
    return at;
  };
  file.add(all.substr(0, line_end(3)), 3);
  auto reader = open_reader(file.settings());
  ASSERT_TRUE(reader);
  auto view = RowWindow::create(std::move(reader));
  ASSERT_TRUE(view.ok());
  ASSERT_TRUE(eventually([&] { return view->total() == 3u; }));
  ASSERT_TRUE(view->prepare_frame(25, std::nullopt).ok());  // 20 rows on screen
  EXPECT_EQ(view->rows().size(), 3u);

  file.add(all.substr(line_end(3), line_end(100) - line_end(3)), 100);
  ASSERT_TRUE(eventually([&] { return view->total() == 100u; }));
  ASSERT_TRUE(view->follow_growth().ok());
  EXPECT_EQ(view->rows().size(), 20u);  // the short window filled up
  EXPECT_EQ(view->rows().back().row_number, 20u);
  const std::vector<uint16_t> drawn(20, 1);  // the frame drawn showed 20 rows of one line
  ASSERT_TRUE(view->prepare_frame(25, drawn).ok());

  // The bottom and a line past it are the last row available now.
  ASSERT_TRUE(view->jump_to_bottom().ok());
  EXPECT_EQ(view->rows().back().row_number, 100u);
  ASSERT_TRUE(view->jump_to_line(450).ok());
  EXPECT_EQ(view->rows().back().row_number, 100u);

  file.add(all.substr(line_end(100)), 400);
  file.finish();
  ASSERT_TRUE(eventually([&] { return view->reader().exact_row_count() == 500u; }));
  EXPECT_EQ(view->total(), 500u);
  ASSERT_TRUE(view->follow_growth().ok());  // a full window is not refetched
  EXPECT_EQ(view->rows().back().row_number, 100u);
  ASSERT_TRUE(view->jump_to_bottom().ok());
  EXPECT_EQ(view->rows().back().row_number, 500u);
}

platform::regex::Regex pattern(std::string_view text) {
  auto compiled = platform::regex::compile_pattern(text, false, false);
  EXPECT_TRUE(compiled.ok());
  return std::move(compiled).value();
}

TEST(GrowingFile, FindGoesOnAsRowsArriveAndCompletesOnlyAtTheEnd) {
  GrowingCsv file("growing_find.csv", 300);
  const std::string all = testing::numbered_csv(300);
  const size_t half = all.find("\n151,") + 1;  // header and rows 1 .. 150
  file.add(all.substr(0, half), 150);
  // Rows whose name ends in 7: 15 of the first 150, 30 in all.
  auto finder = MatchFinder::start(file.settings(), pattern("row \\d*7$"), 1, nullptr, false);
  ASSERT_TRUE(eventually([&] { return finder->match_count() == 15; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finder->is_complete());
  std::optional<MatchRecord> last;
  for (int i = 0; i < 15; ++i) last = finder->next_match();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->row_index, 146u);       // row 147
  EXPECT_EQ(finder->next_match(), last);  // nothing after it yet

  file.add(all.substr(half), 150);
  ASSERT_TRUE(eventually([&] { return finder->match_count() == 30; }));
  auto next = finder->next_match();  // "n" reaches the rows that came after the search began
  ASSERT_TRUE(next);
  EXPECT_EQ(next->row_index, 156u);
  EXPECT_FALSE(finder->is_complete());
  file.finish();
  EXPECT_TRUE(eventually([&] { return finder->is_complete(); }));
  EXPECT_EQ(finder->match_count(), 30u);
}

TEST(GrowingFile, TheRowFilterGrowsWithTheFile) {
  GrowingCsv file("growing_filter.csv", 300);
  const std::string all = testing::numbered_csv(300);
  const size_t half = all.find("\n151,") + 1;
  file.add(all.substr(0, half), 150);
  auto reader = open_reader(file.settings());
  ASSERT_TRUE(reader);
  auto view = RowWindow::create(std::move(reader));
  ASSERT_TRUE(view.ok());
  ASSERT_TRUE(view->prepare_frame(45, std::nullopt).ok());  // 40 rows on screen
  std::unique_ptr<MatchFinder> finder;
  bool shown = false;
  FindRequest request;
  request.filter = true;
  ASSERT_TRUE(start_finder(*view, finder, shown, "row \\d*7$", request).ok());
  const auto shown_rows = [&] {
    EXPECT_TRUE(update_finder_frame(*view, *finder, shown).ok());
    return view->rows().size();
  };
  ASSERT_TRUE(eventually([&] { return shown_rows() == 15; }));
  file.add(all.substr(half), 150);
  file.finish();
  ASSERT_TRUE(eventually([&] { return shown_rows() == 30 && finder->is_complete(); }));
  EXPECT_EQ(view->rows().back().row_number, 297u);
  EXPECT_EQ(view->total(), 30u);
}

TEST(GrowingFile, ASortWaitsForTheEndAndSortsEveryRow) {
  GrowingCsv file("growing_sort.csv", 4);
  file.add("id,name\n3,c\n1,a\n", 2);
  auto sorter = ColumnSorter::start(file.settings(), 0, "id");
  EXPECT_EQ(sorter->status().kind, SortPhase::Kind::Waiting);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(sorter->status().kind, SortPhase::Kind::Waiting);  // still: the file is not whole
  EXPECT_FALSE(sorter->sorted_window(0, 10, false));
  file.add("4,d\n2,b\n", 2);
  file.finish();
  ASSERT_TRUE(eventually([&] { return sorter->status().kind == SortPhase::Kind::Finished; }));
  EXPECT_EQ(sorter->sorted_window(0, 10, false), (std::vector<uint64_t>{1, 3, 0, 2}));
}

TEST(GrowingFile, AWaitingSortStopsWhenReleased) {
  GrowingCsv file("growing_sort_stop.csv", 4);
  file.add("id\n1\n", 1);
  auto sorter = ColumnSorter::start(file.settings(), 0, "id");
  std::shared_ptr<SortShared> shared = sorter->shared();
  sorter.reset();
  EXPECT_TRUE(eventually([&] { return shared->finished(); }));
}

TEST(GrowingFile, StatusLineShowsTheConversionUntilItEnds) {
  FrameState state;
  state.filename = "data/big.parquet";
  state.row_total = 2048;
  state.row_total_kind = RowTotalKind::Estimated;
  state.conversion = ConversionSummary{2048, 10000, false, std::nullopt, std::nullopt};
  EXPECT_EQ(status_line(state, {}).text,
            "data/big.parquet [Row -/2048+, Col 1/0] [Converting 2048/10000 rows 20%]");
  state.conversion->warning = "The CSV will take about 12 GB but only 3.0 GB is free in /tmp";
  EXPECT_NE(status_line(state, {}).text.find("rows 20%] [The CSV will take about 12 GB"),
            std::string::npos);
  // The report's first and last lines; the information page has the whole report.
  state.conversion = ConversionSummary{4096, 10000, false,
                                       "Failed to read batch\nrow group 3\nbad page", std::nullopt};
  EXPECT_EQ(status_line(state, {}).text,
            "data/big.parquet [Row -/2048+, Col 1/0] [Conversion failed: Failed to read batch: "
            "bad page; i shows it whole]");
  state.conversion = ConversionSummary{10000, 10000, true, std::nullopt, std::nullopt};
  state.row_total_kind = RowTotalKind::Exact;
  state.sort_summary = SortSummary{"id", SortPhase::waiting(), false};
  EXPECT_EQ(status_line(state, {}).text,
            "data/big.parquet [Row -/2048, Col 1/0] [Sort by id waits for the conversion]");
}

TEST(GrowingFile, TheLoopShowsAnEstimatedTotalUntilTheConversionEnds) {
  GrowingCsv file("growing_loop.csv", 200);
  const std::string all = testing::numbered_csv(200);
  const size_t half = all.find("\n101,") + 1;
  file.add(all.substr(0, half), 100);
  AppOptions options;
  options.path = file.settings()->path;
  options.filename = "big.parquet";
  options.feed = file.feed();
  auto app = App::create(options);
  ASSERT_TRUE(app.ok());
  AppLoop loop(std::move(*app), platform::Res<std::unique_ptr<platform::clipboard::Clipboard>>(
                                    platform::Error::not_supported("no clipboard")));
  ASSERT_TRUE(
      eventually([&] { return loop.update().ok() && loop.frame_state().row_total == 100; }));
  EXPECT_EQ(loop.frame_state().row_total_kind, RowTotalKind::Estimated);
  ASSERT_TRUE(loop.frame_state().conversion);
  EXPECT_EQ(loop.frame_state().conversion->rows_done, 100u);
  EXPECT_FALSE(loop.frame_state().conversion->finished);

  file.add(all.substr(half), 100);
  file.finish();
  ASSERT_TRUE(eventually([&] {
    return loop.update().ok() && loop.frame_state().row_total_kind == RowTotalKind::Exact;
  }));
  EXPECT_EQ(loop.frame_state().row_total, 200u);
  EXPECT_TRUE(loop.frame_state().conversion->finished);
}

// A find with no match yet says how far it has read of the rows written so far, and counts on
// as the file grows.
TEST(GrowingFile, TheStatusLineShowsTheFindsProgress) {
  GrowingCsv file("growing_find_progress.csv", 200);
  const std::string all = testing::numbered_csv(200);
  const size_t half = all.find("\n101,") + 1;
  file.add(all.substr(0, half), 100);
  AppOptions options;
  options.path = file.settings()->path;
  options.filename = "big.parquet";
  options.feed = file.feed();
  options.find = "^row 15\\d$";  // rows 150 .. 159, not written yet
  auto app = App::create(options);
  ASSERT_TRUE(app.ok());
  AppLoop loop(std::move(*app), platform::Res<std::unique_ptr<platform::clipboard::Clipboard>>(
                                    platform::Error::not_supported("no clipboard")));
  const auto status = [&] {
    EXPECT_TRUE(loop.update().ok());
    return status_line(loop.frame_state(), loop.app().row_window.rows()).text;
  };
  const auto shows = [&](const std::string& part) {
    return eventually([&] { return status().find(part) != std::string::npos; });
  };
  EXPECT_TRUE(shows("[Find \"^row 15\\d$\": Finding... 100/100+ rows]")) << status();
  file.add(all.substr(half), 100);
  file.finish();
  EXPECT_TRUE(shows("[Find \"^row 15\\d$\": 1/10]")) << status();
}

TEST(GrowingFile, AFailedConversionKeepsTheRowsWrittenAndEndsTheTable) {
  GrowingCsv file("growing_failed.csv", 200);
  file.add("id,name\n1,a\n2,b\n", 2);
  file.append("3,partly wri");  // cut off by the failure
  auto reader = open_reader(file.settings());
  ASSERT_TRUE(reader);
  file.feed()->fail("Failed to read batch: bad page");
  ASSERT_TRUE(testing::wait_for_index(*reader));
  EXPECT_EQ(reader->exact_row_count(), 2u);
  EXPECT_EQ(fetch_first(*reader, 5).size(), 2u);
}

}  // namespace
}  // namespace tabsift
