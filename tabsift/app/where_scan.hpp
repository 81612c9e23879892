// WhereScan: the rows of the viewer's CSV file for which a condition is true, found by a detached
// thread while the user keeps browsing, and shown the way the row filter (&) shows its matches.
//
// The condition reads the columns with the types the sorter gives them (column_types.hpp: the
// types the file's writer handed over, else the ones inferred from the first records). The
// thread reads the columns the condition names as typed arrays (the CSV column reader), a batch
// of kWhereBatchRows rows at a time, and evaluates the condition on each batch with the query
// room's evaluator. A value that does not read as its column's inferred type ends the scan with
// the column reader's error, as it ends a sort.
//
//   auto condition = prepare_where(settings, names, "amount > 10");  // or what is wrong
//   auto scan = WhereScan::start(settings, *condition, nullptr, false);
//   apply_where_window(view, *scan);                                  // before each frame
//
// Thread-safety: WhereState is shared with the thread under its one mutex; WhereScan and the
// free functions belong to the application loop's thread. The thread never holds the ranking's
// lock and the state's lock at once. Dropping the scan stops the thread after its batch.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/types.hpp"
#include "platform/error.hpp"
#include "platform/result.hpp"
#include "tabsift/profile/kept_rows.hpp"
#include "tabsift/table/csv.hpp"
#include "tabsift/table/find.hpp"
#include "tabsift/table/view.hpp"

namespace tabsift {

// Rows evaluated at once: large enough that a batch's cost is the evaluation and not the
// hand-over, small enough that the typed arrays of a batch stay a few hundred KiB per column
// and the stop flag is looked at often.
inline constexpr size_t kWhereBatchRows = 8192;

// A condition ready to be evaluated on the settings' file.
struct WhereCondition {
  std::string text;  // as typed
  platform::query::Bound bound;
  platform::columnar::SchemaPtr schema;  // the file's columns, named as the viewer shows them
  bool handed_over = false;              // the types came from the file's writer
  std::vector<int> columns;              // the columns the condition reads, ascending
};

// The condition bound to the file's columns, named as `column_names` (the viewer's headings:
// "1", "2"... without headers). The error is bind_where's text (the position of a syntax error,
// the closest names of an unknown column), or why the columns could not be typed.
platform::Result<std::shared_ptr<const WhereCondition>, std::string> prepare_where(
    const ReaderSettings& settings, const std::vector<std::string>& column_names, std::string text);

struct WhereState {
  std::mutex mutex;
  std::vector<MatchRecord> matches;  // ascending sort_position
  uint64_t rows_scanned = 0;         // data rows evaluated so far, counted after each batch
  bool complete = false;             // every row was evaluated, or the scan failed
  std::optional<std::string> failure;
  bool stop_requested = false;
  // The matching rows in file order, for the column summary, which may follow the scan; its
  // own lock, never taken while holding this state's.
  const std::shared_ptr<KeptRows> kept = std::make_shared<KeptRows>();
};

class WhereScan {
 public:
  // Starts the thread. `ranking` only for a finished sort: the matches are then ordered as it
  // shows the rows.
  static std::unique_ptr<WhereScan> start(std::shared_ptr<const ReaderSettings> settings,
                                          std::shared_ptr<const WhereCondition> condition,
                                          std::shared_ptr<const MatchRanking> ranking,
                                          bool sort_descending);
  ~WhereScan() { stop(); }
  WhereScan(const WhereScan&) = delete;
  WhereScan& operator=(const WhereScan&) = delete;

  uint64_t match_count() const;
  uint64_t rows_scanned() const;
  bool is_complete() const;
  std::optional<std::string> failure() const;
  void stop();

  const std::shared_ptr<const WhereCondition>& condition() const { return condition_; }
  const std::shared_ptr<const MatchRanking>& ranking() const { return ranking_; }
  bool sort_descending() const { return sort_descending_; }
  const std::shared_ptr<WhereState>& state() const { return state_; }

 private:
  WhereScan(std::shared_ptr<const WhereCondition> condition,
            std::shared_ptr<const MatchRanking> ranking, bool sort_descending);

  std::shared_ptr<const WhereCondition> condition_;
  std::shared_ptr<const MatchRanking> ranking_;
  bool sort_descending_ = false;
  std::shared_ptr<WhereState> state_;
};

// The view's filter window from the scan's matches at first_row; fetches only on a change.
platform::Status apply_where_window(RowWindow& view, const WhereScan& scan);

}  // namespace tabsift
