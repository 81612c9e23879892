// WhereScan: the condition's thread over the CSV columns, the ordered matches, the window.
#include "tabsift/app/where_scan.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/columnar/csv_columns/column_reader.hpp"
#include "platform/columnar/query/evaluate.hpp"
#include "tabsift/app/where_condition.hpp"
#include "tabsift/table/column_types.hpp"

namespace tabsift {

namespace columnar = platform::columnar;

namespace {

// Filters a table's rows by a typed condition on a background thread while the viewer shows what
// has matched so far. prepare_where binds the condition, WhereScan::start hands it to a detached
// thread, and run_scan reads only the needed columns batch by batch, passing matching rows to
// add_matches. The thread and the viewer meet in WhereState, whose mutex guards the matches,
// progress, stop flag and outcome. apply_where_window copies the visible part of the matches into
// the RowWindow, and has to be called again for later matches to appear.
struct ScanJob {
  std::shared_ptr<const ReaderSettings> settings;
  std::shared_ptr<const WhereCondition> condition;
  std::shared_ptr<const MatchRanking> ranking;
  bool sort_descending = false;
  std::shared_ptr<WhereState> state;
};

bool stop_requested(WhereState& state) {
  std::lock_guard lock(state.mutex);
  return state.stop_requested;
}

// Each return from run_scan passes through here, a stop included, which counts as complete without
// failure. Setting both fields under one lock means a reader that sees `complete` and then asks
// for the failure finds it.
void finish(WhereState& state, std::optional<std::string> failure) {
  {
    std::lock_guard lock(state.mutex);
    state.complete = true;
    state.failure = std::move(failure);
  }
  state.kept->finish();
}

// Adds the batch's matching rows (ascending data rows) in the order the rows are shown, and in
// file order to the kept rows once the batch's `length` rows are all evaluated.
void add_matches(const ScanJob& job, const std::vector<int64_t>& rows, uint64_t first_row,
                 uint64_t length) {
  std::vector<MatchRecord> found;
  std::vector<uint64_t> kept;
  found.reserve(rows.size());
  kept.reserve(rows.size());
  for (int64_t r : rows) {
    const uint64_t row = first_row + static_cast<uint64_t>(r);
    kept.push_back(row);
    MatchRecord match{row, row, {}};
    // The ranking takes its own lock; it is released before ours is taken.
    if (job.ranking) {
      // Without a ranking, or when it has no rank for this row, the position stays the row number,
      // which keeps file order.
      if (auto rank = job.ranking->rank_of_row(row, job.sort_descending))
        match.sort_position = *rank;
    }
    found.push_back(std::move(match));
  }
  {
    std::lock_guard lock(job.state->mutex);
    auto& matches = job.state->matches;
    for (MatchRecord& match : found) {
      // Without a sort, positions only grow, so matches are appended here and the search below
      // serves sorted tables.
      if (matches.empty() || match.sort_position >= matches.back().sort_position) {
        matches.push_back(std::move(match));
        continue;
      }
      // upper_bound places a match after those at an equal position: 5 going into 2, 5, 9 lands
      // before the 9.
      auto place = std::upper_bound(
          matches.begin(), matches.end(), match.sort_position,
          [](uint64_t position, const MatchRecord& m) { return position < m.sort_position; });
      matches.insert(place, std::move(match));
    }
    // Updated under the same lock as the matches, so progress is not seen before the matches it
    // covers.
    job.state->rows_scanned = first_row + length;
  }
  job.state->kept->add(kept, first_row + length);
}

void run_scan(ScanJob job) {
  pthread_setname_np(pthread_self(), "tabsift-where");
  const ReaderSettings& settings = *job.settings;
  const WhereCondition& condition = *job.condition;
  WhereState& state = *job.state;
  const size_t fields = condition.schema->fields.size();
  if (fields == 0) return finish(state, std::nullopt);
  // A condition that reads no column still needs the rows counted: column 0 counts them.
  std::vector<int> read = condition.columns;
  if (read.empty()) read.push_back(0);

  std::vector<std::unique_ptr<columnar::CsvColumnReader>> readers;
  for (int column : read) {
    columnar::ColumnReadOptions options{settings.delimiter, !settings.no_headers,
                                        static_cast<size_t>(column)};
    options.batch_rows = kWhereBatchRows;
    options.nulls = settings.nulls;
    options.unparsed_is_null = condition.handed_over;
    auto reader = columnar::CsvColumnReader::open(settings.path, *condition.schema, options);
    if (!reader) return finish(state, reader.error().message());
    readers.push_back(std::move(*reader));
  }

  columnar::RecordBatch batch;
  batch.schema = condition.schema;
  // The batch has a slot for each field of the schema, because columns are addressed by their
  // place in it; those the condition does not read stay null.
  batch.columns.assign(fields, nullptr);
  uint64_t first_row = 0;
  // The stop flag is looked at once per batch, so a batch under way is still finished and its
  // matches added.
  while (!stop_requested(state)) {
    std::optional<int64_t> length;
    bool ended = false;
    for (size_t k = 0; k < readers.size(); ++k) {
      auto array = readers[k]->next_batch();
      if (!array) return finish(state, array.error().message());
      // A reader at its end gives a null array, taken as 0 rows; if another column still has 200,
      // the mismatch is reported.
      const int64_t rows = *array ? (*array)->length : 0;
      // Every reader reads the same records, so their batches end together.
      if (length && *length != rows) {
        return finish(state, "the columns of the file ended at different rows");
      }
      length = rows;
      ended = *array == nullptr;
      batch.columns[static_cast<size_t>(read[k])] = std::move(*array);
    }
    if (ended || !length || *length == 0) return finish(state, std::nullopt);
    batch.num_rows = *length;
    auto selected = platform::query::select_rows(condition.bound, batch);
    if (!selected) return finish(state, selected.error().message());
    add_matches(job, *selected, first_row, static_cast<uint64_t>(*length));
    first_row += static_cast<uint64_t>(*length);
  }
  finish(state, std::nullopt);
}

}  // namespace

platform::Result<std::shared_ptr<const WhereCondition>, std::string> prepare_where(
    const ReaderSettings& settings, const std::vector<std::string>& column_names,
    std::string text) {
  // The column reader reads the file as it is on disk, which a file still being written is not.
  if (settings.feed) return std::string("the file is still being written");
  auto typed = column_schema(settings);
  if (!typed) return "the columns could not be typed: " + typed.error().message();
  // A copy, because the renaming below must not change the schema that column_schema returned.
  auto schema = std::make_shared<columnar::Schema>(*typed->schema);
  // The condition names the columns as the headings do (without headers: their numbers).
  if (column_names.size() == schema->fields.size()) {
    for (size_t i = 0; i < column_names.size(); ++i) schema->fields[i].name = column_names[i];
  }
  auto bound = bind_where(text, *schema);
  if (!bound) return std::move(bound).error();
  auto condition = std::make_shared<WhereCondition>();
  condition->text = std::move(text);
  condition->columns = platform::query::referenced_columns(*bound);
  condition->bound = std::move(*bound);
  condition->schema = std::move(schema);
  condition->handed_over = typed->handed_over;
  return std::shared_ptr<const WhereCondition>(std::move(condition));
}

WhereScan::WhereScan(std::shared_ptr<const WhereCondition> condition,
                     std::shared_ptr<const MatchRanking> ranking, bool sort_descending)
    : condition_(std::move(condition)),
      ranking_(std::move(ranking)),
      sort_descending_(sort_descending),
      state_(std::make_shared<WhereState>()) {}

std::unique_ptr<WhereScan> WhereScan::start(std::shared_ptr<const ReaderSettings> settings,
                                            std::shared_ptr<const WhereCondition> condition,
                                            std::shared_ptr<const MatchRanking> ranking,
                                            bool sort_descending) {
  std::unique_ptr<WhereScan> scan(new WhereScan(condition, ranking, sort_descending));
  ScanJob job{std::move(settings), std::move(condition), std::move(ranking), sort_descending,
              scan->state_};
  // The detached thread owns its job and shares the state, so destroying the WhereScan leaves it
  // with valid data.
  std::thread(run_scan, std::move(job)).detach();
  return scan;
}

uint64_t WhereScan::match_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->matches.size();
}

uint64_t WhereScan::rows_scanned() const {
  std::lock_guard lock(state_->mutex);
  return state_->rows_scanned;
}

bool WhereScan::is_complete() const {
  std::lock_guard lock(state_->mutex);
  return state_->complete;
}

std::optional<std::string> WhereScan::failure() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

// Raises the flag and returns without waiting; the thread sees it before its next batch and then
// marks the state complete.
void WhereScan::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stop_requested = true;
}

platform::Status apply_where_window(RowWindow& view, const WhereScan& scan) {
  WhereState& state = *scan.state();
  FilterWindow window;
  {
    std::lock_guard lock(state.mutex);
    const auto& matches = state.matches;
    // Last in the order shown; under a sort this need not be the highest row number.
    if (!matches.empty()) window.last_match_row = matches.back().row_index;
    window.total_matches = matches.size();
    window.search_complete = state.complete;
    const uint64_t count = matches.size();
    // A view scrolled past the end is pulled back to the last match: first row 50 with 20 matches
    // starts at 19, and a height of 10 then ends at 20. The check for zero keeps count - 1 from
    // wrapping.
    const uint64_t start = count == 0 ? 0 : std::min(view.first_row(), count - 1);
    const uint64_t end = start + std::min(view.window_height(), count - start);
    for (uint64_t i = start; i < end; ++i) window.window_indices.push_back(matches[i].row_index);
  }
  const std::optional<FilterWindow>& shown = view.row_filter();
  // Compared before the window is moved into the view. When the rows are the same, the view still
  // takes the new counts and completion, but the fetch is skipped.
  const bool same_rows = shown && shown->window_indices == window.window_indices;
  view.set_row_filter(std::move(window));
  if (same_rows) return {};
  return view.fetch_window();
}

}  // namespace tabsift
