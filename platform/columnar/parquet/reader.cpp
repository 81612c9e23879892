// ParquetReader and RecordBatchReader: the file's framing ("PAR1" at both ends, footer length),
// footer checks against the schema, row counts, and batches assembled from ColumnReaders,
// in parallel over columns when asked to.
#include "platform/columnar/parquet/reader.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "platform/columnar/parquet/chunk_prefetch.hpp"
#include "platform/columnar/parquet/column_reader.hpp"
#include "platform/columnar/parquet/footer.hpp"
#include "platform/columnar/parquet/level_assembly.hpp"
#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/schema.hpp"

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

// One top-level field: a flat column read straight into its array, or a nested field whose
// leaves are read as level entries and then assembled.
struct FieldReader {
  const FieldNode* node = nullptr;
  std::vector<int> columns;  // leaf columns, in schema order
  std::vector<std::unique_ptr<ColumnReader>> leaves;
  std::vector<LeafEntries> entries;
  std::vector<const LeafEntries*> by_column;  // the field's leaves are consecutive columns

  Res<columnar::ArrayPtr> read(const DerivedSchema& derived, int64_t rows) {
    if (node->kind == FieldNode::Kind::Leaf) return leaves[0]->read(rows);
    for (size_t k = 0; k < leaves.size(); ++k) {
      if (auto s = leaves[k]->read_entries(rows, entries[k]); !s) return s.error();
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
              uint64_t prefetch_bytes)
      : st_(std::move(st)), group_rows_(std::move(group_rows)), batch_size_(batch_size),
        threads_(threads) {
    for (int64_t rows : group_rows_) total_rows_ += static_cast<uint64_t>(rows);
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
                                                         group_rows_, st_->footer_start, limits);
    } else if (group_rows_.size() > 1) {
      prefetcher_ = std::make_unique<LocalReadahead>(st_->file, st_->md, std::move(leaves),
                                                     group_rows_, st_->footer_start);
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
                                                           prefetcher_.get()));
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
    run.batches.resize(sizes.size());
    for (size_t j = 0; j < sizes.size(); ++j) {
      run.batches[j].schema = schema_;
      run.batches[j].num_rows = sizes[j];
      run.batches[j].columns.resize(readers_.size());
    }
    // Per field: the batch its first failure is in (sizes.size(): none), and that failure.
    std::vector<size_t> failed_at(readers_.size(), sizes.size());
    std::vector<std::optional<Error>> errors(readers_.size());
    auto read_field = [&](size_t i) {
      for (size_t j = 0; j < sizes.size(); ++j) {
        try {
          auto a = readers_[i]->read(st_->derived, sizes[j]);
          if (a) {
            run.batches[j].columns[i] = std::move(*a);
            continue;
          }
          errors[i] = std::move(a).error();
        } catch (const std::exception& e) {  // allocation failures sized by hostile input
          errors[i] = Error::corruption(std::string("decoding a column failed: ") + e.what());
        }
        failed_at[i] = j;
        return;
      }
    };
    try {
      if (parallel_) {
        // Isolated: a thread waiting for these columns takes none of the caller's other work,
        // so the run is handed back as soon as its columns are done.
        auto all_fields = [&] {
          tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(tbb::blocked_range<size_t>(0, readers_.size(), 1),
                              [&](const tbb::blocked_range<size_t>& r) {
                                for (size_t i = r.begin(); i != r.end(); ++i) read_field(i);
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
      } else {
        for (size_t i = 0; i < readers_.size(); ++i) read_field(i);
      }
    } catch (const std::exception& e) {
      failed_ = Error::io(std::string("parallel decoding failed: ") + e.what());
      run.batches.clear();
      run.error = *failed_;
      return run;
    }
    // The failure next() would have met first: the earliest batch, then the first field.
    size_t first = readers_.size();
    for (size_t i = 0; i < readers_.size(); ++i)
      if (errors[i] && (first == readers_.size() || failed_at[i] < failed_at[first])) first = i;
    if (first < readers_.size()) {
      failed_ = std::move(*errors[first]);
      run.batches.resize(failed_at[first]);
      run.error = *failed_;
    }
    for (const auto& b : run.batches) rows_done_ += static_cast<uint64_t>(b.num_rows);
    return run;
  }

 private:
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
};

class FileReader final : public ParquetReader {
 public:
  explicit FileReader(std::shared_ptr<const FileState> st) : st_(std::move(st)) {}
  columnar::SchemaPtr schema() const override { return st_->derived.schema; }
  uint64_t total_rows() const override { return st_->total_rows; }
  const FileMetaData& metadata() const override { return st_->md; }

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
    uint64_t rows = 0;
    for (int64_t r : group_rows) rows += static_cast<uint64_t>(r);
    int64_t batch = options.batch_size;
    if (rows > 0 && rows < static_cast<uint64_t>(batch)) batch = static_cast<int64_t>(rows);
    return std::unique_ptr<RecordBatchReader>(new BatchReader(
        st_, std::move(fields), std::move(group_rows), batch, std::max(1, options.threads),
        options.prefetch_bytes));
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
