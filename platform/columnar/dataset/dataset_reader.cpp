// The chained batch stream of a dataset, with a bounded window of parts opened ahead.
#include "platform/columnar/dataset/dataset_reader.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/columnar/parquet/schema.hpp"
#include "platform/columnar/query/parquet_prune.hpp"
#include "platform/columnar/take.hpp"
#include "platform/io/file.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/table_path.hpp"

namespace platform::dataset {

using columnar::Array;
using columnar::ArrayPtr;
using columnar::RecordBatch;

// Gives the part's fetched bytes to the tally once its file is no longer read.
class PartFetches {
 public:
  PartFetches() = default;
  // Not copyable: two owners would both report the same part as closed.
  PartFetches(const PartFetches&) = delete;
  PartFetches& operator=(const PartFetches&) = delete;
  ~PartFetches() { close(); }
  // Ends any part still held before taking the next one, so each opening is matched by a closing.
  void open(std::shared_ptr<DatasetReadTally> tally, size_t index,
            std::shared_ptr<const RandomAccessFile> file) {
    close();
    tally_ = std::move(tally);
    index_ = index;
    tally_->part_opened(index_, std::move(file));
  }
  // Dropping the tally makes a second call do nothing, so an explicit close and the later
  // destructor do not conflict.
  void close() {
    if (tally_) tally_->part_closed(index_);
    tally_.reset();
  }

 private:
  std::shared_ptr<DatasetReadTally> tally_;
  size_t index_ = 0;
};

// The closed sum and the list of open files are taken under one lock, so a part is in one or the
// other. The files are then asked outside the lock; the shared pointers copied here keep them
// alive even if their parts close meanwhile.
uint64_t DatasetReadTally::bytes_fetched() const {
  std::vector<std::shared_ptr<const RandomAccessFile>> open;
  uint64_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes = closed_bytes_;
    for (const auto& [index, file] : open_) open.push_back(file);
  }
  for (const auto& file : open)
    if (const auto stats = file->remote_stats()) bytes += stats->bytes;
  return bytes;
}

void DatasetReadTally::part_opened(size_t index, std::shared_ptr<const RandomAccessFile> file) {
  // Local files are not listed, as they fetch nothing remotely; part_closed then finds no entry
  // for them and returns.
  if (!file || !file->remote()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  open_[index] = std::move(file);
}

void DatasetReadTally::part_closed(size_t index) {
  // Holds the file past the erase below, so that its last use is not inside the map.
  std::shared_ptr<const RandomAccessFile> file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = open_.find(index);
    if (it == open_.end()) return;
    file = it->second;
  }
  // Counted while still listed as open, then moved to the closed sum at once: a reader of the
  // tally sees the part's bytes once, never twice or not at all.
  const auto stats = file->remote_stats();
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding the bytes and erasing the entry happen under the same lock, which is what keeps
  // bytes_fetched from counting the part twice.
  closed_bytes_ += stats ? stats->bytes : 0;
  open_.erase(index);
}

// State of one part in the window. Small parts are decoded completely into `ready`; large ones
// keep `reader` and `stream` and are decoded as batches are asked for. next_run drains `ready`,
// then `stream`, and then reports `error`, so the batches decoded before a failure still come out
// first.
struct DatasetBatchReader::OpenPart {
  size_t index = 0;
  PartFetches fetches;  // declared before the reader: its file's count is taken after it closes
  // Streamed parts only: the open file and its reader.
  std::unique_ptr<parquet::ParquetReader> reader;
  // Declared after `reader`, so it is destroyed before it, the same order next_run uses when a
  // stream ends.
  std::unique_ptr<parquet::RecordBatchReader> stream;
  std::deque<RecordBatch> ready;  // decoded ahead
  std::optional<Error> error;     // after `ready` (or the stream)
  // Partition arrays for the last batch length seen, one per partition column; the values of
  // the file columns the part lacks (empty: all NULL).
  int64_t filler_length = -1;
  // Rebuilt by widen when the batch length changes; consecutive batches of equal length share the
  // same arrays.
  std::vector<ArrayPtr> fillers;
  std::vector<ArrayPtr> missing;
  ArrayPtr nulls;
  std::shared_ptr<const std::string> path;  // every batch's source
  std::vector<int> fields;                  // the part's fields decoded, ascending; empty: all
  // Deleted rows: the file position of the next batch's first row, the next deleted position.
  uint64_t row_base = 0;
  // An index into the part's `deleted_rows`, carried from batch to batch so the list is walked
  // once per part.
  size_t next_deleted = 0;
  // Scratch for drop_deleted, kept here to reuse its memory between batches.
  std::vector<int64_t> kept;
};

namespace {

Error part_error(const Error& error, const std::string& path) {
  return error.with_context("'" + path + "'");
}

}  // namespace

// The zeroed bitmap marks every row as null, in agreement with `null_count`.
ArrayPtr make_null_array(int64_t length) {
  auto array = std::make_shared<Array>();
  array->type = columnar::make_type(columnar::TypeId::Null);
  array->length = length;
  array->null_count = length;
  array->validity.assign(columnar::bitmap_bytes(length), 0);
  return array;
}

// Lays the text out once per row: "eu" for three rows gives the data "eueueu" and the offsets 0,
// 2, 4, 6. Zero rows still give the single offset 0.
ArrayPtr make_repeated_text(std::string_view value, int64_t length) {
  auto array = std::make_shared<Array>();
  array->type = columnar::make_type(columnar::TypeId::Utf8);
  array->length = length;
  array->offsets.resize(static_cast<size_t>(length) + 1);
  array->data.reserve(value.size() * static_cast<size_t>(length));
  for (int64_t i = 0; i < length; ++i) {
    array->offsets[static_cast<size_t>(i)] = static_cast<int64_t>(array->data.size());
    array->data.insert(array->data.end(), value.begin(), value.end());
  }
  array->offsets[static_cast<size_t>(length)] = static_cast<int64_t>(array->data.size());
  return array;
}

// Numbers the file columns on their own, since `field_of` is indexed that way. File, partition,
// file becomes 0, -1, 1.
DatasetBatchReader::DatasetBatchReader(const Dataset& dataset, DatasetReadOptions options)
    : dataset_(dataset), options_(std::move(options)) {
  int file = 0;
  for (const DatasetColumn& column : dataset_.columns())
    file_ordinal_.push_back(column.partition ? -1 : file++);
}

// Translates the requested dataset columns into the part's own field indexes. An empty result
// means all fields, both when no columns were requested and when the request covers the whole
// part. Indexes out of range, partition columns and columns the part lacks contribute nothing.
std::vector<int> DatasetBatchReader::part_fields(const DatasetPart& part) const {
  if (options_.columns.empty()) return {};
  std::vector<int> fields;
  for (int c : options_.columns) {
    const int ordinal = c >= 0 && static_cast<size_t>(c) < file_ordinal_.size()
                            ? file_ordinal_[static_cast<size_t>(c)]
                            : -1;
    if (ordinal >= 0 && static_cast<size_t>(ordinal) < part.field_of.size() &&
        part.field_of[static_cast<size_t>(ordinal)] >= 0)
      fields.push_back(part.field_of[static_cast<size_t>(ordinal)]);
  }
  // A batch's row count comes with its columns: read one even when only partition values (or
  // columns this part lacks) are asked for.
  if (fields.empty() && !part.schema->fields.empty()) fields.push_back(0);
  // Sorted and without repeats, because widen puts the decoded columns back by position: a request
  // that maps to fields 2, 0, 2 decodes 0 and 2.
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  if (fields.size() == part.schema->fields.size()) fields.clear();
  return fields;
}

// Picks the row groups that may hold matching rows; nullopt means that all are read.
std::optional<std::vector<int>> DatasetBatchReader::part_row_groups(
    RandomAccessFile& file, const parquet::ParquetReader& reader, const DatasetPart& part,
    const std::vector<int>& fields) const {
  // Deleted rows are file positions, and drop_deleted finds them by counting the rows of every
  // batch from the start. Leaving out a group would shift every later position, so such parts are
  // read in full.
  if (!options_.condition || part.deleted_rows) return std::nullopt;
  // The condition's columns renumbered as the part's fields, where the part stores the column
  // as the same kind of value; the others (partition values, columns it lacks or holds as
  // another type) are judged unknown.
  std::vector<int> to(dataset_.columns().size(), -1);
  const columnar::Schema& table = *dataset_.schema();
  for (size_t c = 0; c < to.size() && c < table.fields.size(); ++c) {
    const int ordinal = file_ordinal_[c];
    if (ordinal < 0 || static_cast<size_t>(ordinal) >= part.field_of.size()) continue;
    const int field = part.field_of[static_cast<size_t>(ordinal)];
    if (field < 0 || static_cast<size_t>(field) >= part.schema->fields.size()) continue;
    const query::ValueType stored =
        query::value_type_of(*part.schema->fields[static_cast<size_t>(field)].type);
    const query::ValueType bound = query::value_type_of(*table.fields[c].type);
    // Bounds can be compared only when both sides have the same kind and scale. Otherwise the
    // column stays at -1 and rules nothing out.
    if (stored.kind == bound.kind && stored.scale == bound.scale) to[c] = field;
  }
  auto groups =
      query::row_groups_to_read(file, reader.metadata(), reader.derived_schema(),
                                query::remap_columns(*options_.condition, to), nullptr, fields);
  // Ruling out groups just saves work, so a failure here falls back to reading them all instead of
  // failing the part.
  if (!groups) return std::nullopt;
  return std::move(*groups);
}

// Defined here because OpenPart is complete only in this file, and destroying the window needs the
// complete type.
DatasetBatchReader::~DatasetBatchReader() = default;

// Fills the empty window with the next parts and waits until all of them are opened. The loop
// before the parallel step fixes their order and advances the shared counters on the calling
// thread. Returns false when no further part is to be opened.
bool DatasetBatchReader::open_window() {
  const auto& parts = dataset_.parts();
  std::vector<std::unique_ptr<OpenPart>> opened;
  double bytes = 0;
  while (next_part_ < parts.size() && opened.size() < kReadAheadParts &&
         rows_opened_ < options_.row_limit && (opened.empty() || bytes < kReadAheadBytes)) {
    const DatasetPart& part = parts[next_part_];
    auto open = std::make_unique<OpenPart>();
    open->index = next_part_++;
    open->path = std::make_shared<const std::string>(part.path);
    rows_opened_ += part.rows;
    // A larger part is streamed rather than decoded ahead, so it is charged no more than the
    // whole-part limit. The budget is checked before a part is added, so the last one may exceed
    // it.
    bytes += std::min(part.stored_bytes, kWholePartBytes);
    opened.push_back(std::move(open));
  }
  if (opened.empty()) return false;

  // Each task touches its own OpenPart. Failures are stored there instead of returned, so that
  // they surface in part order, after the batches of earlier parts.
  tbb::parallel_for(size_t{0}, opened.size(), [&](size_t i) {
    OpenPart& open = *opened[i];
    const DatasetPart& part = parts[open.index];
    try {
      // Opened again by path: a file swapped for a FIFO or a device since the dataset (or the
      // lake table's plan) opened it must not be waited on or read.
      auto file = remote::open_table_file(part.path);
      if (!file) {
        open.error = part_error(file.error(), part.path);
        return;
      }
      // Registered before the reader is opened, so the footer's bytes are counted as well.
      open.fetches.open(tally_, open.index, *file);
      auto reader = parquet::ParquetReader::open(*file);
      if (!reader) {
        open.error = part_error(reader.error(), part.path);
        return;
      }
      // The part may have changed since its footer was first read.
      if ((*reader)->schema()->fields.size() != part.schema->fields.size()) {
        open.error =
            part_error(Error::corruption("the file changed while it was read (its columns differ)"),
                       part.path);
        return;
      }
      const bool whole = part.stored_bytes <= kWholePartBytes;
      parquet::BatchReaderOptions read;
      read.batch_size = options_.batch_size;
      // Small parts already run side by side, one task each, so each decodes on one thread; a
      // streamed part gets the configured number.
      read.threads = whole ? 1 : options_.threads;
      open.fields = part_fields(part);
      read.columns = open.fields;
      read.row_groups = part_row_groups(**file, **reader, part, open.fields);
      if (read.row_groups) {
        // The rows of the groups ruled out will not be read: the tally's total follows.
        const auto& groups = (*reader)->metadata().row_groups;
        // For groups of 400, 400 and 200 rows with the second ruled out, `kept` is 600 and 400
        // rows of 1000 are reported as pruned. The minimum stops the unsigned subtraction from
        // wrapping if the file now states more rows than before.
        uint64_t kept = 0;
        for (const int g : *read.row_groups)
          kept +=
              static_cast<uint64_t>(std::max<int64_t>(0, groups[static_cast<size_t>(g)].num_rows));
        tally_->add_pruned(part.rows - std::min(kept, part.rows));
      }
      read.prefetch_bytes = options_.prefetch_bytes;
      auto stream = (*reader)->batch_reader(read);
      if (!stream) {
        open.error = part_error(stream.error(), part.path);
        return;
      }
      if (!whole) {
        // Both outlive this task, as the batches are decoded later by next_run.
        open.reader = std::move(*reader);
        open.stream = std::move(*stream);
        return;
      }
      while (true) {
        auto batch = (*stream)->next();
        if (!batch) {
          // Batches already in `ready` stay there and are delivered before this error.
          open.error = part_error(batch.error(), part.path);
          return;
        }
        if (!*batch) break;
        open.ready.push_back(**std::move(batch));
      }
      open.fetches.close();
    } catch (const std::bad_alloc&) {
      open.error = part_error(Error::io("out of memory"), part.path);
    } catch (const std::exception& e) {
      open.error = part_error(Error::io(e.what()), part.path);
    }
  });
  // Parts that failed go in too, since next_run reports their error when it reaches them.
  for (auto& open : opened) window_.push_back(std::move(open));
  return true;
}

// Turns a batch of the part's fields into one with the dataset's columns. The order matters:
// deleted rows go first, so the fillers are built for the remaining length, and the batch is
// brought to full field width before `adapt` sees it.
Res<RecordBatch> DatasetBatchReader::widen(OpenPart& open, RecordBatch batch) {
  const DatasetPart& part = dataset_.parts()[open.index];
  const size_t decoded = open.fields.empty() ? part.schema->fields.size() : open.fields.size();
  if (batch.num_rows < 0 || batch.columns.size() != decoded)
    return part_error(Error::corruption("a batch of the wrong shape"), part.path);
  if (part.deleted_rows) drop_deleted(open, batch);
  if (!open.fields.empty()) {
    // The fields not decoded, as NULLs: nothing reads them, every field keeps its place.
    std::vector<ArrayPtr> all(part.schema->fields.size(), make_null_array(batch.num_rows));
    // With four fields in the part and fields 1 and 3 decoded, the result is NULL, first column,
    // NULL, second column, so `field_of` can index it directly.
    for (size_t i = 0; i < open.fields.size(); ++i)
      all[static_cast<size_t>(open.fields[i])] = std::move(batch.columns[i]);
    batch.columns = std::move(all);
  }
  if (part.adapt) part.adapt(batch);
  const int64_t rows = batch.num_rows;
  // The length starts at -1, which no batch that passed the check above has, so the first batch
  // builds the arrays.
  if (open.filler_length != rows) {
    open.filler_length = rows;
    open.nulls = make_null_array(rows);
    open.fillers.clear();
    open.missing.clear();
    // Taking row 0 of a one-row cell `rows` times repeats its value. The list stays empty when
    // there are no cells to repeat.
    const std::vector<int64_t> first(
        part.partition_cells.empty() && part.missing_cells.empty() ? 0 : static_cast<size_t>(rows),
        0);
    const auto repeat = [&](const ArrayPtr& cell) {
      // An absent cell, or one that does not hold exactly one row, reads as NULL.
      return cell && cell->length == 1 ? columnar::take(*cell, first) : open.nulls;
    };
    for (const ArrayPtr& cell : part.missing_cells) open.missing.push_back(repeat(cell));
    if (!part.partition_cells.empty()) {
      for (const ArrayPtr& cell : part.partition_cells) open.fillers.push_back(repeat(cell));
    } else {
      // Plain datasets have partition values as text. A slot of -1 (the path lacks this key) and a
      // value that is absent both become NULL.
      for (const int32_t slot : part.partition_of) {
        const auto& value = slot < 0 ? std::nullopt : part.partitions[slot].value;
        open.fillers.push_back(value ? make_repeated_text(*value, rows) : open.nulls);
      }
    }
  }
  RecordBatch out;
  // The schema names each column's first type, while the arrays keep the type their part has:
  // widen itself converts nothing.
  out.schema = dataset_.schema();
  out.num_rows = rows;
  out.source = open.path;
  out.columns.reserve(dataset_.columns().size());
  // File and partition columns may interleave (a lake table's order); each kind keeps its order.
  size_t file = 0;
  size_t partition = 0;
  for (const DatasetColumn& column : dataset_.columns()) {
    if (column.partition) {
      out.columns.push_back(open.fillers[partition++]);
    } else {
      // Columns are moved out of the batch, so no two file columns of a part may name the same
      // field. A field that exists but was not decoded yields its NULL placeholder here.
      const int32_t field = part.field_of[file];
      if (field >= 0)
        out.columns.push_back(std::move(batch.columns[field]));
      else
        out.columns.push_back(open.missing.empty() ? open.nulls : open.missing[file]);
      ++file;
    }
  }
  return out;
}

// Removes the deleted rows that fall into this batch. It needs every batch of the file in order
// and the positions strictly ascending. For a batch of rows 100 to 199 and deletions at 105 and
// 250, it keeps 99 rows and leaves `next_deleted` at 250.
void DatasetBatchReader::drop_deleted(OpenPart& open, RecordBatch& batch) {
  const std::vector<uint64_t>& deleted = *dataset_.parts()[open.index].deleted_rows;
  const uint64_t begin = open.row_base;
  const uint64_t end = begin + static_cast<uint64_t>(batch.num_rows);
  // Advanced before any return, so the position also moves on for batches without deletions.
  open.row_base = end;
  size_t d = open.next_deleted;
  while (d < deleted.size() && deleted[d] < begin) ++d;
  // Nothing is deleted in this range, so the columns stay as they are and no copy is made.
  if (d == deleted.size() || deleted[d] >= end) {
    open.next_deleted = d;
    return;
  }
  open.kept.clear();
  for (uint64_t row = begin; row < end; ++row) {
    if (d < deleted.size() && deleted[d] == row) {
      ++d;
      continue;
    }
    // The kept indexes are relative to the batch, while the deleted positions are relative to the
    // file.
    open.kept.push_back(static_cast<int64_t>(row - begin));
  }
  open.next_deleted = d;
  for (ArrayPtr& column : batch.columns) column = columnar::take(*column, open.kept);
  batch.num_rows = static_cast<int64_t>(open.kept.size());
}

// An empty optional marks the end of the dataset.
Res<std::optional<RecordBatch>> DatasetBatchReader::next() {
  parquet::BatchRun run = next_run(1);
  if (!run.batches.empty()) return std::optional<RecordBatch>(std::move(run.batches[0]));
  if (run.error) return *std::move(run.error);
  return std::optional<RecordBatch>();
}

// Collects up to `count` batches, working on the front part of the window until it is used up. A
// shorter run without an error means the end of the dataset. After a failure, later calls return
// an empty run without repeating the error, so the caller must stop at the first one.
parquet::BatchRun DatasetBatchReader::next_run(size_t count) {
  parquet::BatchRun run;
  // Takes the error by value, because clearing the window destroys the OpenPart it may come from.
  auto fail = [&](Error error) {
    run.error = std::move(error);
    failed_ = true;
    window_.clear();
  };
  while (!failed_ && run.batches.size() < count) {
    // The next parts are opened only when the window is empty, so the memory of one window is
    // released before another is filled.
    if (window_.empty() && !open_window()) break;
    OpenPart& open = *window_.front();
    if (!open.ready.empty()) {
      auto wide = widen(open, std::move(open.ready.front()));
      open.ready.pop_front();
      if (!wide) {
        fail(wide.error());
        break;
      }
      // A batch that lost all its rows to deletions is dropped and the loop asks for more; an
      // empty batch of a part without deletions passes through.
      if (wide->num_rows > 0 || !dataset_.parts()[open.index].deleted_rows)
        run.batches.push_back(*std::move(wide));
      continue;
    }
    if (open.stream) {
      const size_t want = count - run.batches.size();
      parquet::BatchRun part_run = open.stream->next_run(want);
      // Fewer batches than wanted means the stream is finished. If it ends exactly at `want`, the
      // next round gets none and notices then.
      const bool ended = part_run.batches.size() < want || part_run.error;
      for (RecordBatch& batch : part_run.batches) {
        auto wide = widen(open, std::move(batch));
        if (!wide) {
          fail(wide.error());
          // Returns at once, since fail() has destroyed `open` and its stream, which the rest of
          // this loop would still use.
          return run;
        }
        if (wide->num_rows > 0 || !dataset_.parts()[open.index].deleted_rows)
          run.batches.push_back(*std::move(wide));
      }
      if (part_run.error) {
        fail(part_error(*part_run.error, dataset_.parts()[open.index].path));
        break;
      }
      if (ended) {
        // The stream and reader are released before the tally takes the file's final count. The
        // next round finds neither batches nor a stream and removes the part.
        open.stream.reset();
        open.reader.reset();
        open.fetches.close();
      }
      continue;
    }
    if (open.error) {
      fail(*std::move(open.error));
      break;
    }
    window_.pop_front();
  }
  return run;
}

}  // namespace platform::dataset
