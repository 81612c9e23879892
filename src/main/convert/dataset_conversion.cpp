// Dataset to CSV, then the viewer: run_conversion's steps over a DatasetBatchReader.
#include "src/main/convert/dataset_conversion.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/presentable.hpp"
#include "src/main/convert/conversion.hpp"
#include "src/main/convert/output_file.hpp"
#include "src/main/describe/dataset_report.hpp"

namespace gridpeek {

namespace {

using platform::dataset::Dataset;

std::string display_name(const std::vector<std::string>& paths) {
  const std::string first = platform::remote::presentable_url(paths[0]);
  if (paths.size() == 1) return first;
  return first + " and " + std::to_string(paths.size() - 1) + " more";
}

// An export target that is one of the parts would be overwritten while it is read: the same
// refusal as for a single input file.
ConvResult<std::unique_ptr<ExportFile>> create_export(const std::string& path,
                                                      const Dataset& dataset) {
  struct stat target {};
  if (stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
    for (const auto& part : dataset.parts()) {
      struct stat st {};
      if (stat(part.path.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
          st.st_ino == target.st_ino)
        return ExportFile::create(path, part.path);  // names it as the input file
    }
  }
  // No part is FILE (and a table with no live file has no part at all): nothing to refuse.
  return ExportFile::create(path, "");
}

// Batches per unit from the dataset's average row size and its parts' average batch length
// (a small part gives one short batch).
size_t dataset_batches_per_unit(const Dataset& dataset, int64_t batch_size) {
  const uint64_t rows = dataset.total_rows();
  if (rows == 0) return 1;
  uint64_t batches = 0;
  const auto per_batch = static_cast<uint64_t>(batch_size);
  for (const auto& part : dataset.parts()) batches += (part.rows + per_batch - 1) / per_batch;
  const double batch_rows =
      static_cast<double>(rows) / static_cast<double>(std::max<uint64_t>(1, batches));
  return batches_per_unit(dataset.stored_bytes() / static_cast<double>(rows),
                          std::max<int64_t>(1, static_cast<int64_t>(batch_rows)));
}

// What a table on remote storage has cost so far: the bytes its parts fetched, of its files'
// size, as the reader's tally counts them part by part (closed parts included).
SourceCostProbe remote_cost(const Dataset& dataset,
                            std::shared_ptr<const platform::dataset::DatasetReadTally> tally) {
  uint64_t file_bytes = 0;
  bool remote = false;
  for (const auto& part : dataset.parts()) {
    remote = remote || platform::remote::is_url(part.path);
    file_bytes += part.file_bytes;
  }
  if (!remote) return nullptr;
  return [tally = std::move(tally), file_bytes](uint64_t) {
    return SourceCost{tally->bytes_fetched(), file_bytes};
  };
}

}  // namespace

ConvStatus run_dataset_conversion(const Args& args, WorkerPool& pool, const RereadSink& reread) {
  ConvResult<OpenedTable> opened = ErrorChain("not opened");
  try {
    pool.execute([&] { opened = open_table(args); });  // footers read on the pool
  } catch (const std::bad_alloc&) {
    return ErrorChain("out of memory").context("Failed to read dataset");
  }
  if (!opened) return opened.error();
  const Dataset& dataset = *opened->dataset;
  const platform::lake::LakePlan* lake = opened->lake ? &*opened->lake : nullptr;
  const uint64_t limit =
      args.rows < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(args.rows);

  ConversionInput input;
  auto filter = make_row_filter(args, *dataset.schema(), input.column_names);
  if (!filter) return filter.error();
  platform::dataset::DatasetReadOptions options;
  options.threads = static_cast<int>(pool.concurrency());
  options.prefetch_bytes = followed_prefetch_bytes(args);
  // With a condition, how many rows hold the first --rows matches is not known.
  options.row_limit = args.where ? std::numeric_limits<uint64_t>::max() : limit;
  if (*filter) {  // only the columns shown and tested are read, only the row groups that may match
    options.columns = (*filter)->needed_columns();
    if ((*filter)->condition()) options.condition = *(*filter)->condition();
  }
  auto batches = std::make_unique<platform::dataset::DatasetBatchReader>(dataset, options);
  const auto tally = batches->tally();
  input.batches = std::move(batches);
  input.plan.fields = dataset.schema()->fields.size();
  input.plan.limit = limit;
  input.plan.batch_size = options.batch_size;
  input.plan.batches_per_unit = dataset_batches_per_unit(dataset, options.batch_size);
  input.total_rows = args.where ? dataset.total_rows() : std::min(dataset.total_rows(), limit);
  if (args.where) {
    // The row groups a condition rules out are known part by part, as the parts open.
    input.rows_total = [tally, all = dataset.total_rows()] {
      return all - std::min(all, tally->rows_pruned());
    };
  }
  input.plan.filter = *filter;
  input.schema = *filter ? (*filter)->schema() : dataset.schema();
  input.table_schema = dataset.schema();
  input.display_name = display_name(args.paths);
  input.create_export = [&](const std::string& target) { return create_export(target, dataset); };
  input.info_page = [&] { return dataset_info_page(dataset, args.paths, lake); };
  input.source_cost = remote_cost(dataset, tally);
  return convert_and_show(args, pool, std::move(input), reread);
}

}  // namespace gridpeek
