// Find and row filter: MatchFinder searches the whole file for a regular expression (or, for a
// range filter, the rows whose value in one column lies in a ValueRange) in a detached thread
// while the user keeps browsing; its matches, ordered as the rows are shown,
// drive the highlight and next/previous in find mode, and the row sequence in filter mode.
//
// The thread finds candidate records in bulk (the expression run over a large block of raw
// bytes) and splits only those records into fields. It checks the stop flag at least once per
// block and keeps the shared state alive until it ends, so the finder may be dropped any time.
//
// Thread-safety: SearchState is shared with the finder thread under its one mutex; MatchFinder
// and the free functions belong to the application loop's thread. No lock is held during input,
// and the thread never holds the ranking's lock and the state's lock at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/regex/regex.hpp"
#include "tabsift/table/csv.hpp"
#include "tabsift/table/value_range.hpp"
#include "tabsift/table/view.hpp"

namespace tabsift {

// One data row that matched the current pattern.
struct MatchRecord {
  uint64_t row_index = 0;                 // 0-based data row (row_number - 1)
  uint64_t sort_position = 0;             // where the row is shown in the current order
  std::vector<uint64_t> matched_columns;  // file column numbers of the matching fields
  bool operator==(const MatchRecord&) const = default;
};

// Where a data row stands in a finished sort (the column sorter provides it).
class MatchRanking {
 public:
  virtual ~MatchRanking() = default;
  virtual std::optional<uint64_t> rank_of_row(uint64_t row, bool descending) const = 0;
};

struct SearchState {
  std::mutex mutex;
  std::vector<MatchRecord> matches;  // ascending sort_position
  uint64_t total_matches = 0;
  uint64_t rows_scanned = 0;  // data rows tested so far, counted after each block
  std::optional<std::chrono::nanoseconds> elapsed;
  bool complete = false;
  bool stop_requested = false;
};

class MatchFinder {
 public:
  // Starts the finder thread. `ranking` only for a finished sort; `column_restriction` is a file
  // column number. `null_match` (a search for a cell's value): a field matches only when it is a
  // null under the settings' rule (true) or only when it is not (false), so that the null
  // written NULL and the text "NULL" find each other alone.
  static std::unique_ptr<MatchFinder> start(std::shared_ptr<const ReaderSettings> settings,
                                            platform::regex::Regex pattern,
                                            std::optional<uint64_t> column_restriction,
                                            std::shared_ptr<const MatchRanking> ranking,
                                            bool sort_descending,
                                            std::optional<ValueRange> range = std::nullopt,
                                            std::optional<bool> null_match = std::nullopt);
  ~MatchFinder() { stop(); }
  MatchFinder(const MatchFinder&) = delete;
  MatchFinder& operator=(const MatchFinder&) = delete;

  // No wrap-around: at the last (first) match the cursor stays.
  std::optional<MatchRecord> next_match();
  std::optional<MatchRecord> previous_match();
  std::optional<MatchRecord> current_match() const;
  uint64_t match_count() const;
  // Data rows tested so far: the search's progress through the file.
  uint64_t rows_scanned() const;
  bool is_complete() const;
  std::optional<std::chrono::nanoseconds> elapsed() const;
  void stop();

  std::optional<uint64_t> cursor() const { return cursor_; }
  void clear_cursor() { cursor_.reset(); }
  void set_search_start(uint64_t position) { search_start_ = position; }
  const platform::regex::Regex& pattern() const { return pattern_; }
  std::optional<uint64_t> column_restriction() const { return column_restriction_; }
  const std::shared_ptr<const MatchRanking>& ranking() const { return ranking_; }
  bool sort_descending() const { return sort_descending_; }
  // A range filter's range (the pattern then matches anything and only the range counts).
  const std::optional<ValueRange>& range() const { return range_; }
  std::optional<bool> null_match() const { return null_match_; }
  const std::shared_ptr<SearchState>& state() const { return state_; }

 private:
  MatchFinder(platform::regex::Regex pattern, std::optional<uint64_t> column_restriction,
              std::shared_ptr<const MatchRanking> ranking, bool sort_descending,
              std::optional<ValueRange> range, std::optional<bool> null_match);

  std::optional<uint64_t> cursor_;
  uint64_t search_start_ = 0;
  platform::regex::Regex pattern_;
  std::optional<uint64_t> column_restriction_;
  std::shared_ptr<const MatchRanking> ranking_;
  bool sort_descending_ = false;
  std::optional<ValueRange> range_;
  std::optional<bool> null_match_;
  std::shared_ptr<SearchState> state_;
};

// What a search asks for, besides the text: the loop fills the rest from its own state.
struct FindRequest {
  bool filter = false;
  bool literal = false;  // the text of a cell: matches only fields equal to it
  bool null_cell = false;  // with literal: the cell is a null, and only nulls match (else values)
  bool ignore_case = false;
  std::optional<uint64_t> column_restriction;
  std::shared_ptr<const MatchRanking> ranking;  // only a finished sort's
  bool sort_descending = false;
  // A range filter: keeps the rows whose value in column_restriction lies in it (the text is
  // not used).
  std::optional<ValueRange> range;
};

// Builds the expression and replaces `finder`, then puts the view in filter or find mode.
// An expression that does not compile stops and removes the finder and gives the transient
// message "Invalid regex: " + the engine's text; the view's filter window stays. The error is a
// fetch's. The caller clears the prompt.
platform::Res<std::optional<std::string>> start_finder(RowWindow& view,
                                                       std::unique_ptr<MatchFinder>& finder,
                                                       bool& first_match_shown,
                                                       std::string_view text,
                                                       const FindRequest& request);

// After a sort finishes: whether `finder` orders its matches differently from the shown order
// (no ranking, another sorter, that is another column, or the other direction).
bool finder_needs_restart(const MatchFinder& finder,
                          const std::shared_ptr<const MatchRanking>& finished_sort,
                          bool sort_descending);
// Starts the search again with the same expression and column restriction in the new order;
// in filter mode (the view has a filter window) with the filter-mode follow-up of start_finder.
platform::Status restart_finder(RowWindow& view, std::unique_ptr<MatchFinder>& finder,
                                std::shared_ptr<const MatchRanking> finished_sort,
                                bool sort_descending);

// The file column a search from the current selection is restricted to (Column or Cell
// selection), given the first column of the last frame.
std::optional<uint64_t> selected_column_restriction(const RowWindow& view,
                                                    uint64_t first_column_drawn);

// The view's filter window from the finder's matches at first_row; fetches only on a change.
platform::Status apply_filter_window(RowWindow& view, const MatchFinder& finder);
// Scrolls so that the match's position is in the window.
platform::Status move_to_match(RowWindow& view, const MatchRecord& match);
// Before each frame while a finder exists: the filter window, or in find mode the first-match
// jump, forgetting a cursor whose match left the window, and the new search start.
platform::Status update_finder_frame(RowWindow& view, MatchFinder& finder,
                                     bool& first_match_shown);
// Stops and removes the finder and removes the view's row filter.
platform::Status reset_finder(RowWindow& view, std::unique_ptr<MatchFinder>& finder);

}  // namespace tabsift
