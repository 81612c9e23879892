// IndexedCsvReader: random access to the data rows of a CSV file by 0-based index, without ever
// loading the file. A detached index thread reads the file once, counting rows and storing a
// sparse sample of record starts (about one per 1/10,000 of the file, at least 500 bytes apart);
// fetch_rows seeks to the nearest stored start at or before each wanted row and parses forward.
//
// A file still being written (ReaderSettings::feed) is read no further than the writer's
// published count of whole-record bytes: the index thread follows it as it grows and completes
// only once the feed has ended, and fetches see the rows published so far.
//
// Thread-safety: the reader belongs to one thread. It shares only RowIndexState (one mutex, held
// for single appends and copies, never during input) and the read-only ReaderSettings with its
// index thread. Releasing the reader asks the index thread to stop at its next chunk; the thread
// keeps the shared state alive until it ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/columnar/csv_columns/null_rule.hpp"
#include "platform/columnar/types.hpp"
#include "platform/csv/csv_parser.hpp"
#include "platform/error.hpp"
#include "platform/io/growing_file_feed.hpp"

namespace tabsift {

struct ReaderSettings {
  std::string path;
  uint8_t delimiter = ',';
  bool no_headers = false;
  // Present while the file is being written: every reader of it reads through the feed.
  std::shared_ptr<platform::GrowingFileFeed> feed;
  // Which fields are nulls, for typing, sorting and summaries.
  platform::columnar::NullRule nulls;
  // The columns' types as the file's writer knows them, one field per column in file order
  // (see column_types.hpp); absent: inferred from the file's first records.
  platform::columnar::SchemaPtr column_types;
};

// A parser on the settings' file (through the feed when there is one). Errors name the path.
platform::Res<platform::csv::CsvParser> open_csv_parser(
    const ReaderSettings& settings,
    size_t buffer_bytes = platform::csv::CsvParser::kDefaultBufferBytes);
// The bytes of the settings' file as far as they can be read now (the feed's published count).
platform::Res<std::unique_ptr<platform::csv::ByteSource>> open_byte_source(
    const ReaderSettings& settings);

// After a parser met the end of a growing file: waits (up to `timeout`) for more bytes beyond
// `consumed` and readies the parser to read them. True when more may come, false when the feed
// has ended and everything published was read (or there is no feed).
bool await_more_input(platform::csv::CsvParser& parser, const ReaderSettings& settings,
                      std::chrono::milliseconds timeout);

using RowPosition = platform::csv::CsvPosition;

struct RowIndexState {
  std::mutex mutex;
  std::vector<RowPosition> positions;  // ascending; appended only
  std::optional<uint64_t> exact_rows;  // data rows, once indexing is complete
  uint64_t counted_rows = 0;           // data rows the index thread has passed so far
  bool complete = false;
  std::atomic<bool> stop_requested{false};  // the reader is gone
};

struct TableRow {
  uint64_t row_number = 0;  // 1-based; 0 for an unfilled place
  std::vector<std::string> fields;
  // Which fields are nulls under the reader's rule, one bit per field; empty when none is, so a
  // row without nulls costs nothing and compares equal to one built from its texts alone.
  std::vector<bool> nulls;
  bool is_null(size_t i) const { return i < nulls.size() && nulls[i]; }
  bool operator==(const TableRow&) const = default;
};

// The row of `record`, its nulls marked under `rule` (see TableRow::nulls).
TableRow make_table_row(uint64_t row_number, const platform::csv::CsvRecord& record,
                        const platform::columnar::NullRule& rule);

struct FetchStats {
  uint64_t seeks = 0;
  uint64_t records_parsed = 0;
  uint64_t positions = 0;
  std::chrono::nanoseconds position_copy_time{0};
};

struct FetchResult {
  std::vector<TableRow> rows;
  FetchStats stats;
};

// The index thread's sampling width: file size / 10,000, but at least 500 bytes. A file that
// grows past the size it was sampled for has its positions thinned (every other one dropped,
// width doubled) whenever they reach twice kBucketsPerFile.
uint64_t bucket_width(uint64_t file_size);
inline constexpr uint64_t kBucketsPerFile = 10000;

class IndexedCsvReader {
 public:
  // Opens the file, reads its first record for the column names and starts the index thread.
  static platform::Res<std::unique_ptr<IndexedCsvReader>> open(
      std::shared_ptr<const ReaderSettings> settings);
  ~IndexedCsvReader();
  IndexedCsvReader(const IndexedCsvReader&) = delete;
  IndexedCsvReader& operator=(const IndexedCsvReader&) = delete;

  const std::vector<std::string>& column_names() const { return column_names_; }
  const std::shared_ptr<const ReaderSettings>& settings() const { return settings_; }

  // One place per requested index, in request order, cut after the last filled place; unfilled
  // places below the cut are rows numbered 0. Fails on a seek failure or when a requested
  // record cannot be read.
  platform::Res<FetchResult> fetch_rows(std::span<const uint64_t> indices);

  // Known once indexing is complete (for a growing file: and the feed has ended).
  std::optional<uint64_t> exact_row_count() const;
  // A lower bound while indexing runs: the record number of the last stored position; for a
  // growing file, the rows indexed so far (the rows available now).
  std::optional<uint64_t> estimated_row_count() const;
  // For tests and the debug line: a copy of the stored positions.
  std::vector<RowPosition> positions_snapshot() const;

 private:
  IndexedCsvReader(std::shared_ptr<const ReaderSettings> settings,
                   platform::csv::CsvParser parser, std::vector<std::string> column_names,
                   std::shared_ptr<RowIndexState> state);

  std::shared_ptr<const ReaderSettings> settings_;
  platform::csv::CsvParser parser_;
  std::vector<std::string> column_names_;
  std::shared_ptr<RowIndexState> state_;
  uint64_t header_rows_;  // 1 with a header row, else 0
};

}  // namespace tabsift
