// IndexedCsvReader: random access to the data rows of a CSV file by 0-based index, without ever
// loading the file. A detached index thread reads the file once, counting rows and storing a
// sparse sample of record starts (about one per 1/10,000 of the file, at least 500 bytes apart);
// fetch_rows seeks to the nearest stored start at or before each wanted row and parses forward.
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

#include "platform/csv/csv_parser.hpp"
#include "platform/error.hpp"

namespace tabsift {

struct ReaderSettings {
  std::string path;
  uint8_t delimiter = ',';
  bool no_headers = false;
};

using RowPosition = platform::csv::CsvPosition;

struct RowIndexState {
  std::mutex mutex;
  std::vector<RowPosition> positions;  // ascending; appended only
  std::optional<uint64_t> exact_rows;  // data rows, once indexing is complete
  bool complete = false;
  std::atomic<bool> stop_requested{false};  // the reader is gone
};

struct TableRow {
  uint64_t row_number = 0;  // 1-based; 0 for an unfilled place
  std::vector<std::string> fields;
  bool operator==(const TableRow&) const = default;
};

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

// The index thread's sampling width: file size / 10,000, but at least 500 bytes.
uint64_t bucket_width(uint64_t file_size);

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

  std::optional<uint64_t> exact_row_count() const;
  // A lower bound while indexing runs: the record number of the last stored position.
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
