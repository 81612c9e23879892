// Decode throughput of the Parquet reader: reads every batch of a whole file with 1 and 2
// threads and prints rows/s and MB/s of uncompressed column data (the footer's
// total_uncompressed_size of all column chunks). Best of N runs.
//
//   bench_parquet_decode [FILE.parquet] [RUNS]     (default bench/data/bench_5m.parquet, 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/reader.hpp"

namespace {

// Times complete decodes of one Parquet file. main opens the reader once, sums the column sizes
// from the footer, then calls decode_all on that same reader for each thread count and run. Each
// call makes its own batch reader, drains it and fills a Run. The Run with the least wall time is
// printed whole, so its CPU time and row count come from that same pass.
struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // of the whole process: shows contention on a shared machine
  int64_t rows = 0;
};

bool decode_all(platform::parquet::ParquetReader& reader, int threads, Run& run) {
  platform::parquet::BatchReaderOptions opts;
  opts.threads = threads;
  const auto start = std::chrono::steady_clock::now();
  // std::clock adds up the processor time of all threads, so two busy threads can bring it to
  // about twice the wall time.
  const std::clock_t cpu_start = std::clock();
  auto batches = reader.batch_reader(opts);
  if (!batches) {
    std::fprintf(stderr, "Error: %s\n", batches.error().message().c_str());
    return false;
  }
  run.rows = 0;
  while (true) {
    auto b = (*batches)->next();
    if (!b) {
      std::fprintf(stderr, "Error: %s\n", b.error().message().c_str());
      return false;
    }
    // An empty value inside a successful result marks the end of the data; errors have already
    // returned above.
    if (!*b) break;
    run.rows += (*b)->num_rows;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "bench/data/bench_5m.parquet";
  // atoi gives 0 for text that is not a number, and max raises that to 1, so at least one run
  // fills best before the rates divide by its seconds.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  auto file = platform::RandomAccessFile::open(path);
  if (!file) {
    std::fprintf(stderr, "Error: %s: %s\n", path.c_str(), file.error().message().c_str());
    return 1;
  }
  auto reader = platform::parquet::ParquetReader::open(*file);
  if (!reader) {
    std::fprintf(stderr, "Error: %s\n", reader.error().message().c_str());
    return 1;
  }
  int64_t uncompressed = 0;
  for (const auto& rg : (*reader)->metadata().row_groups)
    for (const auto& c : rg.columns)
      if (c.meta_data) uncompressed += c.meta_data->total_uncompressed_size;
  std::printf("%s: %llu rows, %zu columns, %.1f MB uncompressed\n", path.c_str(),
              static_cast<unsigned long long>((*reader)->total_rows()),
              (*reader)->schema()->fields.size(), uncompressed / 1e6);
  for (int threads : {1, 2}) {
    Run best;
    for (int i = 0; i < runs; ++i) {
      Run r;
      if (!decode_all(**reader, threads, r)) return 1;
      // The i == 0 test is needed because best starts at 0 seconds, which no measured time could
      // beat.
      if (i == 0 || r.seconds < best.seconds) best = r;
    }
    std::printf("threads %d: %.3f s wall (%.3f s CPU), %.2f M rows/s, %.1f MB/s\n", threads,
                best.seconds, best.cpu_seconds, best.rows / best.seconds / 1e6,
                uncompressed / best.seconds / 1e6);
  }
  return 0;
}
