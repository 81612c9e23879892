// Fuzz target: the whole Parquet reader on arbitrary bytes taken as a file: footer, Thrift
// metadata, schema, pages, levels, values and nested assembly, the page index, and reading
// chosen rows (by row ranges and by a predicate). Every input must give batches (whose arrays,
// children included, match their types) or an error value.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/parquet/reader.hpp"

namespace {

// The array and its children, to the depth the reader allows, laid out as their types say.
bool deep_layout_ok(const platform::columnar::Array& a, int depth) {
  if (depth > 70 || !a.layout_ok()) return false;
  for (const auto& c : a.children)
    if (!c || !c->type || !deep_layout_ok(*c, depth + 1)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("parquet-fuzz", 0);
  if (fd < 0) return 0;
  if (::ftruncate(fd, 0) != 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  auto file = platform::RandomAccessFile::open("/proc/self/fd/" + std::to_string(fd));
  if (!file) return 0;
  auto reader = platform::parquet::ParquetReader::open(*file);
  if (!reader) return 0;
  const auto& md = (*reader)->metadata();
  std::vector<int> groups, columns;
  for (size_t g = 0; g < md.row_groups.size() && g < 8; ++g) groups.push_back(static_cast<int>(g));
  if (!md.row_groups.empty())
    for (size_t c = 0; c < md.row_groups[0].columns.size() && c < 8; ++c)
      columns.push_back(static_cast<int>(c));
  auto indexes = std::make_shared<const platform::parquet::PageIndexes>(
      (*reader)->read_page_indexes(groups, columns, true));
  for (int pass : {0, 1, 2}) {
    const int threads = pass == 1 ? 2 : 1;
    platform::parquet::BatchReaderOptions options;
    options.threads = threads;
    options.batch_size = pass == 0 ? 1024 : 7;
    if (pass == 2) {
      // Rows 1..3 and 9..19 of each group (within its stated rows), and every other row kept.
      for (const auto& group : md.row_groups) {
        platform::parquet::RowRanges ranges;
        for (auto [begin, end] : {std::pair<int64_t, int64_t>{1, 4}, {9, 20}})
          if (begin < group.num_rows) ranges.push_back({begin, std::min(end, group.num_rows)});
        options.row_ranges.push_back(ranges);
      }
      options.page_indexes = indexes;
      options.predicate = platform::parquet::RowPredicate{
          {0}, [](const platform::columnar::RecordBatch& b)
                   -> platform::Res<std::vector<int64_t>> {
            std::vector<int64_t> kept;
            for (int64_t r = 0; r < b.num_rows; r += 2) kept.push_back(r);
            return kept;
          }};
    }
    auto batches = (*reader)->batch_reader(options);
    if (!batches) continue;
    // A hostile file may claim many rows; a bounded number of batches covers its pages.
    for (int i = 0; i < 64; ++i) {
      auto batch = (*batches)->next();
      if (!batch || !*batch) break;
      for (const auto& column : (*batch)->columns) {
        if (!column || column->length != (*batch)->num_rows || !deep_layout_ok(*column, 0))
          __builtin_trap();
      }
    }
  }
  return 0;
}
