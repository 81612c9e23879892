// Column summary: figures on small CSV files (nulls against empties, numbers, dates, text,
// values of another type, ties, a row filter), the sketches beyond their exact bounds, the
// distinct estimate's error, stopping, and the page's lines.
#include "tabsift/profile/column_summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "platform/columnar/csv_columns/value_parse.hpp"
#include "platform/csv/csv_parser.hpp"
#include "tabsift/pages/summary_page.hpp"
#include "tests/eventually.hpp"

namespace tabsift {
namespace {

class ColumnSummaryTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& p : paths_) std::remove(p.c_str());
  }

  std::shared_ptr<const ReaderSettings> write(const std::string& text, bool no_headers = false) {
    const std::string path = testing::TempDir() + "/column_summary_" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() +
                             std::to_string(paths_.size()) + ".csv";
    std::ofstream(path) << text;
    paths_.push_back(path);
    return std::make_shared<const ReaderSettings>(ReaderSettings{path, ',', no_headers});
  }

  static ColumnFigures summarize(SummaryRequest request) {
    SummaryShared shared;
    run_column_summary(shared, request);
    SummarySnapshot done = shared.snapshot();
    EXPECT_EQ(done.phase, SummarySnapshot::Phase::Finished) << done.error;
    return done.figures.value_or(ColumnFigures{});
  }

  ColumnFigures summarize(const std::string& csv, uint64_t column) {
    return summarize(SummaryRequest{write(csv), column, "c", std::nullopt, std::nullopt});
  }

  std::vector<std::string> paths_;
};

std::vector<std::pair<std::string, uint64_t>> counts(const ColumnFigures& f) {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const ValueCount& v : f.top) out.emplace_back(v.value, v.count);
  return out;
}

TEST_F(ColumnSummaryTest, FiguresByInferredType) {
  struct Case {
    const char* name;
    std::string csv;
    uint64_t column;
    std::string type;
    std::optional<std::string> minimum, maximum;
    std::optional<double> mean;
    uint64_t rows, null_text, empty, distinct;
  } cases[] = {
      // Integers order numerically ("10" above "3"), the empty field is left out.
      {"integers", "id,n\n1,3\n2,\n3,10\n4,-2\n5,3\n", 1, "integer", "-2", "10", 3.5, 5, 0, 1, 3},
      // The null marker keeps a number column's type; it is counted apart.
      {"integers with NULL", "id,n\n1,3\n2,NULL\n3,\n4,10\n", 1, "integer", "3", "10", 6.5, 4, 1, 1,
       2},
      {"floats with NULL", "x\nNULL\n1.5\nNULL\n-0.25\n", 0, "float", "-0.25", "1.5", 0.625, 4, 2,
       0, 2},
      // In a text column: bytes order, "NULL" counted apart.
      {"null text", "id,n\n1,b\n2,NULL\n3,\n4,a\n5,NULL\n", 1, "text", "a", "b", std::nullopt, 5, 2,
       1, 2},
      {"floats", "x\n1.5\n-0.25\n1e3\n", 0, "float", "-0.25", "1e3", (1.5 - 0.25 + 1000) / 3, 3, 0,
       0, 3},
      {"dates", "d\n2024-03-01\n2023-12-31\n2024-01-15\n", 0, "date", "2023-12-31", "2024-03-01",
       std::nullopt, 3, 0, 0, 3},
      {"timestamps", "t\n2024-01-01 10:00:00\n2024-01-01T09:30:00Z\n", 0, "timestamp",
       "2024-01-01T09:30:00Z", "2024-01-01 10:00:00", std::nullopt, 2, 0, 0, 2},
      {"booleans", "b\ntrue\nFALSE\ntrue\n", 0, "boolean", "FALSE", "true", std::nullopt, 3, 0, 0,
       2},
      {"all empty", "a,b\n1,\n2,\n", 1, "empty", std::nullopt, std::nullopt, std::nullopt, 2, 0, 2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColumnFigures f = summarize(c.csv, c.column);
    EXPECT_EQ(f.type_name, c.type);
    EXPECT_EQ(f.minimum, c.minimum);
    EXPECT_EQ(f.maximum, c.maximum);
    ASSERT_EQ(f.mean.has_value(), c.mean.has_value());
    if (c.mean) {
      EXPECT_NEAR(*f.mean, *c.mean, 1e-9);
    }
    EXPECT_EQ(f.rows, c.rows);
    EXPECT_EQ(f.null_text, c.null_text);
    EXPECT_EQ(f.empty, c.empty);
    EXPECT_EQ(f.distinct, c.distinct);
    EXPECT_FALSE(f.distinct_estimated);
    EXPECT_EQ(f.not_of_type, 0u);
  }
}

// Equal counts are ordered by the value's bytes; nulls are entries of the list too. The quoted
// empty field is an empty text, the unquoted one a null.
TEST_F(ColumnSummaryTest, FrequentValuesTiesByValueBytes) {
  const ColumnFigures f = summarize(
      "id,c\n1,pear\n2,NULL\n3,apple\n4,\"\"\n5,Zebra\n6,pear\n7,apple\n8,\n9,Zebra\n", 1);
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"Zebra", 2}, {"apple", 2}, {"pear", 2}, {"", 1}, {"", 1}, {"NULL", 1}};
  EXPECT_EQ(counts(f), expected);
  EXPECT_TRUE(f.top[3].null);
  EXPECT_FALSE(f.top[4].null);
  EXPECT_FALSE(f.top_estimated);
  EXPECT_EQ(f.distinct, 4u);  // apple, pear, Zebra and the empty text
  EXPECT_EQ(f.shortest, 0u);
  EXPECT_EQ(f.longest, 5u);
}

// A null is a field written without quotes that reads NULL, or is empty where the reader's rule
// says so (and in a column of numbers, which has no empty value); "NULL" and "" in quotes are
// texts. The batch scan, the field-by-field scan of a row filter and parts scanned apart count
// them alike.
TEST_F(ColumnSummaryTest, NullsAreUnquotedFieldsByTheReadersRule) {
  using Listed = std::vector<std::tuple<std::string, uint64_t, bool>>;
  const std::string texts = "id,c\n1,NULL\n2,\"NULL\"\n3,\n4,\"\"\n5,NULL\n6,b\n7,\"\"\n";
  const std::string numbers = "id,c\n1,5\n2,NULL\n3,\n4,\"\"\n5,7\n";
  const struct {
    const char* name;
    const std::string& csv;
    bool empty_is_null;
    std::string type;
    uint64_t null_text, empty, distinct;
    Listed top;
    std::string empty_line;
  } cases[] = {
      {"text, empty fields are nulls", texts, true, "text", 2, 3, 3,
       {{"", 2, false}, {"NULL", 2, true}, {"", 1, true}, {"NULL", 1, false}, {"b", 1, false}},
       "Empty          3 (42.9%)"},
      {"text, empty fields are texts", texts, false, "text", 2, 3, 3,
       {{"", 3, false}, {"NULL", 2, true}, {"NULL", 1, false}, {"b", 1, false}},
       "Empty text     3 (42.9%)"},
      {"numbers, empty fields are nulls", numbers, true, "integer", 1, 2, 2,
       {{"", 2, true}, {"5", 1, false}, {"7", 1, false}, {"NULL", 1, true}},
       "Empty          2 (40.0%)"},
      {"numbers, empty fields are still nulls", numbers, false, "integer", 1, 2, 2,
       {{"", 2, true}, {"5", 1, false}, {"7", 1, false}, {"NULL", 1, true}},
       "Empty          2 (40.0%)"},
  };
  for (const auto& c : cases) {
    ReaderSettings settings = *write(c.csv);
    settings.nulls.empty_is_null = c.empty_is_null;
    auto shared = std::make_shared<const ReaderSettings>(settings);
    auto parser = platform::csv::CsvParser::over_memory(c.csv, {','});
    auto starts = parser.skip_records_reporting(100);
    ASSERT_TRUE(starts.ok());
    for (const char* path : {"batch", "row filter", "parts"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + path);
      SummaryRequest request{shared, 1, "c", std::nullopt, std::nullopt};
      if (path == std::string("row filter")) request.filter = *platform::regex::Regex::compile(".");
      if (path == std::string("parts")) {
        request.record_starts.assign(starts->begin(), starts->end());
        request.parts = 3;
      }
      const ColumnFigures f = summarize(request);
      EXPECT_EQ(f.type_name, c.type);
      EXPECT_EQ(f.null_text, c.null_text);
      EXPECT_EQ(f.empty, c.empty);
      EXPECT_EQ(f.distinct, c.distinct);
      Listed top;
      for (const ValueCount& v : f.top) top.emplace_back(v.value, v.count, v.null);
      EXPECT_EQ(top, c.top);
      EXPECT_EQ(figure_lines(f, false)[2], c.empty_line);
    }
  }
}

// A row filter on a cell's value keeps the rows where that column is a null, or holds the text,
// as the cell did.
TEST_F(ColumnSummaryTest, FilterOnACellsValueKeepsNullsOrTexts) {
  const auto settings = write("id,c\n1,NULL\n2,\"NULL\"\n3,NULL\n");
  const std::pair<std::optional<bool>, uint64_t> cases[] = {
      {true, 2}, {false, 1}, {std::nullopt, 3}};
  for (const auto& [null, rows] : cases) {
    SummaryRequest request{settings, 0, "id", *platform::regex::Regex::compile("^NULL$"), 1};
    request.filter_null = null;
    EXPECT_EQ(summarize(request).rows, rows);
  }
}

// Past the exact bound the recount counts the text "NULL" alone: the null written NULL, counted
// apart, keeps its own entry.
TEST_F(ColumnSummaryTest, RecountKeepsTheNullApartFromTheTextNull) {
  std::string csv = "v\n";
  for (uint64_t i = 0; i < 150000; ++i) {
    csv += "u" + std::to_string(i) + "\n";
    if (i % 500 == 0) csv += "NULL\n";
    if (i % 1000 == 0) csv += "\"NULL\"\n";
  }
  const ColumnFigures f = summarize(csv, 0);
  EXPECT_FALSE(f.top_estimated);
  EXPECT_EQ(f.null_text, 300u);
  const std::vector<ValueCount> expected = {{"NULL", 300, 0, true}, {"NULL", 150, 0, false}};
  EXPECT_EQ(f.top, expected);
}

TEST_F(ColumnSummaryTest, LengthsCountCharacters) {
  const ColumnFigures f = summarize("c\né\nabc\n日本語日本\n", 0);
  EXPECT_EQ(f.shortest, 1u);
  EXPECT_EQ(f.longest, 5u);
  // Texts of every byte length to 20 mixing characters of 1 to 4 bytes, so that multi-byte
  // characters fall on each byte of the counted words and of the short tail after them.
  const char* const kChars[] = {"a", "é", "日", "😀"};
  for (size_t first = 0; first < 4; ++first) {
    std::string text;
    for (uint64_t chars = 1; text.size() < 20; ++chars) {
      text += kChars[(first + chars * 3) % 4];
      const ColumnFigures one = summarize("c\n" + text + "\n", 0);
      EXPECT_EQ(one.shortest, chars) << text;
      EXPECT_EQ(one.longest, chars) << text;
    }
  }
}

// Text extremes are the least and greatest in byte order, whatever the order the texts come in:
// texts alike in their first eight bytes, a prefix of another, and bytes above 0x7F.
TEST_F(ColumnSummaryTest, TextExtremesInByteOrder) {
  std::vector<std::string> texts = {"abcdefgh",  "abcdefghi", "abcdefgg~", "abcdefgh\x7f", "b",
                                    "abcdefgh\xc3\xa9", "\xc3\xa9t\xc3\xa9", "abc", "ab",
                                    "ABCDEFGHIJ", "zzzzzzzzzzzz", "zzzzzzzzzzzy",
                                    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"};
  std::mt19937 random(3);
  for (int round = 0; round < 6; ++round) {
    std::shuffle(texts.begin(), texts.end(), random);
    std::string csv = "t\n";
    for (const std::string& t : texts) csv += t + "\n";
    const ColumnFigures f = summarize(csv, 0);
    EXPECT_EQ(f.minimum, *std::min_element(texts.begin(), texts.end()));
    EXPECT_EQ(f.maximum, *std::max_element(texts.begin(), texts.end()));
  }
}

// Numbers carry their percentiles and histogram, text the histogram of its lengths; a column of
// unique numbers is near-unique, one of repeats is not.
TEST_F(ColumnSummaryTest, DistributionOfNumbersAndTextLengths) {
  std::string csv = "n,word,k\n";
  for (int i = 1; i <= 400; ++i) {
    csv += std::to_string(i) + "," + std::string(static_cast<size_t>(i % 5 + 1), 'x') + "," +
           std::to_string(i % 4) + "\n";
  }
  const ColumnFigures numbers = summarize(csv, 0);
  ASSERT_TRUE(numbers.distribution.has_value());
  EXPECT_TRUE(numbers.near_unique);
  EXPECT_FALSE(numbers.length_histogram.has_value());
  std::vector<std::string> texts;
  for (const DistributionFigure& p : numbers.distribution->percentiles) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"4", "20", "100", "200", "300", "380", "396"}));
  ASSERT_TRUE(numbers.distribution->histogram.has_value());
  uint64_t binned = 0;
  for (const HistogramBin& b : numbers.distribution->histogram->bins) binned += b.count;
  EXPECT_EQ(binned, 400u);

  const ColumnFigures words = summarize(csv, 1);
  EXPECT_FALSE(words.distribution.has_value());
  EXPECT_FALSE(words.near_unique);
  ASSERT_TRUE(words.length_histogram.has_value());
  EXPECT_FALSE(words.length_histogram->filterable);
  std::vector<std::pair<std::string, uint64_t>> lengths;
  for (const HistogramBin& b : words.length_histogram->bins) lengths.emplace_back(b.range.label, b.count);
  EXPECT_EQ(lengths, (std::vector<std::pair<std::string, uint64_t>>{
                         {"1", 80}, {"2", 80}, {"3", 80}, {"4", 80}, {"5", 80}}));

  EXPECT_FALSE(summarize(csv, 2).near_unique);
}

// The sorter types the column from its first 1,000 records; a later value of another kind is
// counted, not ordered.
TEST_F(ColumnSummaryTest, ValuesOfAnotherTypeAreCountedApart) {
  std::string csv = "n\n";
  for (int i = 1; i <= 1000; ++i) csv += std::to_string(i) + "\n";
  csv += "oops\n-5\n";
  const ColumnFigures f = summarize(csv, 0);
  EXPECT_EQ(f.type_name, "integer");
  EXPECT_EQ(f.not_of_type, 1u);
  EXPECT_EQ(f.minimum, "-5");
  EXPECT_EQ(f.maximum, "1000");
  EXPECT_EQ(f.rows, 1002u);
  EXPECT_EQ(f.distinct, 1002u);
  EXPECT_EQ(f.top.size(), kTopValues);
}

TEST_F(ColumnSummaryTest, RowFilterKeepsMatchingRecordsOnly) {
  const auto settings = write("city,n\nParis,1\nRome,2\nParis,30\nParisian,4\nRome,NULL\n");
  SummaryRequest request{settings, 1, "n", *platform::regex::Regex::compile("^Paris$"), 0};
  ColumnFigures f = summarize(request);
  EXPECT_EQ(f.rows, 2u);
  EXPECT_EQ(f.maximum, "30");
  // Without a column restriction any field may match: "Rome" also matches "^Rome$" in city.
  request.filter = *platform::regex::Regex::compile("o");
  request.filter_column.reset();
  f = summarize(request);
  EXPECT_EQ(f.rows, 2u);
  EXPECT_EQ(f.null_text, 1u);
}

// A file the converter is still writing: bytes past the published whole records (a record cut
// in the middle) are not read; once the writer has finished, the whole file is, in parts.
using testing_wait::eventually;

// Asked for while the file is being written, the summary reads the whole records as the writer
// publishes them, never the part of a record written beyond them (not even to infer the type),
// and ends with the writer.
TEST_F(ColumnSummaryTest, AGrowingFileIsFollowedUntilItsWriterHasFinished) {
  auto feed = std::make_shared<platform::GrowingFileFeed>(5);
  const std::string whole = "n\n1\n2\n3\n";
  const auto written = write(whole + "-");  // "-400" is only begun: as a record, it is text
  auto settings = std::make_shared<const ReaderSettings>(
      ReaderSettings{written->path, ',', false, feed});
  feed->publish(whole.size(), 3);
  auto summarizer =
      ColumnSummarizer::start(SummaryRequest{settings, 0, "n", std::nullopt, std::nullopt});
  EXPECT_TRUE(eventually([&] {
    const SummarySnapshot now = summarizer->snapshot();
    return now.following && now.records_scanned == 3;
  }));
  std::ofstream(written->path, std::ios::app) << "400\n1";  // "-400" whole, "10" begun
  feed->publish(whole.size() + 5, 4);
  EXPECT_TRUE(eventually([&] { return summarizer->snapshot().records_scanned == 4; }));
  EXPECT_EQ(summarizer->snapshot().phase, SummarySnapshot::Phase::Running);

  std::ofstream(written->path, std::ios::app) << "0\n";
  feed->finish(whole.size() + 8, 5);
  ASSERT_TRUE(eventually(
      [&] { return summarizer->snapshot().phase != SummarySnapshot::Phase::Running; }));
  SummarySnapshot done = summarizer->snapshot();
  ASSERT_EQ(done.phase, SummarySnapshot::Phase::Finished) << done.error;
  EXPECT_FALSE(done.following);
  EXPECT_EQ(done.figures->type_name, "integer");
  EXPECT_EQ(done.figures->rows, 5u);
  EXPECT_EQ(done.figures->minimum, "-400");
  EXPECT_EQ(done.figures->maximum, "10");  // "3" in text order

  // Once the writer has finished, the file is cut into parts like any other.
  SummaryRequest request{settings, 0, "n", std::nullopt, std::nullopt};
  request.record_starts = {RowPosition{4, 3, 2}, RowPosition{6, 4, 3}, RowPosition{8, 5, 4}};
  request.parts = 3;
  const ColumnFigures f = summarize(request);
  EXPECT_EQ(f.rows, 5u);
  EXPECT_EQ(f.maximum, "10");
  EXPECT_EQ(f.minimum, "-400");
}

// A writer that fails leaves the summary of what it wrote; a stop ends a summary that waits.
TEST_F(ColumnSummaryTest, AWriterFailureKeepsWhatItWroteAndAStopEndsTheWait) {
  const std::string whole = "n\n1\n2\n";
  const auto written = write(whole + "3");
  auto feed = std::make_shared<platform::GrowingFileFeed>(3);
  feed->publish(whole.size(), 2);
  const SummaryRequest request{
      std::make_shared<const ReaderSettings>(ReaderSettings{written->path, ',', false, feed}), 0,
      "n", std::nullopt, std::nullopt};
  SummaryShared failed;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    feed->fail("No space left on device");
  });
  run_column_summary(failed, request);
  writer.join();
  ASSERT_EQ(failed.snapshot().phase, SummarySnapshot::Phase::Finished);
  EXPECT_EQ(failed.snapshot().figures->rows, 2u);
  EXPECT_EQ(failed.snapshot().figures->maximum, "2");

  auto open_feed = std::make_shared<platform::GrowingFileFeed>(3);
  open_feed->publish(whole.size(), 2);
  SummaryRequest waiting = request;
  waiting.settings =
      std::make_shared<const ReaderSettings>(ReaderSettings{written->path, ',', false, open_feed});
  SummaryShared stopped;
  std::thread summary([&] { run_column_summary(stopped, waiting); });
  EXPECT_TRUE(eventually([&] { return stopped.snapshot().records_scanned == 2; }));
  stopped.request_stop();
  summary.join();  // returns within the follow wait
  EXPECT_EQ(stopped.snapshot().phase, SummarySnapshot::Phase::Running);
  EXPECT_FALSE(stopped.snapshot().figures);
}

// The rows a condition keeps, while its scan runs: the summary waits for the scan to pass the
// rows it has read and finishes when the scan does; rows the scan never reached (it failed or
// was stopped) are not kept; a stop ends the wait. Kept rows are numbered from the first data
// row: the header and the blank line are no rows, and a kept field written in quotes stays a
// text ("NULL" quoted is no null).
TEST_F(ColumnSummaryTest, KeptRowsAreFollowedUntilTheConditionsScanEnds) {
  const auto settings = write("n,v\n10,a\n20,NULL\n\n30,\"NULL\"\n40,x\n50,NULL\n60,b\n70,NULL\n");
  const struct {
    uint64_t column;
    std::vector<uint64_t> kept;  // the rows the scan keeps, in two batches
    uint64_t evaluated;          // where the scan ends
    uint64_t rows, null_text;
    std::optional<std::string> minimum, maximum;
  } cases[] = {
      {1, {1, 2, 4}, 7, 3, 2, "NULL", "NULL"},  // the quoted NULL is the one text
      {1, {0, 2, 3, 5}, 7, 4, 0, "NULL", "x"},
      {0, {1, 2, 4, 6}, 7, 4, 0, "20", "70"},
      {0, {0, 1, 3, 4}, 5, 4, 0, "10", "50"},  // the scan failed at row 5: 6 is not reached
      {0, {}, 7, 0, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << ", " << c.kept.size() << " kept");
    auto kept = std::make_shared<KeptRows>();
    const std::vector<uint64_t> first(c.kept.begin(), c.kept.begin() + c.kept.size() / 2);
    const std::vector<uint64_t> rest(c.kept.begin() + c.kept.size() / 2, c.kept.end());
    kept->add(first, first.empty() ? 0 : first.back() + 1);
    SummaryRequest request{settings, c.column, "c", std::nullopt, std::nullopt};
    request.kept = kept;
    SummaryShared shared;
    std::thread summary([&] { run_column_summary(shared, request); });
    ASSERT_TRUE(eventually([&] { return shared.snapshot().waiting; }));
    kept->add(rest, c.evaluated);
    // Seven rows were read; the scan has not passed them all, nor ended.
    if (c.evaluated < 7) {
      EXPECT_EQ(shared.snapshot().phase, SummarySnapshot::Phase::Running);
    }
    kept->finish();
    summary.join();
    const SummarySnapshot done = shared.snapshot();
    ASSERT_EQ(done.phase, SummarySnapshot::Phase::Finished) << done.error;
    EXPECT_FALSE(done.waiting);
    EXPECT_EQ(done.figures->rows, c.rows);
    EXPECT_EQ(done.figures->null_text, c.null_text);
    EXPECT_EQ(done.figures->minimum, c.minimum);
    EXPECT_EQ(done.figures->maximum, c.maximum);
  }

  auto kept = std::make_shared<KeptRows>();
  SummaryRequest request{settings, 0, "n", std::nullopt, std::nullopt};
  request.kept = kept;
  SummaryShared stopped;
  std::thread summary([&] { run_column_summary(stopped, request); });
  ASSERT_TRUE(eventually([&] { return stopped.snapshot().waiting; }));
  stopped.request_stop();
  summary.join();  // returns within the wait, the scan still running
  EXPECT_EQ(stopped.snapshot().phase, SummarySnapshot::Phase::Running);
  EXPECT_FALSE(stopped.snapshot().figures);
}

TEST_F(ColumnSummaryTest, HeaderlessFilesAndShortRecords) {
  ColumnFigures f =
      summarize(SummaryRequest{write("1,a\n2,b\n", true), 0, "0", std::nullopt, std::nullopt});
  EXPECT_EQ(f.rows, 2u);
  EXPECT_EQ(f.minimum, "1");
  // A record too short to hold the column counts as an empty field.
  f = summarize("a,b\n1,x\n2\n", 1);
  EXPECT_EQ(f.rows, 2u);
  EXPECT_EQ(f.empty, 1u);
}

// Past the exact bound the sketch's counts are upper bounds, far above the truth for values
// seen a few times among many unique ones: the counts shown are recounted exactly, also under a
// row filter, and no distinct estimate exceeds the values counted.
TEST_F(ColumnSummaryTest, FrequentCountsPastTheExactBoundAreTrue) {
  std::string csv = "v,k\n";
  std::map<std::string, uint64_t> truth;
  const auto row = [&](const std::string& v, const char* kind) {
    csv += v + "," + kind + "\n";
    ++truth[v];
  };
  for (uint64_t i = 0; i < 2000000; ++i) {
    row("u" + std::to_string(i * 7919 % 2000003), "unique");
    if (i % 2000 == 0) row("hot", "hot");
    if (i % 2500 == 7) row("r" + std::to_string(i / 2500 % 40), "rare");  // 20 each
  }
  const auto settings = write(csv);
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered);
    SummaryRequest request{settings, 0, "v", std::nullopt, std::nullopt};
    if (filtered) {
      request.filter = *platform::regex::Regex::compile("^(hot|rare)$");
      request.filter_column = 1;
    }
    const ColumnFigures f = summarize(request);
    EXPECT_FALSE(f.top_estimated);
    ASSERT_FALSE(f.top.empty());
    EXPECT_EQ(f.top.front(), (ValueCount{"hot", 1000, 0}));
    size_t rare = 0;
    for (const ValueCount& v : f.top) {
      EXPECT_EQ(v.count, truth[v.value]) << v.value;
      EXPECT_EQ(v.error, 0u) << v.value;
      rare += v.value[0] == 'r';
    }
    EXPECT_EQ(rare, std::min<size_t>(kTopValues - 1, 40));
    EXPECT_LE(f.distinct, f.rows);
  }
  // Every value unique: the estimate stays within the values counted.
  ColumnProfile unique(platform::columnar::make_type(platform::columnar::TypeId::Utf8));
  for (uint64_t n = 0; n < 400000; ++n) unique.add("x" + std::to_string(n));
  EXPECT_LE(unique.figures().distinct, 400000u);
}

TEST_F(ColumnSummaryTest, MissingFileAndStopRequest) {
  SummaryShared shared;
  run_column_summary(shared, SummaryRequest{std::make_shared<const ReaderSettings>(
                                                ReaderSettings{"/nonexistent/x.csv", ',', false}),
                                            0, "x", std::nullopt, std::nullopt});
  EXPECT_EQ(shared.snapshot().phase, SummarySnapshot::Phase::Failed);
  EXPECT_FALSE(shared.snapshot().error.empty());

  std::string csv = "n\n";
  for (int i = 0; i < 200000; ++i) csv += "1\n";
  const auto settings = write(csv);
  SummaryShared stopped;
  stopped.request_stop();
  run_column_summary(stopped, SummaryRequest{settings, 0, "n", std::nullopt, std::nullopt});
  EXPECT_EQ(stopped.snapshot().phase, SummarySnapshot::Phase::Running);
  EXPECT_FALSE(stopped.snapshot().figures);
  EXPECT_EQ(stopped.snapshot().records_scanned, 0u);
}

TEST_F(ColumnSummaryTest, SummarizerThreadPublishesTheFigures) {
  const auto settings = write("a\nx\ny\nx\n");
  auto summarizer =
      ColumnSummarizer::start(SummaryRequest{settings, 0, "a", std::nullopt, std::nullopt});
  eventually([&] { return summarizer->snapshot().phase != SummarySnapshot::Phase::Running; });
  const SummarySnapshot done = summarizer->snapshot();
  ASSERT_EQ(done.phase, SummarySnapshot::Phase::Finished);
  EXPECT_EQ(done.records_scanned, 3u);
  EXPECT_EQ(counts(*done.figures),
            (std::vector<std::pair<std::string, uint64_t>>{{"x", 2}, {"y", 1}}));
}

// --- Sketches ----------------------------------------------------------------------------------

TEST(DistinctEstimator, WithinTwoPercent) {
  for (uint64_t n : {uint64_t{1000}, uint64_t{60000}, uint64_t{400000}, uint64_t{3000000}}) {
    DistinctEstimator estimator;
    for (uint64_t i = 0; i < n; ++i) {
      const std::string value = "value-" + std::to_string(i * 7919);
      estimator.add(hash_value(value));
      if (i % 3 == 0) estimator.add(hash_value(value));  // repeats change nothing
    }
    const double error = std::abs(static_cast<double>(estimator.estimate()) - n) / n;
    EXPECT_LT(error, 0.02) << n << " distinct, estimate " << estimator.estimate();
  }
  EXPECT_EQ(DistinctEstimator().estimate(), 0u);
}

// Beyond the exact bound the profile switches to the estimate, still within 2 %.
TEST(ColumnProfile, DistinctEstimateOnALargeColumn) {
  ColumnProfile profile(platform::columnar::make_type(platform::columnar::TypeId::Int64));
  const uint64_t n = 1500000;
  for (uint64_t i = 0; i < n; ++i) profile.add(std::to_string(i * 31 + 7));
  profile.add("NULL");
  profile.add("");
  const ColumnFigures f = profile.figures();
  EXPECT_TRUE(f.distinct_estimated);
  EXPECT_TRUE(f.top_estimated);
  EXPECT_LT(std::abs(static_cast<double>(f.distinct) - n) / n, 0.02) << f.distinct;
  // Every value occurs once: none is certain to repeat, so none is listed as frequent.
  EXPECT_TRUE(f.top.empty()) << f.top.front().value << " x " << f.top.front().count;
  EXPECT_EQ(f.rows, n + 2);
  EXPECT_EQ(f.minimum, "7");
  EXPECT_EQ(f.maximum, std::to_string((n - 1) * 31 + 7));
}

// The distribution comes from the frequency table's counts while they are exact and from the
// values themselves once the table is about to leave exact mode; in one pass or in parts merged
// (both in their tables with an exact union or not, one fed and one in its table), it is the one
// every value gives (all below the sketch's exact bound, so equal to the last digit).
TEST(ColumnProfile, DistributionAsEveryValueGivesIt) {
  namespace columnar = platform::columnar;
  using columnar::TypeId;
  struct Case {
    const char* name;
    TypeId type;
    std::vector<std::string> fields;
  };
  std::mt19937_64 g(5);
  Case repeats{"floats with repeats", TypeId::Float64, {}};
  for (int i = 0; i < 200'000; ++i) {
    repeats.fields.push_back(std::to_string(g() % 700) + "." + std::to_string(g() % 4 * 25));
  }
  // Texts of one value, texts that do not parse and values the distribution leaves out.
  for (const char* odd : {"3", "3.0", "NULL", "", "abc", "NaN", "inf", "-0.0", "-12.5"}) {
    for (int i = 0; i < 50; ++i) repeats.fields.insert(repeats.fields.begin() + i * 3000, odd);
  }
  Case crossing{"integers crossing the table's bound", TypeId::Int64, {}};
  for (int i = 0; i < 60'000; ++i) crossing.fields.push_back(std::to_string(g() % 1000));
  for (int i = 0; i < 200'000; ++i) {
    crossing.fields.push_back(std::to_string(i % 3 == 0 ? g() % 1000 : 1'000'000 + i * 7));
  }
  Case dates{"dates", TypeId::Date32, {}};
  for (int i = 0; i < 100'000; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(2000 + g() % 25),
                  static_cast<int>(1 + g() % 12), static_cast<int>(1 + g() % 28));
    dates.fields.push_back(text);
  }
  for (const Case& c : {repeats, crossing, dates}) {
    SCOPED_TRACE(c.name);
    const columnar::TypePtr type = columnar::make_type(c.type);
    QuantileSketch every;
    Moments moments;
    for (const std::string& field : c.fields) {
      std::optional<double> v;
      if (c.type == TypeId::Float64) {
        if (auto f = columnar::parse_float64(field); f && std::isfinite(*f)) v = *f;
      } else if (c.type == TypeId::Int64) {
        if (auto i = columnar::parse_int64(field)) v = static_cast<double>(*i);
      } else if (auto d = columnar::parse_date32(field)) {
        v = static_cast<double>(*d);
      }
      if (v) every.add(*v);
      if (v && c.type != TypeId::Date32) moments.add(*v);
    }
    ASSERT_TRUE(every.exact());
    const Distribution expected = describe_distribution(every, type, moments);
    ASSERT_FALSE(expected.percentiles.empty());
    // Where the parts end, as shares of the rows.
    const std::vector<std::vector<double>> cuts = {{}, {1.0 / 3, 2.0 / 3}, {0.9}};
    for (const std::vector<double>& cut : cuts) {
      SCOPED_TRACE(testing::Message() << cut.size() + 1 << " parts");
      std::vector<ColumnProfile> parts;
      size_t from = 0;
      for (size_t p = 0; p <= cut.size(); ++p) {
        const size_t to = p < cut.size() ? static_cast<size_t>(cut[p] * static_cast<double>(c.fields.size()))
                                         : c.fields.size();
        parts.emplace_back(type);
        for (size_t i = from; i < to; ++i) parts.back().add(c.fields[i]);
        from = to;
      }
      for (size_t p = 1; p < parts.size(); ++p) parts[0].merge(std::move(parts[p]));
      const ColumnFigures f = parts[0].figures();
      ASSERT_TRUE(f.distribution.has_value());
      if (cut.empty()) {
        EXPECT_EQ(*f.distribution, expected);
      } else {  // merged moments may differ in the last bits
        EXPECT_EQ(f.distribution->percentiles, expected.percentiles);
        EXPECT_EQ(f.distribution->histogram, expected.histogram);
      }
    }
  }
}

// A value seen again takes its counters from what its first sight found; the figures are those of
// profiles that each saw one row (every value a first sight) merged in order. Repeats of nulls,
// empties, values not of the type and a text past the counted lengths included.
TEST(ColumnProfile, RepeatedValuesCountAsTheirFirstSight) {
  namespace columnar = platform::columnar;
  const std::string long_text(5000, 'q');
  struct Case {
    columnar::TypePtr type;
    std::vector<std::string> values;
  } cases[] = {
      {columnar::make_type(columnar::TypeId::Int64), {"3", "NULL", "", "x", "-7", "3", "x", "", "3", "-7", "NULL"}},
      {columnar::make_type(columnar::TypeId::Float64), {"0.5", "nan", "1.25", "", "0.5", "nan", "y", "1.25", "y"}},
      {columnar::make_type(columnar::TypeId::Date32), {"2024-02-29", "2023-02-29", "", "2024-02-29", "1999-01-01", "2023-02-29", "NULL"}},
      {columnar::make_timestamp(columnar::TimeUnit::Micro, std::nullopt), {"2024-01-01 10:00:00", "", "bad", "2024-01-01 10:00:00", "bad", "2024-01-01T09:30:00Z"}},
      {columnar::make_type(columnar::TypeId::Boolean), {"true", "FALSE", "maybe", "true", "maybe", "", "FALSE", "NULL", "NULL"}},
      {columnar::make_type(columnar::TypeId::Utf8), {"b", long_text, "", "a\xc3\xa9", long_text, "b", "NULL", "a\xc3\xa9", "", "zz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->to_string());
    ColumnProfile whole(c.type);
    std::optional<ColumnProfile> merged;
    for (int round = 0; round < 3; ++round) {
      for (const std::string& v : c.values) {
        whole.add(v);
        ColumnProfile one(c.type);
        one.add(v);
        if (merged) {
          merged->merge(std::move(one));
        } else {
          merged.emplace(std::move(one));
        }
      }
    }
    EXPECT_EQ(whole.figures(), merged->figures());
  }
}

// Fields given a batch at a time (as the scan gives them, short records as nullopt, quoted ones
// by their places) give the figures of fields given one by one, before and after the frequency
// table leaves exact counting (numbers then take a path of their own): the standard deviation to
// its last shown digit, the rest exactly.
TEST(ColumnProfile, BatchesGiveTheFiguresOfOneByOne) {
  namespace columnar = platform::columnar;
  using columnar::TypeId;
  const size_t n = FrequencyTable::kExactValues * 3 / 2;
  std::mt19937_64 g(9);
  struct Case {
    TypeId type;
    std::vector<std::optional<std::string>> fields;
    std::vector<bool> quoted;
  } cases[] = {{TypeId::Int64, {}, {}}, {TypeId::Float64, {}, {}}, {TypeId::Utf8, {}, {}}};
  // Texts that do not parse among them, the shortest and the longest in characters (not bytes).
  const char* odd[] = {"NULL", "", "abc", "nan", "inf", "-0.0", "1e400", "0x10", "\xc3\xa9",
                       "\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1"};
  for (Case& c : cases) {
    for (size_t i = 0; i < n; ++i) {
      if (g() % 97 == 0) {
        c.fields.emplace_back(odd[g() % std::size(odd)]);
      } else if (g() % 211 == 0) {
        c.fields.emplace_back(std::nullopt);
      } else if (c.type == TypeId::Float64) {
        c.fields.emplace_back(std::to_string(static_cast<int64_t>(g() % 2'000'000) - 1'000'000) + "." +
                              std::to_string(g() % 100));
      } else {
        c.fields.emplace_back(std::to_string(static_cast<int64_t>(g() % 4'000'000'000) - 2'000'000'000));
      }
      // Short odd texts ("NULL" among them) are quoted half of the time, other values rarely.
      const size_t size = c.fields.back() ? c.fields.back()->size() : 0;
      c.quoted.push_back(size > 0 && g() % (size <= 4 ? 2 : 500) == 0);
    }
  }
  auto standard_deviation = [](ColumnFigures& f) {
    for (DistributionFigure& figure : f.distribution->figures) {
      if (figure.label != "Std deviation") continue;
      const double value = std::strtod(figure.text.c_str(), nullptr);
      figure.text.clear();
      return value;
    }
    return -1.0;
  };
  for (Case& c : cases) {
    SCOPED_TRACE(columnar::make_type(c.type)->to_string());
    ColumnProfile one_by_one(columnar::make_type(c.type)), batched(columnar::make_type(c.type));
    for (size_t i = 0; i < c.fields.size(); ++i) {
      one_by_one.add(c.fields[i].value_or(""), c.quoted[i]);
    }
    std::vector<std::optional<std::string_view>> batch;
    std::vector<size_t> quoted;
    for (size_t i = 0; i < c.fields.size();) {
      batch.clear();
      quoted.clear();
      for (const size_t end = std::min(c.fields.size(), i + g() % 1200); i < end; ++i) {
        if (c.quoted[i]) quoted.push_back(batch.size());
        batch.emplace_back(c.fields[i] ? std::optional<std::string_view>(*c.fields[i]) : std::nullopt);
      }
      batched.add_all(batch, quoted);
    }
    ColumnFigures expected = one_by_one.figures(), got = batched.figures();
    ASSERT_TRUE(expected.distinct_estimated);
    EXPECT_EQ(expected.shortest, 1u);
    EXPECT_EQ(expected.longest, 12u);
    ASSERT_EQ(expected.distribution.has_value(), c.type != TypeId::Utf8);
    if (expected.distribution) {
      const double expected_deviation = standard_deviation(expected);
      ASSERT_GT(expected_deviation, 0);
      EXPECT_NEAR(standard_deviation(got), expected_deviation, expected_deviation * 1e-5);
    }
    EXPECT_EQ(got, expected);
  }
}

// Frequent values survive the switch to the sketch and their counts stay upper bounds within
// the stated error.
TEST(FrequencyTable, HeavyHittersBeyondTheExactBound) {
  FrequencyTable table;
  const uint64_t unique = 3 * FrequencyTable::kExactValues;
  uint64_t hot = 0, warm = 0;
  for (uint64_t i = 0; i < unique; ++i) {
    table.add("u" + std::to_string(i));
    if (i % 10 == 0) {
      table.add("hot");
      ++hot;
    }
    if (i % 25 == 0) {
      table.add("warm");
      ++warm;
    }
  }
  EXPECT_FALSE(table.exact());
  const auto top = table.top(3);
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[0].value, "hot");
  EXPECT_EQ(top[1].value, "warm");
  EXPECT_GE(top[0].count, hot);
  EXPECT_LE(top[0].count - top[0].error, hot);
  EXPECT_GE(top[1].count, warm);
  EXPECT_LE(top[1].count - top[1].error, warm);
  const uint64_t rows = unique + hot + warm;
  EXPECT_LE(top[0].error, rows / FrequencyTable::kSketchSlots);
}

// Tables filled apart and merged: the exact union while it fits, else a sketch whose counts are
// still upper bounds within the stated error and whose estimate is the one a single table gives
// (the same registers).
TEST(FrequencyTable, MergeOfPartsFilledApart) {
  FrequencyTable first, second, whole;
  for (const char* v : {"a", "b", "a"}) {
    first.add(v);
    whole.add(v);
  }
  for (const char* v : {"b", "c", "b"}) {
    second.add(v);
    whole.add(v);
  }
  first.merge(std::move(second));
  EXPECT_TRUE(first.exact());
  EXPECT_EQ(first.top(10), whole.top(10));

  FrequencyTable parts[3];
  FrequencyTable single;
  uint64_t hot = 0;
  const uint64_t unique = 2 * FrequencyTable::kExactValues;
  for (uint64_t i = 0; i < unique; ++i) {
    FrequencyTable& part = parts[i * 3 / unique];
    const std::string value = "u" + std::to_string(i);
    part.add(value);
    single.add(value);
    if (i % 7 == 0) {
      part.add("hot");
      single.add("hot");
      ++hot;
    }
  }
  EXPECT_TRUE(parts[0].exact());
  parts[0].merge(std::move(parts[1]));
  parts[0].merge(std::move(parts[2]));
  const FrequencyTable& merged = parts[0];
  EXPECT_FALSE(merged.exact());
  EXPECT_EQ(merged.distinct_values(), single.distinct_values());
  const auto top = merged.top(1);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].value, "hot");
  EXPECT_GE(top[0].count, hot);
  EXPECT_LE(top[0].count - top[0].error, hot);
  EXPECT_LE(top[0].error, (unique + hot) / FrequencyTable::kSketchSlots);
}

// The sketch's guarantees, checked against exact counts on skewed streams of many distinct
// values, filled in one table and in parts merged: every held value's count is an upper bound
// and count - error a lower bound, and every value with more than rows / kSketchSlots
// occurrences is held. With a value of 100,000 occurrences, its bucket of the arrival filter
// saturates and no longer bounds anything.
TEST(FrequencyTable, SketchBoundsHoldForEveryValue) {
  const struct {
    size_t parts;
    bool heavy;
  } cases[] = {{1, false}, {3, false}, {1, true}, {3, true}};
  for (const auto [parts, heavy] : cases) {
    SCOPED_TRACE(std::to_string(parts) + (heavy ? " parts, heavy" : " parts"));
    std::mt19937_64 random(11);
    std::map<std::string, uint64_t> truth;
    std::vector<FrequencyTable> tables(parts);
    const uint64_t rows = 1'200'000;
    for (uint64_t i = 0; i < rows; ++i) {
      // A Zipf-like spread: the square of a uniform draw over 500,000 values, so that a few
      // values are very frequent and most appear once or twice.
      const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
      const std::string value = heavy && i % 12 == 0
                                    ? std::string("hot")
                                    : "v" + std::to_string(static_cast<uint64_t>(u * u * u * 500'000));
      ++truth[value];
      tables[i * parts / rows].add(value);
    }
    for (size_t p = 1; p < parts; ++p) tables[0].merge(std::move(tables[p]));
    const FrequencyTable& table = tables[0];
    ASSERT_FALSE(table.exact());
    std::map<std::string, ValueCount> held;
    for (ValueCount& v : table.top(FrequencyTable::kSketchSlots)) held[v.value] = v;
    for (const auto& [value, count] : truth) {
      const auto it = held.find(value);
      if (it == held.end()) {
        EXPECT_LE(count, rows / FrequencyTable::kSketchSlots) << value << " is not held";
        continue;
      }
      EXPECT_GE(it->second.count, count) << value;
      EXPECT_LE(it->second.count - it->second.error, count) << value;
    }
  }
}

// Heavy replacement in the sketch moves index entries around; every held value must still be
// found with its own count.
TEST(FrequencyTable, SketchIndexFindsEveryHeldValue) {
  FrequencyTable table;
  for (uint64_t i = 0; i < 4 * FrequencyTable::kExactValues; ++i) {
    table.add("v" + std::to_string(i % 150000 * 2654435761u % 1000003));
  }
  ASSERT_FALSE(table.exact());
  const auto held = table.top(FrequencyTable::kSketchSlots);
  EXPECT_EQ(held.size(), FrequencyTable::kSketchSlots);
  for (const ValueCount& v : held) EXPECT_EQ(table.count_of(v.value), v.count) << v.value;
  EXPECT_EQ(table.count_of("never seen"), 0u);
}

// Exact counting tells apart values of every length that differ in one byte anywhere (a zero
// byte included), and crowds of values alike but for their last bytes (so that look-ups meet
// many a slot of the same length and first bytes), in a table grown past several indexes and in
// two tables merged.
TEST(FrequencyTable, ExactCountsTellApartValuesDifferingInOneByte) {
  std::map<std::string, uint64_t> truth;
  for (uint64_t i = 0; i < 30'000; ++i) {
    const std::string tail = std::to_string(10'000 + i % 10'000);
    truth[std::string(i < 10'000 ? 7 : i < 20'000 ? 11 : 12, 'x') + tail] = 1 + i % 2;
  }
  for (size_t length = 0; length <= 40; ++length) {
    const std::string base(length, 'x');
    truth[base] = 1 + length % 4;
    for (size_t at = 0; at < length; ++at) {
      for (const char c : {'\0', 'y'}) {
        std::string v = base;
        v[at] = c;
        truth[v] = 1 + (at + static_cast<size_t>(c)) % 3;
      }
    }
  }
  FrequencyTable whole, first, second;
  size_t i = 0;
  for (const auto& [value, count] : truth) {
    for (uint64_t k = 0; k < count; ++k) {
      whole.add(value);
      (i++ % 2 == 0 ? first : second).add(value);
    }
  }
  first.merge(std::move(second));
  for (const FrequencyTable* table : {&whole, &first}) {
    ASSERT_TRUE(table->exact());
    EXPECT_EQ(table->size(), truth.size());
    for (const auto& [value, count] : truth) EXPECT_EQ(table->count_of(value), count) << value.size();
    for (const ValueCount& v : table->held()) EXPECT_EQ(v.count, truth[v.value]);
    EXPECT_EQ(table->count_of(std::string(41, 'x')), 0u);
    EXPECT_EQ(table->count_of(std::string(3, '\0')), 0u);
  }
}

TEST(FrequencyTable, ExactBelowTheBoundAndTiesOrdered) {
  FrequencyTable table;
  for (const char* v : {"b", "a", "c", "a", "b", "d"}) table.add(v);
  EXPECT_TRUE(table.exact());
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.count_of("a"), 2u);
  EXPECT_EQ(table.count_of("zz"), 0u);
  const std::vector<ValueCount> expected = {{"a", 2, 0}, {"b", 2, 0}, {"c", 1, 0}};
  EXPECT_EQ(table.top(3), expected);
}

// --- Page text ---------------------------------------------------------------------------------

TEST(SummaryPageText, FigureLinesAndShares) {
  ColumnFigures f;
  f.type_name = "integer";
  f.rows = 200;
  f.null_text = 3;
  f.empty = 1;
  f.distinct = 12345;
  f.distinct_estimated = true;
  f.minimum = "-2";
  f.maximum = "99";
  f.mean = 12.5;
  f.shortest = 1;
  f.longest = 2;
  f.not_of_type = 4;
  const std::vector<std::string> expected = {"Rows (filter)  200",
                                             "NULL           3 (1.5%)",
                                             "Empty          1 (0.5%)",
                                             "Distinct       ≈12345 (estimate)",
                                             "Type           integer",
                                             "Minimum        -2",
                                             "Maximum        99",
                                             "Mean           12.5",
                                             "Length         1 to 2 characters",
                                             "Not integer    4"};
  EXPECT_EQ(figure_lines(f, true), expected);
  // One length alone is said once.
  for (const auto& [length, text] : {std::pair<uint64_t, const char*>{1, "1 character"},
                                     std::pair<uint64_t, const char*>{8, "8 characters"}}) {
    f.shortest = length;
    f.longest = length;
    EXPECT_EQ(figure_lines(f, false)[8], std::string("Length         ") + text);
  }
  // Bars are scaled to the largest count shown, not to the rows: the largest fills the bar.
  EXPECT_EQ(share_text({"x", 50, 0}, 200, 100, false, 12, 8), "          50   25.0%  ████");
  EXPECT_EQ(share_text({"x", 55, 3}, 200, 80, true, 4, 8), " ≈55   27.5%  █████▌");
  EXPECT_EQ(share_text({"x", 20, 0}, 200, 20, false, 5, 8), "   20   10.0%  ████████");
  EXPECT_EQ(share_text({"x", 1, 0}, 0, 1, false, 1, 0), "1    0.0%");
}

}  // namespace
}  // namespace tabsift
