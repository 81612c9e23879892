// Benchmark of the indexed CSV reader on generated files of 100 MB and 1 GB (optionally 5 GB),
// in two shapes: short numeric fields, and long quoted text with embedded delimiters and line
// breaks. Prints index throughput beside `wc -l` on the same file, fetch latency for 45-row
// windows at 1,000 random positions, time from construction to the first window, and peak RSS.
//
//   bench_csv_index [directory] [sizes in MB...]     (default: /tmp/gridpeek-bench 100 1000)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/csv/csv_parser.hpp"
#include "tabsift/app/app.hpp"
#include "tabsift/table/csv.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// CPU time of this thread: on a shared, loaded machine wall time mostly measures the queue.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The index thread's scan and an in-process `wc -l` (1 MiB preads + memchr), both in CPU time.
void measure_scan_cpu(const std::string& path, double mb) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::vector<char> buffer(size_t{1} << 20);
  double t0 = thread_cpu_seconds();
  uint64_t lines = 0;
  off_t offset = 0;
  ssize_t n;
  while ((n = ::pread(fd, buffer.data(), buffer.size(), offset)) > 0) {
    offset += n;
    const char* p = buffer.data();
    const char* end = p + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
      ++lines;
      ++p;
    }
  }
  ::close(fd);
  double wc = thread_cpu_seconds() - t0;
  auto parser = platform::csv::CsvParser::open(path, {','});
  if (!parser) return;
  t0 = thread_cpu_seconds();
  uint64_t records = 0;
  while (true) {
    auto chunk = parser->skip_records_reporting(4096);
    if (!chunk || chunk->empty()) break;
    records += chunk->size();
  }
  double scan = thread_cpu_seconds() - t0;
  std::printf("  CPU time: memchr line count %6.0f MB/s, index scan %6.0f MB/s (%.0f%%)\n",
              mb / wc, mb / scan, 100.0 * wc / scan);
}

uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Writes rows until the file reaches `bytes`; numeric rows of 10 short numbers, or quoted text
// of 2 to 400 characters per field with commas, quotes and line breaks inside.
void generate(const std::string& path, uint64_t bytes, bool quoted) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::exit(1);
  std::mt19937_64 random(42);
  std::string row;
  std::string buffer;
  buffer.reserve(size_t{1} << 20);
  uint64_t written = 0;
  buffer += quoted ? "id,title,body,notes\n" : "a,b,c,d,e,f,g,h,i,j\n";
  static const char* kWords[] = {"lorem", "ipsum", "dolor, sit", "amet", "\"quoted\"",
                                 "line\nbreak", "consectetur", "adipiscing", "elit;", "sed"};
  for (uint64_t id = 1; written + buffer.size() < bytes; ++id) {
    row.clear();
    if (quoted) {
      row += std::to_string(id);
      for (int f = 0; f < 3; ++f) {
        row += ",\"";
        size_t words = 1 + random() % 60;
        for (size_t w = 0; w < words; ++w) {
          std::string word = kWords[random() % 10];
          for (char c : word) {
            if (c == '"') row += '"';
            row += c;
          }
          row += ' ';
        }
        row += '"';
      }
    } else {
      for (int f = 0; f < 10; ++f) {
        if (f) row += ',';
        row += std::to_string(random() % 1000000);
      }
    }
    row += '\n';
    buffer += row;
    if (buffer.size() >= (size_t{1} << 20)) {
      std::fwrite(buffer.data(), 1, buffer.size(), out);
      written += buffer.size();
      buffer.clear();
    }
  }
  std::fwrite(buffer.data(), 1, buffer.size(), out);
  std::fclose(out);
}

double time_wc(const std::string& path) {
  std::string command = "wc -l '" + path + "' > /dev/null";
  double best = 1e9;
  for (int i = 0; i < 2; ++i) {  // the first run also warms the page cache
    auto t = Clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    best = std::min(best, seconds_since(t));
  }
  return best;
}

void measure(const std::string& path) {
  const double mb = static_cast<double>(file_size(path)) / 1e6;
  std::printf("%s (%.0f MB)\n", path.c_str(), mb);
  double wc = time_wc(path);
  std::printf("  wc -l                 %8.0f MB/s\n", mb / wc);
  measure_scan_cpu(path, mb);

  // Construction to first window, as the viewer does it.
  tabsift::AppOptions options;
  options.path = path;
  auto t0 = Clock::now();
  auto app = tabsift::App::create(options);
  double first_window = seconds_since(t0);
  if (!app) {
    std::printf("  error: %s\n", app.error().display().c_str());
    return;
  }
  std::printf("  construction to first window %7.2f ms\n", first_window * 1e3);
  const tabsift::IndexedCsvReader& reader = app->row_window.reader();
  while (!reader.exact_row_count()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  double index = seconds_since(t0);
  uint64_t rows = *reader.exact_row_count();
  std::printf("  index thread          %8.0f MB/s  (%.2f s, %llu rows, %zu positions, %.0f%% of wc)\n",
              mb / index, index, static_cast<unsigned long long>(rows),
              reader.positions_snapshot().size(), 100.0 * wc / index);

  // Fetches go through a second reader so that the App's stays untouched.
  auto settings = app->settings;
  auto fetcher = tabsift::IndexedCsvReader::open(settings);
  if (!fetcher) return;
  while (!(*fetcher)->exact_row_count()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::mt19937_64 random(1);
  std::vector<double> latencies;
  std::vector<uint64_t> indices(45);
  for (int i = 0; i < 1000; ++i) {
    uint64_t first = random() % rows;
    for (uint64_t k = 0; k < 45; ++k) indices[k] = first + k;
    auto t = Clock::now();
    auto got = (*fetcher)->fetch_rows(indices);
    latencies.push_back(seconds_since(t) * 1e3);
    if (!got) {
      std::printf("  fetch error: %s\n", got.error().message().c_str());
      return;
    }
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("  fetch 45 rows         median %.3f ms  p99 %.3f ms  max %.3f ms\n",
              latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100],
              latencies.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/gridpeek-bench";
  std::vector<uint64_t> sizes_mb;
  for (int i = 2; i < argc; ++i) sizes_mb.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes_mb.empty()) sizes_mb = {100, 1000};
  ::mkdir(dir.c_str(), 0755);
  for (uint64_t size : sizes_mb) {
    for (bool quoted : {false, true}) {
      std::string path = dir + "/" + (quoted ? "quoted_" : "numeric_") + std::to_string(size) +
                         "MB.csv";
      if (file_size(path) < size * 1'000'000 * 99 / 100) {
        // A child writes the file so that its buffers do not count in this process's RSS.
        pid_t child = ::fork();
        if (child == 0) {
          generate(path, size * 1'000'000, quoted);
          std::_Exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
      }
      measure(path);
    }
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
