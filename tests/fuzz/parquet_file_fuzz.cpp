// Fuzz target: the whole Parquet reader on arbitrary bytes taken as a file: footer, Thrift
// metadata, schema, pages, levels, values and nested assembly. Every input must give batches
// (whose arrays, children included, match their types) or an error value.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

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
  for (int threads : {1, 2}) {
    platform::parquet::BatchReaderOptions options;
    options.threads = threads;
    options.batch_size = threads == 1 ? 1024 : 7;
    auto batches = (*reader)->batch_reader(options);
    if (!batches) continue;
    // A hostile file may claim many rows; a bounded number of batches covers its pages.
    for (int i = 0; i < 64; ++i) {
      auto batch = (*batches)->next();
      if (!batch || !*batch) break;
      for (const auto& column : (*batch)->columns) {
        if (!deep_layout_ok(*column, 0)) __builtin_trap();
      }
    }
  }
  return 0;
}
