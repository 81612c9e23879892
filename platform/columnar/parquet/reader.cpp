// ParquetReader and RecordBatchReader: the file's framing ("PAR1" at both ends, footer length),
// footer checks against the schema, row counts, and batches assembled from ColumnReaders,
// in parallel over columns when asked to.
#include "platform/columnar/parquet/reader.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "platform/columnar/parquet/chunk_prefetch.hpp"
#include "platform/columnar/parquet/column_reader.hpp"
#include "platform/columnar/parquet/footer.hpp"
#include "platform/columnar/parquet/level_assembly.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/columnar/take.hpp"

namespace platform::parquet {

namespace {

std::string n(int64_t v) { return std::to_string(v); }

// What the reader and its batch readers share; outlives whichever is released first.
struct FileState {
  std::shared_ptr<RandomAccessFile> file;
  FileMetaData md;
  DerivedSchema derived;
  std::vector<int64_t> group_rows;  // rows of each row group, as its pages hold them
  uint64_t footer_start = 0;
  uint64_t total_rows = 0;
};

// Late materialisation: a batch whose kept rows form more than kMaxKeptRunsPerBatch runs, and
// more than one per kRowsPerKeptRun rows, has its other fields decoded whole and then cut. Each
// run costs the other fields a step through their pages (a pass over, then a read), worth the
// decoding of a few dozen rows; scattered rows cost less decoded in bulk.
constexpr size_t kMaxKeptRunsPerBatch = 16;
constexpr int64_t kRowsPerKeptRun = 16;
// Batches, at least, that the predicate's fields hand on to the other fields at once while a
// run is read as a pipeline: each hand-over starts a task per field, which may wake a worker.
constexpr size_t kMinStretchBatches = 16;

// Row counts are signed 64-bit throughout the reader; their sum must be one too.
constexpr uint64_t kMaxTotalRows = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Checks each row group against the schema and settles its row count. A row group that says
// 0 rows while its columns hold values is read by the columns' count: nothing is dropped.
Status check_row_groups(FileState& st) {
  const auto& columns = st.derived.columns;
  for (size_t g = 0; g < st.md.row_groups.size(); ++g) {
    const RowGroup& rg = st.md.row_groups[g];
    const std::string where = "row group " + n(static_cast<int64_t>(g));
    if (rg.columns.size() != columns.size())
      return Error::corruption(where + " has " + n(static_cast<int64_t>(rg.columns.size())) +
                               " column chunks but the schema has " +
                               n(static_cast<int64_t>(columns.size())) + " columns");
    if (rg.num_rows < 0) return Error::corruption(where + " has a negative row count");
    int64_t rows = rg.num_rows;
    for (size_t c = 0; c < columns.size(); ++c) {
      const ColumnChunk& cc = rg.columns[c];
      const std::string name = "column '" + columns[c].path.back() + "' in " + where;
      if (cc.has_crypto_metadata)
        return Error::not_supported("encrypted Parquet files are not supported");
      if (cc.file_path)
        return Error::not_supported(name + " is stored in another file ('" + *cc.file_path + "')");
      if (!cc.meta_data) return Error::corruption(name + " has no column metadata");
      const ColumnMetaData& m = *cc.meta_data;
      if (m.type != columns[c].physical_type)
        return Error::corruption(name + " has physical type " + n(static_cast<int32_t>(m.type)) +
                                 " but the schema says " +
                                 n(static_cast<int32_t>(columns[c].physical_type)));
      if (m.num_values < 0) return Error::corruption(name + " has a negative value count");
      if (columns[c].max_repetition_level > 0) {
        // A leaf inside lists holds at least one level entry per row, and none without rows.
        if (m.num_values < rows || (rows == 0 && m.num_values > 0))
          return Error::corruption(name + " holds " + n(m.num_values) +
                                   " level entries for " + n(rows) + " rows");
        continue;
      }
      if (rows == 0 && rg.num_rows == 0 && m.num_values > 0) rows = m.num_values;
      if (m.num_values != rows)
        return Error::corruption(name + " holds " + n(m.num_values) +
                                 " values but the row group has " + n(rows) + " rows");
    }
    // Without columns there is no data to hold the rows: a stated count could only make the
    // caller produce that many empty records.
    if (columns.empty()) rows = 0;
    if (static_cast<uint64_t>(rows) > kMaxTotalRows - st.total_rows)
      return Error::corruption("the row groups' row counts add up to more than " +
                               std::to_string(kMaxTotalRows));
    st.group_rows.push_back(rows);
    st.total_rows += static_cast<uint64_t>(rows);
  }
  return {};
}

// Appends the entries of `src` to `dst`: the leaf's values (a flat array), then its levels.
void append_entries(LeafEntries& dst, const LeafEntries& src) {
  columnar::Array& a = dst.values;
  const columnar::Array& b = src.values;
  if (a.length == 0 && dst.def.empty()) {
    dst = src;
    return;
  }
  if (b.null_count > 0 || a.null_count > 0) {
    if (a.null_count == 0) a.validity.assign(columnar::bitmap_bytes(a.length), 0xff);
    a.validity.resize(columnar::bitmap_bytes(a.length + b.length), 0xff);
    for (int64_t i = 0; i < b.length; ++i)
      columnar::set_bit(a.validity, a.length + i, b.is_valid(i));
  }
  a.values.insert(a.values.end(), b.values.begin(), b.values.end());
  if (!b.offsets.empty()) {
    if (a.offsets.empty()) a.offsets.push_back(0);
    const int64_t shift = static_cast<int64_t>(a.data.size()) - b.offsets[0];
    for (size_t i = 1; i < b.offsets.size(); ++i) a.offsets.push_back(b.offsets[i] + shift);
    a.data.insert(a.data.end(), b.data.begin(), b.data.end());
  }
  a.length += b.length;
  a.null_count += b.null_count;
  dst.def.insert(dst.def.end(), src.def.begin(), src.def.end());
  dst.rep.insert(dst.rep.end(), src.rep.begin(), src.rep.end());
}

// One top-level field: a flat column read straight into its array, or a nested field whose
// leaves are read as level entries and then assembled.
struct FieldReader {
  const FieldNode* node = nullptr;
  std::vector<int> columns;  // leaf columns, in schema order
  std::vector<std::unique_ptr<ColumnReader>> leaves;
  std::vector<LeafEntries> entries;
  std::vector<const LeafEntries*> by_column;  // the field's leaves are consecutive columns
  LeafEntries piece;                          // the entries of one step, appended to entries

  Res<columnar::ArrayPtr> read(const DerivedSchema& derived, std::span<const RowStep> steps,
                               int64_t rows) {
    if (node->kind == FieldNode::Kind::Leaf) return leaves[0]->read(steps);
    const bool whole = steps.size() == 1 && steps[0].skip == 0;
    for (size_t k = 0; k < leaves.size(); ++k) {
      if (whole) {
        if (auto s = leaves[k]->read_entries(rows, entries[k]); !s) return s.error();
      } else {
        entries[k] = LeafEntries();
        const ColumnDescriptor& leaf = derived.columns[static_cast<size_t>(columns[k])];
        entries[k].values.type = leaf.type;
        if (columnar::is_variable_length(leaf.type->id)) entries[k].values.offsets.push_back(0);
        for (const RowStep& step : steps) {
          if (auto s = leaves[k]->skip(step.skip); !s) return s.error();
          if (step.take == 0) continue;
          if (auto s = leaves[k]->read_entries(step.take, piece); !s) return s.error();
          append_entries(entries[k], piece);
        }
      }
      const ColumnDescriptor& c = derived.columns[static_cast<size_t>(columns[k])];
      if (auto s = check_levels(entries[k], c); !s) return s.error();
      int64_t row_starts = 0;
      for (int16_t r : entries[k].rep) row_starts += r == 0;
      if (row_starts != rows)
        return Error::corruption("column '" + c.path.back() + "' holds " + n(row_starts) +
                                 " rows where its field has " + n(rows));
      by_column[k] = &entries[k];
    }
    return assemble_field(*node, by_column, columns[0]);
  }
};

class BatchReader final : public RecordBatchReader {
 public:
  BatchReader(std::shared_ptr<const FileState> st, std::vector<int> fields,
              std::vector<int64_t> group_rows, int64_t batch_size, int threads,
              std::shared_ptr<const ReadSelection> selection,
              std::optional<RowPredicate> predicate, uint64_t prefetch_bytes)
      : st_(std::move(st)), group_rows_(std::move(group_rows)), batch_size_(batch_size),
        threads_(threads), selection_(std::move(selection)), predicate_(std::move(predicate)) {
    for (size_t g = 0; g < group_rows_.size(); ++g) {
      const RowRanges* chosen = selection_ ? selection_->rows_of(static_cast<int>(g)) : nullptr;
      total_rows_ += static_cast<uint64_t>(chosen && group_rows_[g] > 0 ? row_count(*chosen)
                                                                        : group_rows_[g]);
    }
    auto schema = std::make_shared<columnar::Schema>();
    schema->metadata = st_->derived.schema->metadata;
    const DerivedSchema& d = st_->derived;
    // Over a network every read is a round trip: fetch each row group's chunks at once, many
    // groups ahead. A local file with groups to come has the system read the next ones from the
    // disk while these are decoded, so that decoding does not wait on it.
    std::vector<int> leaves;
    for (int f : fields) leaf_columns(d.fields[static_cast<size_t>(f)], leaves);
    if (st_->file->remote()) {
      PrefetchLimits limits;
      if (prefetch_bytes > 0) {
        limits.budget_bytes = std::min(limits.budget_bytes, prefetch_bytes);
        limits.in_flight_bytes = std::min(limits.in_flight_bytes, prefetch_bytes);
      }
      prefetcher_ = std::make_unique<RowGroupPrefetcher>(st_->file, st_->md, std::move(leaves),
                                                         group_rows_, st_->footer_start,
                                                         limits, selection_);
    } else if (group_rows_.size() > 1) {
      prefetcher_ = std::make_unique<LocalReadahead>(st_->file, st_->md, std::move(leaves),
                                                     group_rows_, st_->footer_start,
                                                     kLocalReadaheadBytes, selection_);
    }
    for (int f : fields) {
      schema->fields.push_back(d.schema->fields[static_cast<size_t>(f)]);
      auto r = std::make_unique<FieldReader>();
      r->node = &d.fields[static_cast<size_t>(f)];
      leaf_columns(*r->node, r->columns);
      for (int c : r->columns)
        r->leaves.push_back(std::make_unique<ColumnReader>(st_->file, st_->md,
                                                           d.columns[static_cast<size_t>(c)], c,
                                                           group_rows_, st_->footer_start,
                                                           r->node->kind != FieldNode::Kind::Leaf,
                                                           prefetcher_.get(), selection_));
      r->entries.resize(r->columns.size());
      r->by_column.assign(r->columns.size(), nullptr);
      readers_.push_back(std::move(r));
    }
    schema_ = std::move(schema);
    parallel_ = threads_ > 1 && readers_.size() > 1;
  }

  Res<std::optional<columnar::RecordBatch>> next() override {
    BatchRun run = next_run(1);
    if (run.error) return *std::move(run.error);
    if (run.batches.empty()) return std::optional<columnar::RecordBatch>();
    return std::optional<columnar::RecordBatch>(std::move(run.batches[0]));
  }

  BatchRun next_run(size_t count) override {
    BatchRun run;
    if (failed_) {
      run.error = *failed_;
      return run;
    }
    std::vector<int64_t> sizes;
    for (uint64_t done = rows_done_; sizes.size() < count && done < total_rows_;) {
      sizes.push_back(static_cast<int64_t>(
          std::min<uint64_t>(static_cast<uint64_t>(batch_size_), total_rows_ - done)));
      done += static_cast<uint64_t>(sizes.back());
    }
    const size_t n_batches = sizes.size();
    run.batches.resize(n_batches);
    std::vector<std::vector<RowStep>> steps(n_batches);
    for (size_t j = 0; j < n_batches; ++j) steps[j] = next_steps(sizes[j]);
    for (size_t j = 0; j < n_batches; ++j) {
      run.batches[j].schema = schema_;
      run.batches[j].num_rows = sizes[j];
      run.batches[j].columns.resize(readers_.size());
    }
    // Per field: the batch its first failure is in (n_batches: none), and that failure.
    std::vector<size_t> failed_at(readers_.size(), n_batches);
    std::vector<std::optional<Error>> errors(readers_.size());
    // The steps through the rows, by batch, of the fields a predicate waits for: those of the
    // rows it kept (the other fields take the batch's own).
    std::vector<std::vector<RowStep>> kept_steps;
    // Reads batch `j` of field `i`; a field stops at its first failure.
    auto read_one = [&](size_t i, size_t j) {
      if (errors[i]) return;
      const std::vector<RowStep>& st =
          predicate_ && !is_predicate_field(i) ? kept_steps[j] : steps[j];
      int64_t rows = 0;
      for (const RowStep& step : st) rows += step.take;
      try {
        auto a = readers_[i]->read(st_->derived, st, rows);
        if (a) {
          run.batches[j].columns[i] = std::move(*a);
          return;
        }
        errors[i] = std::move(a).error();
      } catch (const std::exception& e) {  // allocation failures sized by hostile input
        errors[i] = Error::corruption(std::string("decoding a column failed: ") + e.what());
      }
      failed_at[i] = j;
    };
    auto read_field = [&](size_t i) {
      for (size_t j = 0; j < n_batches; ++j) read_one(i, j);
    };
    std::vector<size_t> first_fields, later_fields;
    for (size_t i = 0; i < readers_.size(); ++i)
      (is_predicate_field(i) ? first_fields : later_fields).push_back(i);
    if (!predicate_) first_fields.swap(later_fields);
    size_t predicate_failed_at = n_batches;
    std::optional<Error> predicate_error;
    size_t readable = n_batches;  // batches before the predicate fields' first failure
    // What the other fields read of batch `j`, once the predicate's fields have read it: the
    // kept rows' steps, or none after a failure of those fields or of the predicate.
    auto choose_batch = [&](size_t j) {
      for (size_t i : first_fields) readable = std::min(readable, failed_at[i]);
      if (j >= readable || predicate_error) {
        kept_steps[j] = {};
        return;
      }
      auto kept = choose(run.batches[j], steps[j], kept_steps[j]);
      if (!kept) {
        predicate_error = std::move(kept).error();
        predicate_failed_at = j;
        kept_steps[j] = {};
      }
    };
    try {
      if (predicate_) kept_steps.resize(n_batches);
      if (predicate_ && parallel_ && !later_fields.empty()) {
        read_pipelined(n_batches, first_fields, later_fields, read_one, choose_batch, kept_steps);
      } else {
        read_fields(first_fields, read_field);
        if (predicate_) {
          for (size_t j = 0; j < n_batches; ++j) choose_batch(j);
          read_fields(later_fields, read_field);
        }
      }
    } catch (const std::exception& e) {
      failed_ = Error::io(std::string("parallel decoding failed: ") + e.what());
      run.batches.clear();
      run.error = *failed_;
      return run;
    }
    // The failure next() would have met first: the earliest batch; in it the predicate's fields,
    // then the predicate, then the other fields.
    size_t first = readers_.size();
    const auto earlier = [&](size_t i) {
      if (first == readers_.size()) return true;
      if (failed_at[i] != failed_at[first]) return failed_at[i] < failed_at[first];
      return predicate_ && is_predicate_field(i) && !is_predicate_field(first);
    };
    for (size_t i = 0; i < readers_.size(); ++i)
      if (errors[i] && earlier(i)) first = i;
    size_t end = n_batches;
    if (first < readers_.size()) end = failed_at[first];
    const bool by_predicate =
        predicate_error &&
        (predicate_failed_at < end ||
         (predicate_failed_at == end && first < readers_.size() && !is_predicate_field(first)));
    if (by_predicate) {
      end = predicate_failed_at;
      failed_ = std::move(*predicate_error);
      run.predicate_failed = true;
    } else if (first < readers_.size()) {
      failed_ = std::move(*errors[first]);
    }
    for (size_t j = 0; j < end; ++j) rows_done_ += static_cast<uint64_t>(sizes[j]);
    if (predicate_) {
      run.rows_read.assign(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(end));
      for (size_t j = 0; j < end; ++j) finish_batch(run.batches[j]);
    }
    kept_rows_.clear();
    if (failed_) run.error = *failed_;
    run.batches.resize(end);
    return run;
  }

 private:
  bool is_predicate_field(size_t i) const {
    return predicate_ && std::find(predicate_->fields.begin(), predicate_->fields.end(),
                                   static_cast<int>(i)) != predicate_->fields.end();
  }

  // Reads `fields` (by read_field), in parallel when the reader may.
  template <typename F>
  void read_fields(const std::vector<size_t>& fields, F& read_field) {
    if (fields.empty()) return;
    if (!parallel_ || fields.size() < 2) {
      for (size_t i : fields) read_field(i);
      return;
    }
    // Isolated: a thread waiting for these columns takes none of the caller's other work,
    // so the run is handed back as soon as its columns are done.
    auto all_fields = [&] {
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, fields.size(), 1),
            [&](const tbb::blocked_range<size_t>& r) {
              for (size_t k = r.begin(); k != r.end(); ++k) read_field(fields[k]);
            },
            tbb::simple_partitioner());
      });
    };
    if (tbb::this_task_arena::current_thread_index() == tbb::task_arena::not_initialized) {
      if (!arena_.is_active()) arena_.initialize(threads_);
      arena_.execute(all_fields);
    } else {
      all_fields();
    }
  }

  // Reads a run with a predicate as a pipeline: the predicate's fields read batch j and the
  // predicate chooses in it (`choose_batch`, in batch order, in one task), while the other fields
  // read the batches chosen before, each field its batches in order. The batches are handed on in
  // stretches of at least kMinStretchBatches that hold kept rows (or end the run): a batch without
  // one costs the other fields next to nothing, and a task per batch would cost more in waking
  // workers than it saves. Read one after the other, the predicate's fields keep the other workers idle.
  template <typename ReadOne, typename Choose>
  void read_pipelined(size_t n_batches, const std::vector<size_t>& first_fields,
                      const std::vector<size_t>& later_fields, ReadOne& read_one,
                      Choose& choose_batch, const std::vector<std::vector<RowStep>>& kept_steps) {
    if (n_batches == 0) return;
    const size_t n_later = later_fields.size();
    // The stretches of batches, [begin, end), written before they are handed on.
    std::vector<std::pair<size_t, size_t>> stretches(n_batches);
    // Per later field and stretch: what it still waits for (the stretch's choice, and the
    // field's previous stretch); whoever brings it to zero starts it.
    std::vector<std::atomic<int>> waiting(n_later * n_batches);
    for (size_t k = 0; k < n_later; ++k)
      for (size_t t = 0; t < n_batches; ++t) waiting[k * n_batches + t].store(t == 0 ? 1 : 2);
    auto pipeline = [&] {
      tbb::this_task_arena::isolate([&] {
        tbb::task_group group;
        std::function<void(size_t, size_t)> later = [&](size_t k, size_t t) {
          for (size_t j = stretches[t].first; j < stretches[t].second; ++j)
            read_one(later_fields[k], j);
          if (t + 1 < n_batches && --waiting[k * n_batches + t + 1] == 0)
            group.run([&later, k, t] { later(k, t + 1); });
        };
        group.run([&] {
          size_t t = 0, begin = 0;
          bool takes = false;  // the stretch holds kept rows
          for (size_t j = 0; j < n_batches; ++j) {
            if (first_fields.size() == 1) {
              read_one(first_fields[0], j);
            } else {
              tbb::parallel_for(size_t{0}, first_fields.size(),
                                [&](size_t f) { read_one(first_fields[f], j); });
            }
            choose_batch(j);
            for (const RowStep& step : kept_steps[j]) takes |= step.take > 0;
            if ((!takes || j + 1 - begin < kMinStretchBatches) && j + 1 < n_batches) continue;
            takes = false;
            stretches[t] = {begin, j + 1};
            begin = j + 1;
            for (size_t k = 0; k < n_later; ++k)
              if (--waiting[k * n_batches + t] == 0) group.run([&later, k, t] { later(k, t); });
            ++t;
          }
        });
        group.wait();
      });
    };
    if (tbb::this_task_arena::current_thread_index() == tbb::task_arena::not_initialized) {
      if (!arena_.is_active()) arena_.initialize(threads_);
      arena_.execute(pipeline);
    } else {
      pipeline();
    }
  }

  // Asks the predicate which rows of `batch` (whose predicate fields are read) to keep, and
  // makes `out` the steps the other fields take through the batch's stretch of rows, `steps`:
  // just the kept rows, or (when they are scattered) all of them, cut afterwards.
  Status choose(columnar::RecordBatch& batch, const std::vector<RowStep>& steps,
                std::vector<RowStep>& out) {
    auto kept = predicate_->keep(batch);
    if (!kept) return kept.error();
    int64_t previous = -1;
    size_t runs = 0;
    for (int64_t r : *kept) {
      if (r <= previous || r >= batch.num_rows)
        return Error::invalid_argument("the rows to keep are not ascending rows of the batch");
      runs += r != previous + 1;
      previous = r;
    }
    out.clear();
    const bool scattered = runs > kMaxKeptRunsPerBatch &&
                           static_cast<int64_t>(runs) * kRowsPerKeptRun > batch.num_rows;
    if (scattered) {
      out = steps;
      if (!out.empty()) out.front().skip += pending_skip_;
      pending_skip_ = 0;
      kept_rows_.push_back({std::move(*kept), true});
      return {};
    }
    size_t k = 0;     // next kept row
    int64_t row = 0;  // the batch's row at the start of the current step's take
    // Rows passed over are carried to the next row kept, so that a page all of whose rows are
    // dropped is passed over whole even where batches cut it.
    int64_t skip = pending_skip_;
    for (const RowStep& step : steps) {
      skip += step.skip;
      int64_t at = row;  // position within the batch
      const int64_t end = row + step.take;
      while (k < kept->size() && (*kept)[k] < end) {
        const int64_t first = (*kept)[k];
        int64_t last = first + 1;
        ++k;
        while (k < kept->size() && (*kept)[k] == last && last < end) {
          ++last;
          ++k;
        }
        out.push_back({skip + (first - at), last - first});
        skip = 0;
        at = last;
      }
      skip += end - at;
      row = end;
    }
    pending_skip_ = skip;
    kept_rows_.push_back({std::move(*kept), false});
    return {};
  }

  // Cuts a batch down to its kept rows (the predicate's fields, and every field when the other
  // fields were read whole), in the order choose() met the batches.
  void finish_batch(columnar::RecordBatch& batch) {
    auto [kept, whole] = std::move(kept_rows_.front());
    kept_rows_.pop_front();
    const bool all = static_cast<int64_t>(kept.size()) == batch.num_rows;
    for (size_t i = 0; i < batch.columns.size(); ++i)
      if (!all && (whole || is_predicate_field(i)) && batch.columns[i])
        batch.columns[i] = columnar::take(*batch.columns[i], kept);
    batch.num_rows = static_cast<int64_t>(kept.size());
  }

  // The steps through the rows of the groups read that take the next `rows` chosen rows.
  std::vector<RowStep> next_steps(int64_t rows) {
    std::vector<RowStep> steps;
    int64_t skip = 0;
    while (rows > 0 && cursor_group_ < group_rows_.size()) {
      const int64_t group_rows = group_rows_[cursor_group_];
      const RowRanges* chosen =
          selection_ ? selection_->rows_of(static_cast<int>(cursor_group_)) : nullptr;
      int64_t end = group_rows;  // of the run of chosen rows the cursor is in
      if (chosen && group_rows > 0) {
        if (cursor_range_ == chosen->size()) {
          skip += group_rows - cursor_row_;
          cursor_row_ = group_rows;
        } else {
          const RowRange& r = (*chosen)[cursor_range_];
          if (cursor_row_ < r.begin) {
            skip += r.begin - cursor_row_;
            cursor_row_ = r.begin;
          }
          end = r.end;
        }
      }
      const int64_t take = std::min(rows, end - cursor_row_);
      if (take > 0) {
        steps.push_back({skip, take});
        skip = 0;
        rows -= take;
        cursor_row_ += take;
      }
      if (chosen && cursor_range_ < chosen->size() && cursor_row_ == end) ++cursor_range_;
      if (cursor_row_ >= group_rows) {
        ++cursor_group_;
        cursor_row_ = 0;
        cursor_range_ = 0;
      }
    }
    return steps;
  }

  std::shared_ptr<const FileState> st_;
  // Rows of each row group to read: 0 for a group left out, which is then never fetched.
  std::vector<int64_t> group_rows_;
  uint64_t total_rows_ = 0;
  columnar::SchemaPtr schema_;
  std::unique_ptr<ChunkSource> prefetcher_;  // outlives the readers
  std::vector<std::unique_ptr<FieldReader>> readers_;
  int64_t batch_size_;
  int threads_;
  tbb::task_arena arena_;  // initialised when first needed outside any arena
  bool parallel_ = false;
  uint64_t rows_done_ = 0;
  std::optional<Error> failed_;  // a failed batch leaves the columns out of step: stay failed
  std::shared_ptr<const ReadSelection> selection_;  // or null: every row of the groups read
  std::optional<RowPredicate> predicate_;
  // By batch of the run, between choose and finish: the rows kept, and whether the other fields
  // were read for all the batch's rows.
  std::deque<std::pair<std::vector<int64_t>, bool>> kept_rows_;
  int64_t pending_skip_ = 0;  // rows after the last row kept, passed over before the next one
  // Where the batches reached: row group, row within it, run of its chosen rows.
  size_t cursor_group_ = 0;
  int64_t cursor_row_ = 0;
  size_t cursor_range_ = 0;
};

class FileReader final : public ParquetReader {
 public:
  explicit FileReader(std::shared_ptr<const FileState> st) : st_(std::move(st)) {}
  columnar::SchemaPtr schema() const override { return st_->derived.schema; }
  uint64_t total_rows() const override { return st_->total_rows; }
  const FileMetaData& metadata() const override { return st_->md; }
  const DerivedSchema& derived_schema() const override { return st_->derived; }

  Res<std::unique_ptr<RecordBatchReader>> batch_reader(
      const BatchReaderOptions& options) const override {
    if (options.batch_size <= 0)
      return Error::invalid_argument("batch size must be positive, not " + n(options.batch_size));
    const int nfields = static_cast<int>(st_->derived.schema->fields.size());
    std::vector<int> fields = options.columns;
    if (fields.empty())
      for (int i = 0; i < nfields; ++i) fields.push_back(i);
    for (int f : fields)
      if (f < 0 || f >= nfields)
        return Error::invalid_argument("column index " + n(f) + " is outside the schema's " +
                                       n(nfields) + " fields");
    std::vector<int64_t> group_rows = st_->group_rows;
    if (options.row_groups) {
      std::vector<int64_t> chosen(group_rows.size(), 0);
      int previous = -1;
      for (int g : *options.row_groups) {
        if (g <= previous || g >= static_cast<int>(group_rows.size()))
          return Error::invalid_argument("row group " + n(g) + " is out of order or outside the " +
                                         n(static_cast<int64_t>(group_rows.size())) +
                                         " row groups");
        chosen[static_cast<size_t>(g)] = group_rows[static_cast<size_t>(g)];
        previous = g;
      }
      group_rows = std::move(chosen);
    }
    std::optional<RowPredicate> predicate = options.predicate;
    if (predicate) {
      if (!predicate->keep) return Error::invalid_argument("a row predicate without its test");
      std::vector<int> mapped;
      for (int f : predicate->fields) {
        if (f < 0 || static_cast<size_t>(f) >= fields.size())
          return Error::invalid_argument("predicate field " + n(f) + " is outside the " +
                                         n(static_cast<int64_t>(fields.size())) +
                                         " fields read");
        mapped.push_back(f);
      }
      predicate->fields = std::move(mapped);
    }
    std::shared_ptr<ReadSelection> selection;
    if (!options.row_ranges.empty()) {
      if (options.row_ranges.size() > group_rows.size())
        return Error::invalid_argument("row ranges are given for " +
                                       n(static_cast<int64_t>(options.row_ranges.size())) +
                                       " row groups of " +
                                       n(static_cast<int64_t>(group_rows.size())));
      selection = std::make_shared<ReadSelection>();
      selection->groups = options.row_ranges;
      std::vector<int> partial;  // groups read in part
      for (size_t g = 0; g < selection->groups.size(); ++g) {
        const auto& ranges = selection->groups[g];
        if (!ranges) continue;
        if (auto s = check_ranges(*ranges, st_->group_rows[g]); !s)
          return s.error().with_context("row group " + n(static_cast<int64_t>(g)));
        if (ranges->empty()) group_rows[g] = 0;
        if (group_rows[g] > 0 && row_count(*ranges) < group_rows[g])
          partial.push_back(static_cast<int>(g));
      }
      // Only flat columns read their chunks in part (ColumnReader::start_group).
      std::vector<int> leaves;
      for (int f : fields) {
        const FieldNode& node = st_->derived.fields[static_cast<size_t>(f)];
        if (node.kind == FieldNode::Kind::Leaf) leaf_columns(node, leaves);
      }
      // The caller's indexes serve when they hold every chunk that has one.
      bool given = options.page_indexes != nullptr;
      for (int g : partial) {
        for (int c : leaves) {
          const ColumnChunk& cc =
              st_->md.row_groups[static_cast<size_t>(g)].columns[static_cast<size_t>(c)];
          if (!given) break;
          if (const ChunkPageIndex* idx = options.page_indexes->find(g, c))
            selection->indexes.chunks.emplace(std::make_pair(g, c), *idx);
          else if (cc.offset_index_offset)
            given = false;
        }
      }
      if (!given) selection->indexes.chunks.clear();
      if (!given && !partial.empty() && !leaves.empty())
        selection->indexes = parquet::read_page_indexes(*st_->file, st_->md, st_->group_rows,
                                                        st_->footer_start, partial, leaves, false);
    }
    uint64_t rows = 0;
    for (size_t g = 0; g < group_rows.size(); ++g) {
      const RowRanges* chosen = selection ? selection->rows_of(static_cast<int>(g)) : nullptr;
      rows += static_cast<uint64_t>(chosen && group_rows[g] > 0 ? row_count(*chosen)
                                                                 : group_rows[g]);
    }
    int64_t batch = options.batch_size;
    if (rows > 0 && rows < static_cast<uint64_t>(batch)) batch = static_cast<int64_t>(rows);
    return std::unique_ptr<RecordBatchReader>(new BatchReader(
        st_, std::move(fields), std::move(group_rows), batch, std::max(1, options.threads),
        std::move(selection), std::move(predicate), options.prefetch_bytes));
  }

  PageIndexes read_page_indexes(std::span<const int> groups, std::span<const int> columns,
                                bool with_column_index) const override {
    try {
      return parquet::read_page_indexes(*st_->file, st_->md, st_->group_rows, st_->footer_start,
                                        groups, columns, with_column_index);
    } catch (const std::exception&) {  // allocation failures: the indexes only save reading
      return PageIndexes();
    }
  }

 private:
  std::shared_ptr<const FileState> st_;
};

Res<std::unique_ptr<ParquetReader>> open_file(std::shared_ptr<RandomAccessFile> file) {
  auto st = std::make_shared<FileState>();
  auto md = read_footer(*file, &st->footer_start);
  if (!md) return md.error();
  st->md = std::move(*md);
  if (st->md.has_encryption_algorithm)
    return Error::not_supported("encrypted Parquet files are not supported");
  auto derived = derive_schema(st->md);
  if (!derived) return derived.error().with_context("file schema");
  st->derived = std::move(*derived);
  if (auto s = check_row_groups(*st); !s) return s.error().with_context("file footer");
  st->file = std::move(file);
  return std::unique_ptr<ParquetReader>(new FileReader(std::move(st)));
}

}  // namespace

BatchRun RecordBatchReader::next_run(size_t count) {
  BatchRun run;
  while (run.batches.size() < count) {
    auto batch = next();
    if (!batch) {
      run.error = std::move(batch).error();
      break;
    }
    if (!*batch) break;
    run.batches.push_back(std::move(**batch));
  }
  return run;
}

Res<std::unique_ptr<ParquetReader>> ParquetReader::open(std::shared_ptr<RandomAccessFile> file) {
  if (!file) return Error::invalid_argument("no file given");
  try {
    return open_file(std::move(file));
  } catch (const std::exception& e) {
    return Error::corruption(std::string("reading the file footer failed: ") + e.what());
  }
}

}  // namespace platform::parquet
