// WorkerPool on oneTBB.
#include "src/main/convert/worker_pool.hpp"

#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <exception>
#include <string>

namespace gridpeek {

ConvResult<std::unique_ptr<WorkerPool>> WorkerPool::create(uint64_t threads) {
  const std::string message = "Failed to initialize thread pool";
  if (threads > kMaxThreads)
    return ErrorChain("cannot start " + std::to_string(threads) +
                      " worker threads: the limit is " + std::to_string(kMaxThreads))
        .context(message);
  std::unique_ptr<WorkerPool> pool(new WorkerPool());
  try {
    const int n = threads == 0 ? tbb::info::default_concurrency() : static_cast<int>(threads);
    // Without this the library keeps to one thread per processor whatever the arena asks.
    pool->control_ = std::make_unique<tbb::global_control>(
        tbb::global_control::max_allowed_parallelism, static_cast<size_t>(n) + 1);
    // No slot is kept for the calling thread: `n` threads in all run the work, the caller
    // among them when it finds a slot free.
    pool->arena_ = std::make_unique<tbb::task_arena>(n, 0);
    pool->arena_->initialize();
    pool->concurrency_ = static_cast<size_t>(std::max(1, pool->arena_->max_concurrency()));
  } catch (const std::exception& e) {
    return ErrorChain(e.what()).context(message);
  }
  return pool;
}

WorkerPool::~WorkerPool() = default;

void WorkerPool::run(size_t count, const std::function<void(size_t)>& task) {
  arena_->execute([&] {
    tbb::parallel_for(size_t{0}, count, [&](size_t i) { task(i); }, tbb::simple_partitioner());
  });
}

void WorkerPool::execute(const std::function<void()>& work) { arena_->execute(work); }

}  // namespace gridpeek
