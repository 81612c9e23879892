// Opening a dataset: footers read in parallel, then the schemas united in path order.
#include "platform/columnar/dataset/dataset.hpp"

#include <tbb/parallel_for.h>

#include <array>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <unordered_map>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/io/file.hpp"
#include "platform/remote/locator.hpp"

namespace platform::dataset {

namespace {

// Builds a Dataset in one of two ways: from input paths, or from columns and parts resolved by the
// caller. Opening from paths runs in stages: find the candidates, leave out those the filter
// refuses, scan the rest in parallel into one slot per candidate, collect the parts in candidate
// order, then let unite() derive the columns and each part's index maps. The totals are summed
// while parts are collected, and unite() relies on the parts being in place. The first error in
// candidate order ends the opening, and no partial dataset is returned.
constexpr std::array<uint8_t, 4> kMagic = {'P', 'A', 'R', '1'};

// There are three outcomes: a part, an error, or neither for a found file that is skipped. The
// handlers in Dataset::open reset `part` before they set `error`, so the two are not set together.
struct Scanned {
  std::optional<DatasetPart> part;  // absent: skipped (not Parquet) or failed
  std::optional<Error> error;
};

Scanned scan(const PartCandidate& candidate) {
  Scanned out;
  auto file = remote::open_location(candidate.path);
  if (!file) {
    out.error = file.error();
    return out;
  }
  // The magic is tested before the footer is parsed, so that a stray file in a folder is skipped
  // instead of failing the whole opening as a broken Parquet file.
  auto magic = has_parquet_magic(**file);
  if (!magic) {
    out.error = magic.error();
    return out;
  }
  if (!*magic) {
    // A required candidate may not be skipped silently; for the others both members stay empty,
    // which callers read as "not a part".
    if (candidate.required)
      out.error = Error::corruption("not a Parquet file (it does not start with \"PAR1\")");
    return out;
  }
  auto reader = parquet::ParquetReader::open(*file);
  if (!reader) {
    out.error = reader.error();
    return out;
  }
  DatasetPart part;
  part.path = candidate.path;
  part.partitions = candidate.partitions;
  part.schema = (*reader)->schema();
  part.rows = (*reader)->total_rows();
  part.file_bytes = (*file)->size();
  // The sizes come from the file, so a negative one counts as zero rather than lowering the sum.
  for (const auto& group : (*reader)->metadata().row_groups)
    part.stored_bytes += static_cast<double>(std::max<int64_t>(0, group.total_byte_size));
  out.part = std::move(part);
  return out;
}

}  // namespace

// Reads four bytes at the start or, when the start is not cached, at the end, since a Parquet file
// carries the same magic at both ends. For a 1000-byte file without a cached head that is bytes
// 996 to 999.
Res<bool> has_parquet_magic(const RandomAccessFile& file) {
  // Besides answering for tiny and empty files, this keeps the unsigned `size - 4` below from
  // wrapping around.
  if (file.size() < kMagic.size()) return false;
  std::array<uint8_t, 4> head{};
  // A remote file holds its tail after opening: its trailing magic answers without a request.
  const uint64_t at = file.is_cached(0, head.size()) ? 0 : file.size() - head.size();
  if (auto s = file.read_at(at, head); !s) return s.error();
  return head == kMagic;
}

namespace {

// Leaves out the candidates `keep` refuses (but one of an input whose every candidate it
// refuses), counting them. The ones left out are kept in `left_out`, in order.
void prune_candidates(std::vector<PartCandidate>& candidates, size_t inputs,
                      const PartitionFilter& keep, PartitionPruning& pruning,
                      std::vector<PartCandidate>& left_out) {
  // One flag per candidate, decided in full before anything is moved, because the rescue of an
  // input's first candidate needs the count over all its candidates.
  std::vector<uint8_t> kept(candidates.size(), 0);
  // SIZE_MAX marks an input without candidates. Each candidate's `input` indexes these vectors, so
  // it must be below `inputs`.
  std::vector<size_t> kept_per_input(inputs, 0), first_of_input(inputs, SIZE_MAX);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const size_t input = candidates[i].input;
    if (first_of_input[input] == SIZE_MAX) first_of_input[input] = i;
    kept[i] = keep(candidates[i].partitions) ? 1 : 0;
    kept_per_input[input] += kept[i];
  }
  // With three candidates of one input all refused, the first is kept after all and two are
  // counted as skipped. An input without candidates is left alone, as there is nothing to keep.
  for (size_t input = 0; input < inputs; ++input)
    if (kept_per_input[input] == 0 && first_of_input[input] != SIZE_MAX)
      kept[first_of_input[input]] = 1;
  std::vector<PartCandidate> out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (kept[i]) {
      out.push_back(std::move(candidates[i]));
      continue;
    }
    ++pruning.files_skipped;
    // The error_code overload does not throw: a file whose size cannot be read still counts as
    // skipped but adds no bytes.
    std::error_code ec;
    if (!remote::is_url(candidates[i].path))
      if (const auto size = std::filesystem::file_size(candidates[i].path, ec); !ec)
        pruning.bytes_skipped += size;
    // Moved rather than dropped, since Dataset::open may have to scan these later to find an
    // input's columns.
    left_out.push_back(std::move(candidates[i]));
  }
  candidates = std::move(out);
}

}  // namespace

Result<std::unique_ptr<Dataset>, DatasetOpenError> Dataset::open(
    const std::vector<std::string>& inputs, const PartitionFilter& keep) {
  auto candidates = find_candidates(inputs);
  if (!candidates)
    return DatasetOpenError{DatasetStage::Find, candidates.error().path, candidates.error().error};
  PartitionPruning pruning;
  std::vector<PartCandidate> left_out;
  // An empty filter leaves out nothing, so `left_out` and the counts stay empty.
  if (keep) prune_candidates(*candidates, inputs.size(), keep, pruning, left_out);
  std::vector<Scanned> scanned(candidates->size());
  // Each task writes its own slot of `scanned`, so no lock is needed and the result does not
  // depend on the order in which tasks finish. An exception leaving a task would cancel the others
  // and surface from parallel_for without its path, hence the handlers that turn it into that
  // candidate's error.
  tbb::parallel_for(size_t{0}, candidates->size(), [&](size_t i) {
    try {
      scanned[i] = scan((*candidates)[i]);
    } catch (const std::bad_alloc&) {
      scanned[i].part.reset();
      scanned[i].error = Error::io("out of memory");
    } catch (const std::exception& e) {
      scanned[i].part.reset();
      scanned[i].error = Error::io(e.what());
    }
  });

  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<Dataset> dataset(new Dataset());
  dataset->pruning_ = pruning;
  std::vector<size_t> found_per_input(inputs.size(), 0);
  for (size_t i = 0; i < scanned.size(); ++i) {
    const PartCandidate& candidate = (*candidates)[i];
    if (scanned[i].error)
      return DatasetOpenError{DatasetStage::Open, candidate.path, *std::move(scanned[i].error)};
    if (!scanned[i].part) continue;
    // Counts real Parquet parts per input, not candidates: an input that matched nothing but other
    // files must go on to the second pass below.
    ++found_per_input[candidate.input];
    dataset->total_rows_ += scanned[i].part->rows;
    dataset->stored_bytes_ += scanned[i].part->stored_bytes;
    dataset->parts_.push_back(*std::move(scanned[i].part));
  }
  // A second, sequential pass for inputs still without a part. Its inner loop ends at the first
  // Parquet file found, as that raises the input's count. Parts found here are appended after
  // those of the parallel scan, so they also come later in the column order.
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The one candidate kept of an input whose others were all left out was not Parquet: the
    // first of those that is gives the input its columns.
    for (auto it = left_out.begin(); found_per_input[i] == 0 && it != left_out.end(); ++it) {
      if (it->input != i) continue;
      Scanned more;
      try {
        more = scan(*it);
      } catch (const std::exception& e) {
        more.error = Error::io(e.what());
      }
      if (more.error) return DatasetOpenError{DatasetStage::Open, it->path, *std::move(more.error)};
      if (!more.part) continue;
      ++found_per_input[i];
      // It holds no matching row, but it is read after all: no longer counted as left out.
      --dataset->pruning_.files_skipped;
      // Undoes what prune_candidates added for a local file. The minimum keeps the unsigned count
      // from wrapping when the size was not readable then or has grown since.
      if (!remote::is_url(it->path))
        dataset->pruning_.bytes_skipped -=
            std::min(dataset->pruning_.bytes_skipped, more.part->file_bytes);
      dataset->total_rows_ += more.part->rows;
      dataset->stored_bytes_ += more.part->stored_bytes;
      dataset->parts_.push_back(*std::move(more.part));
    }
    if (found_per_input[i] == 0)
      return DatasetOpenError{DatasetStage::Find, inputs[i],
                              Error::not_found("no Parquet files found there")};
  }
  // Runs last, because it indexes every part collected above.
  if (auto s = dataset->unite(); !s) return s.error();
  return dataset;
}

// Builds the schema from each column's first type and sums the totals. The index values inside
// `field_of` and `partition_of` are taken as given, so the caller must keep them in range.
Result<std::unique_ptr<Dataset>, DatasetOpenError> Dataset::assemble(
    std::vector<DatasetColumn> columns, std::vector<DatasetPart> parts) {
  std::unique_ptr<Dataset> dataset(new Dataset());
  size_t partitions = 0;
  auto schema = std::make_shared<columnar::Schema>();
  for (const DatasetColumn& column : columns) {
    // Checked first because the schema takes `types[0]`.
    if (column.types.empty())
      return DatasetOpenError{DatasetStage::Combine, column.name,
                              Error::invalid_argument("a column without a type")};
    partitions += column.partition ? 1 : 0;
    schema->fields.push_back(columnar::Field{column.name, column.types[0], true});
  }
  for (const DatasetPart& part : parts) {
    // With five columns of which two are partitions, each part needs three `field_of` and two
    // `partition_of` entries. The two cell vectors may be empty, or must have the matching size.
    if (part.field_of.size() != columns.size() - partitions ||
        part.partition_of.size() != partitions ||
        (!part.partition_cells.empty() && part.partition_cells.size() != partitions) ||
        (!part.missing_cells.empty() && part.missing_cells.size() != columns.size() - partitions))
      return DatasetOpenError{DatasetStage::Combine, part.path,
                              Error::invalid_argument("its columns do not match the table's")};
    dataset->total_rows_ += part.rows;
    dataset->stored_bytes_ += part.stored_bytes;
  }
  dataset->file_columns_ = columns.size() - partitions;
  dataset->columns_ = std::move(columns);
  dataset->parts_ = std::move(parts);
  dataset->schema_ = std::move(schema);
  return dataset;
}

// Works on a fresh dataset whose parts are set and whose columns are empty. The first pass
// collects columns and types, the second adds partition keys, and the last fills each part's index
// maps, which needs the final column counts.
Result<void, DatasetOpenError> Dataset::unite() {
  std::unordered_map<std::string, size_t> by_name;
  for (size_t p = 0; p < parts_.size(); ++p) {
    DatasetPart& part = parts_[p];
    const auto& fields = part.schema->fields;
    for (size_t k = 0; k < fields.size(); ++k) {
      // The index is the position the column will take if the name is new; for a known name
      // try_emplace changes nothing and returns the existing position.
      const auto [it, added] = by_name.try_emplace(fields[k].name, columns_.size());
      if (added) columns_.push_back(DatasetColumn{fields[k].name, {}, {}, false});
      DatasetColumn& column = columns_[it->second];
      bool known = false;
      // Types are compared by value, not by pointer. If part 0 stores a column as int64 and parts
      // 1 and 2 as double, `types` becomes {int64, double} and `first_part` {0, 1}.
      for (const auto& type : column.types) known = known || *type == *fields[k].type;
      if (!known) {
        column.types.push_back(fields[k].type);
        column.first_part.push_back(p);
      }
    }
  }
  // Fixed before partition columns are added: from here on, indexes below it are file columns and
  // the rest are partition columns.
  file_columns_ = columns_.size();
  std::unordered_map<std::string, size_t> partition_by_key;
  const columnar::TypePtr text = columnar::make_type(columnar::TypeId::Utf8);
  for (const DatasetPart& part : parts_) {
    for (const PartitionValue& value : part.partitions) {
      // All file columns are known by now, so a clash is found even when the column first appears
      // in a later part than the folder. A file column has at least one type, so `first_part[0]`
      // exists.
      if (const auto clash = by_name.find(value.key); clash != by_name.end()) {
        const DatasetColumn& column = columns_[clash->second];
        return DatasetOpenError{
            DatasetStage::Combine, part.path,
            Error::invalid_argument("its partition folder '" + value.key +
                                    "=...' names the same column as '" + column.name +
                                    "' in the part '" + parts_[column.first_part[0]].path + "'")};
      }
      if (partition_by_key.try_emplace(value.key, columns_.size()).second)
        columns_.push_back(DatasetColumn{value.key, {text}, {}, true});
    }
  }

  auto schema = std::make_shared<columnar::Schema>();
  for (const DatasetColumn& column : columns_)
    schema->fields.push_back(columnar::Field{column.name, column.types[0], true});
  schema_ = std::move(schema);

  for (DatasetPart& part : parts_) {
    // -1 stands for "this part lacks it" until a field or partition value claims the slot.
    part.field_of.assign(file_columns_, -1);
    part.partition_of.assign(columns_.size() - file_columns_, -1);
    const auto& fields = part.schema->fields;
    for (size_t k = 0; k < fields.size(); ++k) {
      // The first pass folds equal names into one column, so a name repeated within one part shows
      // up here as a slot already taken.
      int32_t& slot = part.field_of[by_name.at(fields[k].name)];
      if (slot >= 0)
        return DatasetOpenError{
            DatasetStage::Combine, part.path,
            Error::invalid_argument("the column '" + fields[k].name + "' appears twice")};
      slot = static_cast<int32_t>(k);
    }
    for (size_t j = 0; j < part.partitions.size(); ++j) {
      const size_t column = partition_by_key.at(part.partitions[j].key);
      // `partition_of` counts partition columns alone, so the file columns before them are
      // subtracted: column 5 with three file columns is slot 2.
      part.partition_of[column - file_columns_] = static_cast<int32_t>(j);
    }
  }
  return {};
}

}  // namespace platform::dataset
