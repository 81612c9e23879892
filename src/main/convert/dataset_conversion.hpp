// run_dataset_conversion: run_conversion for a dataset (several paths, a directory or a glob
// pattern read as one table). The same batch loop, progress bar, temporary or exported CSV and
// viewer; the rows come from a DatasetBatchReader over every part in path order, the progress
// bar counts the rows of all parts and --rows counts over the whole dataset.
//
//   if (platform::dataset::names_dataset(args.paths)) return run_dataset_conversion(args, pool);
//
// Thread-safety: called once, from the main thread.
#pragma once

#include "src/main/args.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/convert/reread.hpp"
#include "src/main/convert/worker_pool.hpp"

namespace gridpeek {

// `reread`: as run_conversion's.
ConvStatus run_dataset_conversion(const Args& args, WorkerPool& pool,
                                  const RereadSink& reread = {});

}  // namespace gridpeek
