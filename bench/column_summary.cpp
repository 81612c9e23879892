// Benchmark of the column summary against a full index pass on a generated CSV of 16,000,000
// rows (about 1.3 GB): the index thread's pass over the file (what opening it costs), the column
// scanner alone, then one column's summary for columns of low and high cardinality and of
// several types, cut at the index's positions into as many parts as the worker pool has threads
// (as the viewer runs it) and in one part. Each figure is the median of RUNS runs: wall time,
// the process's CPU time (all threads), both as ratios to an index pass run just before, and the
// peak resident memory; then each summary's distribution (percentiles, whether estimated, the
// histogram's heading and bins) and, on the numeric columns, the quantile sketch's observed rank
// error against the exact quantiles of a sorted copy. The file is generated once and kept for
// reruns.
//
//   bench_column_summary [directory] [rows] [runs] [column]
//   (default: /tmp/gridpeek-bench 16000000 3, every column; a column name summarises only it)
#include "tabsift/profile/column_summary.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/columnar/csv_columns/value_parse.hpp"
#include "tabsift/profile/column_scan.hpp"
#include "tabsift/profile/quantile_sketch.hpp"
#include "tabsift/table/csv.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
  double wall = 0;
  double cpu = 0;
};

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

template <typename F>
Times timed(F&& work) {
  const double cpu0 = process_cpu_seconds();
  const auto t0 = Clock::now();
  work();
  return {std::chrono::duration<double>(Clock::now() - t0).count(), process_cpu_seconds() - cpu0};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Medians of wall and CPU time over `runs` runs (each taken apart).
template <typename F>
Times median_of(int runs, F&& work) {
  std::vector<double> walls, cpus;
  for (int i = 0; i < runs; ++i) {
    const Times t = timed(work);
    walls.push_back(t.wall);
    cpus.push_back(t.cpu);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// id, category (1,000 values, skewed), amount (float), day (date), name (text from a word
// list), code (12 hex digits, nearly unique), flag (boolean), note (NULL, empty or a word),
// ref (a million values): about 82 bytes a row.
void generate(const std::string& path, uint64_t rows) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::exit(1);
  std::mt19937_64 random(42);
  static const char* kWords[] = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                                 "golf",  "hotel", "india",   "juliet", "kilo", "lima"};
  std::string buffer = "id,category,amount,day,name,code,flag,note,ref\n";
  char line[256];
  for (uint64_t id = 1; id <= rows; ++id) {
    const uint64_t r = random();
    const unsigned category = static_cast<unsigned>((r % 1000) * (r % 1000) / 1000);
    const int n = std::snprintf(
        line, sizeof line,
        "%llu,cat%u,%llu.%02llu,20%02llu-%02llu-%02llu,%s %s,%012llx,%s,%s,ref-%06llu\n",
        static_cast<unsigned long long>(id), category,
        static_cast<unsigned long long>((r >> 10) % 100000),
        static_cast<unsigned long long>((r >> 30) % 100),
        static_cast<unsigned long long>((r >> 37) % 25),
        static_cast<unsigned long long>((r >> 42) % 12 + 1),
        static_cast<unsigned long long>((r >> 46) % 28 + 1), kWords[(r >> 51) % 12],
        kWords[(r >> 55) % 12], static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull),
        (r >> 59) & 1 ? "true" : "false",
        (r >> 60) % 4 == 0   ? "NULL"
        : (r >> 60) % 4 == 1 ? ""
                             : kWords[(r >> 62)],
        static_cast<unsigned long long>((r >> 20) % 1000000));
    buffer.append(line, static_cast<size_t>(n));
    if (buffer.size() >= (size_t{1} << 20)) {
      std::fwrite(buffer.data(), 1, buffer.size(), out);
      buffer.clear();
    }
  }
  std::fwrite(buffer.data(), 1, buffer.size(), out);
  std::fclose(out);
}

// Opens the file and waits for the index thread's exact count; keeps the reader's positions.
void index_pass(const std::shared_ptr<const tabsift::ReaderSettings>& settings, uint64_t* rows,
                std::vector<tabsift::RowPosition>* positions) {
  auto reader = tabsift::IndexedCsvReader::open(settings);
  if (!reader) {
    std::fprintf(stderr, "open failed: %s\n", reader.error().message().c_str());
    std::exit(1);
  }
  while (!(*reader)->exact_row_count()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  *rows = *(*reader)->exact_row_count();
  *positions = (*reader)->positions_snapshot();
}

// The quantile sketch of one numeric column, filled in two parts and merged as the summary does,
// against the sorted values: the largest and mean distance, as a share of the count, between
// each percentile's target rank and the true ranks of the value the sketch gives for it.
void rank_error(const std::string& path, size_t column, const char* name,
                const std::vector<tabsift::RowPosition>& positions) {
  std::vector<double> values;
  tabsift::QuantileSketch parts[2];
  const uint64_t middle =
      positions.empty() ? 0 : positions[positions.size() / 2].byte_offset;
  for (int part = 0; part < 2; ++part) {
    tabsift::ScanRange range{part == 0 ? 0 : middle,
                             part == 0 ? std::optional<uint64_t>(middle) : std::nullopt, 0};
    auto scanner = tabsift::ColumnScanner::open(path, ',', range, column);
    if (!scanner) return;
    bool header = part == 0;
    while (true) {
      auto more = (*scanner)->next();
      if (!more || !*more) break;
      if (header) {
        header = false;
        continue;
      }
      if (auto v = platform::columnar::parse_float64((*scanner)->value().value_or(""))) {
        values.push_back(*v);
        parts[part].add(*v);
      }
    }
  }
  parts[0].merge(std::move(parts[1]));
  const tabsift::QuantileSketch& sketch = parts[0];
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  double worst = 0, sum = 0;
  int counted = 0;
  for (int i = 1; i < 100; ++i) {
    const double q = i / 100.0;
    const double v = sketch.quantile(q);
    const double low = static_cast<double>(std::lower_bound(values.begin(), values.end(), v) - values.begin());
    const double high = static_cast<double>(std::upper_bound(values.begin(), values.end(), v) - values.begin());
    const double target = q * n;
    const double error = (target < low ? low - target : target > high ? target - high : 0) / n;
    worst = std::max(worst, error);
    sum += error;
    ++counted;
  }
  std::printf("quantile sketch on %s: %llu values, %s, rank error over p1..p99: max %.4f%%, mean "
              "%.4f%% (bound %.3f%%)\n",
              name, static_cast<unsigned long long>(sketch.count()),
              sketch.exact() ? "exact" : "sketch", 100 * worst, 100 * sum / counted,
              100 * tabsift::QuantileSketch::kRankErrorBound);
  for (const auto& [q, label] : {std::pair{0.01, "p1"}, {0.25, "p25"}, {0.5, "p50"}, {0.99, "p99"}}) {
    const double truth = values[static_cast<size_t>(std::max(1.0, std::ceil(q * n)) - 1)];
    std::printf("  %s: sketch %.17g, exact %.17g\n", label, sketch.quantile(q), truth);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/gridpeek-bench";
  const uint64_t rows = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16000000;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  const std::string path = dir + "/summary_v2_" + std::to_string(rows) + ".csv";
  if (file_size(path) == 0) {
    std::printf("generating %s ...\n", path.c_str());
    std::fflush(stdout);
    generate(path, rows);
  }
  const double mb = static_cast<double>(file_size(path)) / 1e6;
  std::printf("file: %s, %.0f MB, %llu rows\n", path.c_str(), mb,
              static_cast<unsigned long long>(rows));
  auto settings =
      std::make_shared<const tabsift::ReaderSettings>(tabsift::ReaderSettings{path, ',', false});

  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const int threads = tbb::this_task_arena::max_concurrency();
  std::printf("runs: %d (medians), worker-pool threads: %d\n", runs, threads);

  uint64_t counted = 0;
  std::vector<tabsift::RowPosition> positions;
  index_pass(settings, &counted, &positions);  // warms the page cache
  const Times index = median_of(runs, [&] { index_pass(settings, &counted, &positions); });
  std::printf("index pass: %.2f s wall, %.2f s CPU, %llu rows, %.0f MB/s, peak RSS %.0f MB\n",
              index.wall, index.cpu, static_cast<unsigned long long>(counted), mb / index.wall,
              peak_rss_mb());

  // The column scanner alone on one column, one thread: the floor under a one-part summary.
  {
    const Times t = median_of(runs, [&] {
      auto scanner = tabsift::ColumnScanner::open(path, ',', tabsift::ScanRange{}, 1);
      if (!scanner) return;
      uint64_t bytes = 0;
      while (true) {
        auto more = (*scanner)->next();
        if (!more || !*more) break;
        bytes += (*scanner)->value().value_or("").size();
      }
      if (bytes == 0) std::printf("empty column\n");
    });
    std::printf("column scanner alone (category, 1 thread): %.2f s wall (%.2fx), %.2f s CPU (%.2fx)\n",
                t.wall, t.wall / index.wall, t.cpu, t.cpu / index.cpu);
  }
  const std::pair<uint64_t, const char*> columns[] = {
      {1, "category"}, {6, "flag"}, {8, "ref"}, {0, "id"}, {2, "amount"},
      {3, "day"},      {4, "name"}, {5, "code"}, {7, "note"}};
  const std::string only = argc > 4 ? argv[4] : "";
  for (const auto& [column, name] : columns) {
    if (!only.empty() && only != name) continue;
    for (const size_t parts : {size_t{0}, size_t{1}}) {
      tabsift::SummarySnapshot done;
      const tabsift::SummaryRequest request{
          settings, column, name, std::nullopt, std::nullopt, positions, parts};
      // Each run is an index pass and a summary back to back, and the ratio is taken per pair:
      // this machine's speed drifts by tens of percent over a minute, which medians of runs
      // taken apart would turn into ratios off by as much.
      std::vector<double> wall_ratios, cpu_ratios, walls, cpus;
      for (int i = 0; i < runs; ++i) {
        const Times base = timed([&] { index_pass(settings, &counted, &positions); });
        const Times t = timed([&] {
          tabsift::SummaryShared shared;
          tabsift::run_column_summary(shared, request);
          done = shared.snapshot();
        });
        wall_ratios.push_back(t.wall / base.wall);
        cpu_ratios.push_back(t.cpu / base.cpu);
        walls.push_back(t.wall);
        cpus.push_back(t.cpu);
      }
      if (!done.figures) {
        std::printf("summary of %s failed: %s\n", name, done.error.c_str());
        continue;
      }
      const tabsift::ColumnFigures& f = *done.figures;
      std::printf(
          "summary of %-8s (%-7s, %d thr): %.2f s wall (%.2fx index), %.2f s CPU (%.2fx), "
          "distinct %s%llu, top %s x %llu, peak RSS %.0f MB\n",
          name, f.type_name.c_str(), parts == 0 ? threads : 1, median(walls),
          median(wall_ratios), median(cpus), median(cpu_ratios),
          f.distinct_estimated ? "~" : "", static_cast<unsigned long long>(f.distinct),
          f.top.empty() ? "-" : f.top[0].value.c_str(),
          static_cast<unsigned long long>(f.top.empty() ? 0 : f.top[0].count), peak_rss_mb());
      if (parts == 0 && f.distribution) {
        std::string line = "  ";
        for (const tabsift::DistributionFigure& p : f.distribution->percentiles) {
          line += p.label + " " + (p.estimated ? "≈" : "") + p.text + "  ";
        }
        for (const tabsift::DistributionFigure& x : f.distribution->figures) line += x.label + " " + x.text;
        std::printf("%s\n", line.c_str());
      }
      const tabsift::Histogram* h = f.distribution && f.distribution->histogram
                                        ? &*f.distribution->histogram
                                        : f.length_histogram ? &*f.length_histogram : nullptr;
      if (parts == 0 && h) {
        std::printf("  %s: %zu bins%s, first %s, last %s\n", h->heading.c_str(), h->bins.size(),
                    h->estimated ? " (estimated counts)" : "", h->bins.front().range.label.c_str(),
                    h->bins.back().range.label.c_str());
      }
      std::fflush(stdout);
    }
  }
  for (const auto& [column, name] : {std::pair<size_t, const char*>{2, "amount"}, {0, "id"}}) {
    if (!only.empty() && only != name) continue;
    rank_error(path, column, name, positions);
  }
  return 0;
}
