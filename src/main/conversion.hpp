// run_conversion: the converter's whole job after start-up. It reads the Parquet file batch by
// batch, converts every row to CSV text on the WorkerPool, writes the CSV to a temporary file
// (or to the --export target) behind a progress bar, then shows the temporary file in the viewer
// and deletes it.
//
// The next batch is read while the current one is converted, and the previous one written while
// the next is converted; the CSV comes out in file order all the same.
//
// Thread-safety: called once, from the main thread.
#pragma once

#include "src/main/args.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/worker_pool.hpp"

namespace gridpeek {

// Largest output buffer really allocated; a larger --buffer-size writes the same bytes.
inline constexpr uint64_t kMaxBufferBytes = uint64_t{256} << 20;

ConvStatus run_conversion(const Args& args, WorkerPool& pool);

}  // namespace gridpeek
