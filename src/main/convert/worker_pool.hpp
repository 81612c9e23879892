// WorkerPool: the process-wide pool of worker threads on which batches are converted, a oneTBB
// task arena with a fixed number of workers.
//
//   auto pool = WorkerPool::create(args.threads);   // 0: one worker per logical processor
//   pool->run(chunks, [&](size_t i) { convert(i); });   // blocks until every chunk ran
//   pool->execute([&] { tbb::parallel_pipeline(...); });  // oneTBB algorithms inside the pool
//
// Idle workers sleep in the library (after a short spin) rather than poll: work is handed over
// in units large enough that waking one costs nothing measurable.
//
// Thread-safety: run() and execute() may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "src/main/error_chain.hpp"

namespace gridpeek {

class WorkerPool {
 public:
  // More workers than this is taken for a mistake rather than started.
  static constexpr uint64_t kMaxThreads = 4096;

  // "Failed to initialize thread pool" with the reason as its cause.
  static ConvResult<std::unique_ptr<WorkerPool>> create(uint64_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many tasks can run at the same time.
  size_t concurrency() const { return concurrency_; }

  // Calls task(0) ... task(count - 1) in the pool and returns when all have finished.
  void run(size_t count, const std::function<void(size_t)>& task);
  // Runs `work` in the pool's arena and returns when it has finished; oneTBB algorithms called
  // from `work` run on the pool's workers. The calling thread takes part when a slot is free.
  // Exceptions thrown by `work` (or its tasks) come out of this call.
  void execute(const std::function<void()>& work);

 private:
  WorkerPool() = default;
  std::unique_ptr<tbb::task_arena> arena_;
  std::unique_ptr<tbb::global_control> control_;
  size_t concurrency_ = 1;
};

}  // namespace gridpeek
