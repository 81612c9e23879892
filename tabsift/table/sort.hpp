// ColumnSorter: orders the data rows by one column in a background thread. Creation starts a
// detached sort thread that types the column (column_types.hpp), reads just that column through
// platform/columnar/csv_columns, sorts it and publishes the permutation (sorted_rows) and its
// inverse (row_ranks); the rows view and the finder then read through them, either direction.
//
// Equal values keep their file order in both directions: descending reverses the runs of equal
// values, not the rows inside a run, so a sort shows the same rows on every run of the program.
//
// Under inferred types a field that does not parse fails the sort, naming the value and line.
// Under types the file's writer handed over it sorts as a null (first, ascending): the rare
// value such a type cannot hold (a date beyond its range) must not hide the order of the rest.
//
// Memory: the typed column, then its sort keys, then two u64 lists of the row count and eight
// bytes per run of equal values.
//
// A file still being written (a feed in the settings) is sorted once its writer has finished:
// until then the status is Waiting.
//
// Thread-safety: SortShared is the only state the thread and its holders share; every access
// takes its one mutex, held only for short copies. A ColumnSorter never changes after creation
// and may be used from several threads (the loop, the rows view, a finder thread). It is held
// by shared_ptr; when the last holder releases it, the destructor asks the thread to stop, which
// the thread notices between batches of 1024 rows. The thread owns only a SortShared reference
// and the read-only settings, so it never touches a released sorter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tabsift/table/csv.hpp"

namespace tabsift {

struct SortPhase {
  // Waiting: the file is still being written; the sort starts once it is complete.
  enum class Kind { Running, Finished, Error, Waiting };
  Kind kind = Kind::Running;
  std::string error;  // the error's text, only for Error

  static SortPhase running() { return {}; }
  static SortPhase waiting() { return {Kind::Waiting, {}}; }
  static SortPhase finished() { return {Kind::Finished, {}}; }
  static SortPhase failed(std::string text) { return {Kind::Error, std::move(text)}; }
  bool operator==(const SortPhase&) const = default;
};

struct EqualRun {
  uint32_t begin = 0;  // positions fit in 32 bits: longer columns are not sorted
  uint32_t end = 0;
};

struct SortOutcome {
  std::vector<uint64_t> sorted_rows;  // data-row indices in ascending order of the column
  std::vector<uint64_t> row_ranks;    // row_ranks[d]: position of data row d in sorted_rows
  // The runs of two or more equal values, as [begin, end) positions in sorted_rows, ascending;
  // descending order reverses the runs, not the rows inside one. Empty when all values differ.
  std::vector<EqualRun> equal_runs;
};

class SortShared {
 public:
  SortPhase status() const;
  bool finished() const;
  bool stop_requested() const;
  void request_stop();
  void set_status(SortPhase status);  // Waiting, then Running

  // The sort thread's endings; each sets `finished`.
  void publish(SortOutcome outcome);  // status Finished with the result
  void finish_stopped();              // status Finished with an empty result
  void fail(std::string text);        // status Error, no result

  // See ColumnSorter; absent while there is no outcome.
  std::optional<std::vector<uint64_t>> sorted_window(uint64_t first, uint64_t count,
                                                     bool descending) const;
  std::optional<uint64_t> rank_of_row(uint64_t row, bool descending) const;

 private:
  mutable std::mutex mutex_;
  std::optional<SortOutcome> outcome_;
  SortPhase status_;
  bool stop_requested_ = false;
  bool finished_ = false;
};

class ColumnSorter {
 public:
  // Starts sorting column `column_index` (0-based in the file) and returns at once. A thread
  // that cannot be started gives a sorter whose status is already Error.
  static std::shared_ptr<ColumnSorter> start(std::shared_ptr<const ReaderSettings> settings,
                                             uint64_t column_index, std::string column_name);
  ~ColumnSorter();  // stop()
  ColumnSorter(const ColumnSorter&) = delete;
  ColumnSorter& operator=(const ColumnSorter&) = delete;

  const std::string& column_name() const { return column_name_; }
  uint64_t column_index() const { return column_index_; }
  SortPhase status() const { return shared_->status(); }

  // Data-row indices of display positions first .. first + count - 1 (positions past the end
  // left out); descending reads the ascending order backwards. Absent until sorted.
  std::optional<std::vector<uint64_t>> sorted_window(uint64_t first, uint64_t count,
                                                     bool descending) const {
    return shared_->sorted_window(first, count, descending);
  }
  // Display position of data row `row`; absent until sorted or when row is past the end.
  std::optional<uint64_t> rank_of_row(uint64_t row, bool descending) const {
    return shared_->rank_of_row(row, descending);
  }
  void stop() { shared_->request_stop(); }

  // For tests: the state shared with the thread, to watch it end after the sorter is gone.
  const std::shared_ptr<SortShared>& shared() const { return shared_; }

 private:
  ColumnSorter(std::string column_name, uint64_t column_index,
               std::shared_ptr<SortShared> shared);
  std::string column_name_;
  uint64_t column_index_;
  std::shared_ptr<SortShared> shared_;
};

// The sort thread's work, run on the calling thread: wait for a growing file to be complete,
// type, read with a stop check per batch, sort, publish. Always ends with `shared.finished()`
// true.
void run_column_sort(SortShared& shared, const ReaderSettings& settings, uint64_t column_index);

// The sort request of the application loop, given the current sorter and the file column of
// the selected column (absent when no column is selected).
enum class SortRequest { NeedColumn, ToggleDirection, StartNew };
inline constexpr const char* kSelectColumnFirst = "Press TAB and select a column before sorting";
SortRequest classify_sort_request(const ColumnSorter* current,
                                  std::optional<uint64_t> selected_column);
// The per-turn rule: the rows view takes `current` once it has finished, unless it already
// shows that column's order.
bool should_attach_sorter(const ColumnSorter* current, const ColumnSorter* attached);

}  // namespace tabsift
