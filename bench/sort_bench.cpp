// Benchmark of the column sorter: time from creating a ColumnSorter to its Finished status on a
// large CSV file, the process's peak resident memory, and that peak against the memory goal
// (1.5 times the typed column plus the two u64 row lists). Prints figures; asserts nothing.
//
//   bench_sort_bench generate FILE [ROWS]   writes the 10-column benchmark CSV (default 10M rows)
//   bench_sort_bench sort FILE COLUMN       one sort, one line of figures (run one per process,
//                                           so that each peak is its own)
//   bench_sort_bench phases FILE COLUMN     the steps of the sort thread timed one by one
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/columnar/csv_columns/column_reader.hpp"
#include "platform/columnar/csv_columns/concatenate.hpp"
#include "platform/columnar/csv_columns/schema_inference.hpp"
#include "platform/columnar/csv_columns/sort_indices.hpp"
#include "tabsift/table/sort.hpp"

namespace {

namespace columnar = platform::columnar;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident set of this process so far, in MiB (VmHWM).
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

const char* kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                        "hotel", "india", "juliett", "kilo", "lima", "mike", "november",
                        "oscar", "papa", "quebec", "romeo", "sierra", "tango"};

// Columns: id, int, float, timestamp (microseconds), text, date, bool, category, small int,
// small float. About 105 bytes a row.
int generate(const std::string& path, uint64_t rows) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::perror(path.c_str());
    return 1;
  }
  std::mt19937_64 rng(20240101);
  std::string buf;
  buf.reserve(1 << 22);
  buf += "id,int_value,float_value,ts_value,text_value,date_value,bool_value,category,small_int,"
         "small_float\n";
  char line[256];
  for (uint64_t i = 0; i < rows; ++i) {
    const uint64_t r = rng();
    const int64_t ts = 1600000000LL + static_cast<int64_t>(r % 100000000ULL);
    const time_t secs = ts;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[17];
    const int text_len = 5 + static_cast<int>(rng() % 11);
    uint64_t t = rng();
    for (int k = 0; k < text_len; ++k) {
      text[k] = static_cast<char>('a' + t % 26);
      t /= 26;
      if (t == 0) t = rng();
    }
    text[text_len] = 0;
    const int n = std::snprintf(
        line, sizeof line,
        "%llu,%lld,%llu.%06llu,%04d-%02d-%02d %02d:%02d:%02d.%06llu,%s,%04d-%02d-%02d,%s,%s,%llu,"
        "0.%03llu\n",
        static_cast<unsigned long long>(i), static_cast<long long>(rng() % 2000000000ULL) - 1000000000LL,
        static_cast<unsigned long long>(rng() % 100000), static_cast<unsigned long long>(rng() % 1000000),
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
        static_cast<unsigned long long>(rng() % 1000000), text, tm.tm_year + 1900,
        static_cast<int>(rng() % 12) + 1, static_cast<int>(rng() % 28) + 1,
        (r >> 40) & 1 ? "true" : "false", kWords[(r >> 20) % 20],
        static_cast<unsigned long long>(rng() % 1000), static_cast<unsigned long long>(rng() % 1000));
    buf.append(line, static_cast<size_t>(n));
    if (buf.size() > (1 << 22) - 256) {
      std::fwrite(buf.data(), 1, buf.size(), out);
      buf.clear();
    }
  }
  std::fwrite(buf.data(), 1, buf.size(), out);
  std::fclose(out);
  return 0;
}

// Bytes of the typed column as the sorter holds it.
uint64_t column_bytes(const columnar::Array& a) {
  return a.values.size() + a.validity.size() + a.offsets.size() * sizeof(int64_t) + a.data.size();
}

int sort_one(const std::string& path, uint64_t column) {
  const double base_rss = peak_rss_mib();
  auto settings = std::make_shared<const tabsift::ReaderSettings>(tabsift::ReaderSettings{path, ',', false});
  const auto start = Clock::now();
  auto sorter = tabsift::ColumnSorter::start(settings, column, "column");
  while (sorter->status().kind == tabsift::SortPhase::Kind::Running)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double elapsed = seconds_since(start);
  const double peak = peak_rss_mib();
  const auto status = sorter->status();
  if (status.kind == tabsift::SortPhase::Kind::Error) {
    std::fprintf(stderr, "sort failed: %s\n", status.error.c_str());
    return 1;
  }
  const uint64_t rows = sorter->shared()->sorted_window(0, ~uint64_t{0}, false)->size();
  sorter.reset();
  // The goal's yardstick: read the column again (after the peak was taken) to learn its size.
  auto schema = columnar::infer_csv_schema(path, ',');
  auto pieces = columnar::read_column(path, *schema, {',', true, column, 1024}, nullptr);
  auto typed = columnar::concatenate(schema->fields[column].type, std::move(**pieces));
  const double column_mib = static_cast<double>(column_bytes(**typed)) / (1 << 20);
  const double lists_mib = static_cast<double>(rows) * 16 / (1 << 20);
  const double goal = 1.5 * (column_mib + lists_mib);
  std::printf("column=%llu type=%s rows=%llu seconds=%.3f peak_rss_mib=%.0f (start %.0f) "
              "column_mib=%.0f lists_mib=%.0f goal_mib=%.0f peak/goal=%.2f\n",
              static_cast<unsigned long long>(column), schema->fields[column].type->to_string().c_str(),
              static_cast<unsigned long long>(rows), elapsed, peak, base_rss, column_mib, lists_mib,
              goal, peak / goal);
  return 0;
}

int phases(const std::string& path, uint64_t column) {
  auto t = Clock::now();
  auto schema = columnar::infer_csv_schema(path, ',');
  if (!schema) return std::fprintf(stderr, "%s\n", schema.error().message().c_str()), 1;
  std::printf("infer     %.3f s\n", seconds_since(t));
  t = Clock::now();
  auto pieces = columnar::read_column(path, *schema, {',', true, column, 1024}, [] { return false; });
  if (!pieces) return std::fprintf(stderr, "%s\n", pieces.error().message().c_str()), 1;
  std::printf("read      %.3f s (%zu batches)\n", seconds_since(t), (*pieces)->size());
  t = Clock::now();
  auto typed = columnar::concatenate(schema->fields[column].type, std::move(**pieces));
  std::printf("concat    %.3f s\n", seconds_since(t));
  t = Clock::now();
  auto order = columnar::sort_to_indices(**typed);
  std::printf("sort      %.3f s\n", seconds_since(t));
  t = Clock::now();
  std::vector<uint64_t> sorted(order->begin(), order->end());
  std::vector<uint64_t> ranks(sorted.size());
  for (uint64_t p = 0; p < sorted.size(); ++p) ranks[sorted[p]] = p;
  std::printf("inverse   %.3f s\n", seconds_since(t));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc >= 3)
    return generate(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10000000);
  if (mode == "sort" && argc == 4) return sort_one(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (mode == "phases" && argc == 4) return phases(argv[2], std::strtoull(argv[3], nullptr, 10));
  std::fprintf(stderr, "usage: %s generate FILE [ROWS] | sort FILE COLUMN | phases FILE COLUMN\n",
               argv[0]);
  return 2;
}
