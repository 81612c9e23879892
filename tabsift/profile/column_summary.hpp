// Column summary: the profile of one column over all data rows, over the rows a row filter
// keeps, or over the rows a Where condition keeps (KeptRows, found by the condition's own scan,
// which the summary follows while it runs), computed in a detached thread while the viewer
// stays usable.
//
// Figures: rows, nulls (NULL written without quotes, and empty fields where the reader's
// NullRule makes them nulls; a quoted "NULL" or "" is a text), empty fields, distinct non-null
// values (exact up to FrequencyTable::kExactValues, then a HyperLogLog estimate),
// minimum and maximum under the type the column sorter takes for the column (a field that does
// not parse as that type is counted as "not of type" and left out), the mean of a numeric
// column, the shortest and longest text in characters, and the most frequent values (nulls
// included, so that they can be filtered on too). Numbers, dates and timestamps add their
// distribution (percentiles from a QuantileSketch, exact while the frequency table counts
// exactly or the values fit the sketch's bound, and a histogram); text adds a histogram of its
// lengths.
//
//   auto summarizer = ColumnSummarizer::start(request);     // returns at once
//   SummarySnapshot now = summarizer->snapshot();           // progress, then the figures
//   summarizer.reset();                                     // stops the thread
//
// Thread-safety: SummaryShared is the only state the thread (and the worker-pool tasks scanning
// parts of the file) shares with the loop, under its one mutex, taken once per kProgressRecords
// records of a part and never during input. The thread holds the shared state and the
// read-only request (the tasks read it, the regex included, at the same time); a
// ColumnSummarizer may be dropped at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/columnar/csv_columns/null_rule.hpp"
#include "platform/columnar/types.hpp"
#include "platform/error.hpp"
#include "platform/regex/regex.hpp"
#include "tabsift/table/csv.hpp"
#include "tabsift/profile/distribution.hpp"
#include "tabsift/profile/kept_rows.hpp"
#include "tabsift/profile/quantile_sketch.hpp"
#include "tabsift/profile/value_sketches.hpp"

namespace tabsift {

// Values shown in the most-frequent list.
inline constexpr size_t kTopValues = 20;
// Once the frequency table is a sketch its counts are upper bounds, far above the truth on a
// column of many rare values; the summary then counts this many of its most frequent candidates
// again, exactly, in a second pass, and shows those true counts.
inline constexpr size_t kRecountCandidates = 64;
struct ColumnFigures {
  std::string type_name;  // "integer", "float", "date", "timestamp", "boolean", "text", "empty"
  uint64_t rows = 0;
  uint64_t null_text = 0;  // nulls written NULL (without quotes)
  // Empty fields (a record too short to hold the column counts here as one without quotes):
  // nulls where empty_is_null, except quoted ones in a text column; otherwise empty texts.
  uint64_t empty = 0;
  // Whether an empty field without quotes is a null here: where the reader's NullRule says so,
  // and always in a column of numbers, dates, timestamps or booleans (they have no empty value).
  bool empty_is_null = true;
  uint64_t not_of_type = 0;
  uint64_t distinct = 0;  // non-null values
  bool distinct_estimated = false;
  std::optional<std::string> minimum;  // the field's text as written
  std::optional<std::string> maximum;
  std::optional<double> mean;
  std::optional<uint64_t> shortest;  // characters, over non-null fields
  std::optional<uint64_t> longest;
  // Count descending, ties by value bytes ascending (a null before the text that reads the
  // same); past the exact bound, only values counted at least twice, recounted exactly (see
  // kRecountCandidates). Nulls are listed too (ValueCount::null), so that they can be filtered on.
  std::vector<ValueCount> top;
  bool top_estimated = false;   // counts are the sketch's upper bounds (no recount was made)
  // Numbers, dates and timestamps: percentiles, spread and histogram.
  std::optional<Distribution> distribution;
  // Text: the histogram of lengths in characters.
  std::optional<Histogram> length_histogram;
  // Nearly every value differs (distinct >= 95 % of the non-null fields): the frequent values
  // say little and a histogram takes their place.
  bool near_unique = false;
  bool operator==(const ColumnFigures&) const = default;
};

// Accumulates the figures field by field; the thread's work without the thread, for tests.
class ColumnProfile {
 public:
  explicit ColumnProfile(platform::columnar::TypePtr type, platform::columnar::NullRule nulls = {});
  // `quoted`: the field was written in quotes, so it is a value whatever its text.
  void add(std::string_view field, bool quoted = false);
  // The fields of many records at once (nullopt: a record too short to hold the column, which
  // counts as an empty field without quotes); `quoted_places`: the ascending places of the
  // fields written in quotes (ColumnScanner::quoted_places).
  void add_all(std::span<const std::optional<std::string_view>> fields,
               std::span<const size_t> quoted_places = {});
  // Takes in the profile of the rows that follow this one's (in file order, so that ties in
  // the extremes go to the earlier field as in one pass). REQUIRES: the same type.
  void merge(ColumnProfile&& later);
  ColumnFigures figures() const;
  uint64_t rows() const { return rows_; }
  // The frequency sketch's `n` most frequent values certain to repeat, as candidates for an exact
  // recount (empty while the table counts exactly: its counts are already true).
  std::vector<ValueCount> frequent_candidates(size_t n) const;
  // Finishes a list of the frequent values drawn from the frequency table (or a recount of its
  // candidates), ranked and each counted at least `least` times: marks its nulls, adds the texts
  // counted apart, ranks it again and cuts it to kTopValues.
  void rank_top(std::vector<ValueCount>& top, uint64_t least) const;
  // Whether a field written in quotes reads like a null of this column ("NULL", or "" where an
  // empty field is a null): a text whose text is the null's entry in the frequency table, so it
  // is counted apart.
  bool counted_apart(std::string_view quoted_field) const;

 private:
  template <typename F>
  void by_kind(F&& f);
  // A text counted apart (see counted_apart).
  template <platform::columnar::TypeId kType>
  void add_apart(std::string_view field);
  template <platform::columnar::TypeId kType>
  void add_one(std::string_view field, bool quoted);
  // add_one over many numbers (Int64, Float64) once the frequency table sketches: nothing is
  // known of a value from an earlier sight, and the typed values go to values_ a batch at a time.
  template <platform::columnar::TypeId kType>
  void add_numbers(std::span<const std::optional<std::string_view>> fields,
                   std::span<const size_t> quoted_places);
  // Copies the extremes' texts found by the fields just added (while they are still valid).
  void settle();
  // Counts a non-null field under the column's type; false when it is not of that type.
  template <platform::columnar::TypeId kType>
  bool add_typed(std::string_view field);
  // A field the frequency table already held, with what its first sight found (facts_).
  template <platform::columnar::TypeId kType>
  void add_again(uint32_t facts, std::string_view field);
  // A text's length in characters: counted one by one when short, else to the sketch.
  void count_length(uint64_t length);
  template <typename T>
  void keep_extremes(T value, std::string_view field);
  // The typed values of the frequency table's exact counts, each with its count.
  void add_counted_values(QuantileSketch& into) const;
  // From here on values_ takes every typed value itself.
  void feed_values();

  platform::columnar::TypePtr type_;
  // An empty field without quotes is a null: by the reader's rule, or in a column of a parsed
  // type (numbers, dates, timestamps and booleans have no empty value).
  bool empty_is_null_;
  // A quoted "" is then an empty text still, in a text column: counted apart.
  bool quoted_empty_apart_;
  uint64_t rows_ = 0;
  // The frequency table counts nulls as the values of their texts (NULL and ""), first sight
  // telling which they are; the few quoted texts that read the same stay out of it and are
  // counted here, so that the null NULL and the text "NULL" stay apart.
  uint64_t null_text_ = 0;
  uint64_t empty_nulls_ = 0;         // empty fields that are nulls
  uint64_t empty_texts_ = 0;         // empty fields that are values
  uint64_t marker_texts_ = 0;        // quoted "NULL"
  uint64_t quoted_empty_texts_ = 0;  // quoted "" counted apart
  uint64_t not_of_type_ = 0;
  uint64_t non_null_ = 0;
  // Extremes as the parsed value (int64 for integers, dates, timestamps and booleans; double
  // for floats) with the text they came from; text columns compare the texts' bytes.
  bool have_extremes_ = false;
  int64_t min_int_ = 0, max_int_ = 0;
  double min_float_ = 0, max_float_ = 0;
  std::string min_text_, max_text_;
  // An extreme found among the fields being added, its text not copied yet (see settle()).
  std::string_view min_view_, max_view_;
  bool min_pending_ = false, max_pending_ = false;
  long double sum_ = 0;
  uint64_t summed_ = 0;
  uint64_t shortest_ = UINT64_MAX, longest_ = 0;
  FrequencyTable frequencies_;
  // The typed values (numbers, dates, timestamps) or the text lengths, for the distribution.
  QuantileSketch values_;
  // Typed values are not added to values_ while the frequency table counts exactly: its
  // distinct values with their counts give the same distribution, parsed once each, and exactly
  // (a column of a few thousand dates over millions of rows never needs the sketch). Once the
  // table is about to leave exact mode, its counts go into values_ and every later value too.
  bool values_in_table_ = false;
  Moments moments_;  // numbers only
  bool text_lengths_ = false;
  // Text: how many fields have each length below kCountedLengths (longer ones go to values_):
  // one increment per field, turned into the sketch only once, for the figures.
  static constexpr size_t kCountedLengths = 4096;
  std::vector<uint64_t> length_counts_;
  // What the first sight of each exact-mode value found, by its table entry number: its kind
  // (below) and, above two bits, its length in characters. A value seen again changes no
  // extreme and no length bound, and a date, timestamp, boolean or text needs no parse: its
  // counters move from these facts alone. Entries numbered past the end (a merge added them)
  // take the full path.
  enum Kind : uint32_t { kTyped = 0, kNotOfType = 1, kEmpty = 2, kNull = 3 };
  std::vector<uint32_t> facts_;
};

// What one summary covers.
struct SummaryRequest {
  std::shared_ptr<const ReaderSettings> settings;
  uint64_t column = 0;  // file column number
  std::string column_name;
  // The row filter in force: its expression and the file column it is limited to.
  std::optional<platform::regex::Regex> filter;
  std::optional<uint64_t> filter_column;
  // Record starts the index thread found over the whole file (ascending; empty when indexing
  // is not complete): where the file may be cut into parts scanned in parallel.
  std::vector<RowPosition> record_starts;
  // Parts to scan in parallel when record_starts allow it; 0: one per worker-pool thread.
  size_t parts = 0;
  // A range filter in force (with filter_column): the rows whose value there lies in it.
  std::optional<ValueRange> range;
  // The filter keeps a cell's value (MatchFinder::null_match): only nulls match it when true,
  // only values when false.
  std::optional<bool> filter_null;
  // The rows a Where condition keeps (not with a row filter: the two do not combine); its scan
  // may still be running, and the summary then waits for it to pass the rows read.
  std::shared_ptr<const KeptRows> kept;
};

struct SummarySnapshot {
  enum class Phase { Running, Finished, Failed };
  Phase phase = Phase::Running;
  uint64_t records_scanned = 0;          // data records read so far, kept or not
  std::optional<ColumnFigures> figures;  // when Finished
  std::string error;                     // when Failed
  std::chrono::nanoseconds elapsed{0};
  // The file is still being written: its records are read as they arrive, and the summary
  // finishes once the writer has.
  bool following = false;
  // Waiting for the condition's scan (SummaryRequest::kept) to pass the rows read.
  bool waiting = false;
  // The second pass that counts the most frequent candidates exactly; records_scanned counts
  // that pass's records.
  bool recounting = false;
};

class SummaryShared {
 public:
  // Records between two progress reports and stop checks.
  static constexpr uint64_t kProgressRecords = 65536;

  SummarySnapshot snapshot() const;
  bool stop_requested() const;
  void request_stop();
  void report(uint64_t records_scanned, std::chrono::nanoseconds elapsed);
  void finish(ColumnFigures figures, uint64_t records_scanned, std::chrono::nanoseconds elapsed);
  void fail(std::string text);
  void set_following(bool following);
  void set_waiting(bool waiting);
  // Starts the recount pass: the progress counts from 0 again.
  void start_recount();

 private:
  mutable std::mutex mutex_;
  SummarySnapshot snapshot_;
  bool stop_requested_ = false;
};

// Reads the file once with its own scanners (parts of it in parallel on the worker pool, each
// profiled apart and merged in file order) and publishes into `shared`; returns when done,
// failed or stopped. A file still being written is read in one pass that follows the writer
// until it has finished. Run by the summarizer's thread; tests call it directly.
void run_column_summary(SummaryShared& shared, const SummaryRequest& request);

class ColumnSummarizer {
 public:
  static std::unique_ptr<ColumnSummarizer> start(SummaryRequest request);
  ~ColumnSummarizer() { shared_->request_stop(); }
  ColumnSummarizer(const ColumnSummarizer&) = delete;
  ColumnSummarizer& operator=(const ColumnSummarizer&) = delete;

  const SummaryRequest& request() const { return *request_; }
  SummarySnapshot snapshot() const { return shared_->snapshot(); }

 private:
  ColumnSummarizer(std::shared_ptr<const SummaryRequest> request,
                   std::shared_ptr<SummaryShared> shared)
      : request_(std::move(request)), shared_(std::move(shared)) {}
  std::shared_ptr<const SummaryRequest> request_;
  std::shared_ptr<SummaryShared> shared_;
};

}  // namespace tabsift
