// parquet_dump: prints a Parquet file's schema and values, one row per line, for checking the
// reader by hand against other tools. Developer aid only; not installed.
//
//   parquet_dump FILE.parquet [--schema] [--threads N]
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/columnar/parquet/reader.hpp"

namespace {

using platform::columnar::Array;
using platform::columnar::TypeId;

std::string decimal_text(const Array& a, int64_t i, int width, int scale) {
  // Two's complement little-endian to decimal digits by repeated division (any width).
  uint8_t b[32];
  std::memcpy(b, a.values.data() + i * width, static_cast<size_t>(width));
  const bool neg = b[width - 1] & 0x80;
  if (neg) {
    int carry = 1;
    for (int k = 0; k < width; ++k) {
      const int v = static_cast<uint8_t>(~b[k]) + carry;
      b[k] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
  }
  std::string digits;
  bool zero = false;
  while (!zero) {
    int rem = 0;
    zero = true;
    for (int k = width - 1; k >= 0; --k) {
      const int cur = rem * 256 + b[k];
      b[k] = static_cast<uint8_t>(cur / 10);
      rem = cur % 10;
      if (b[k]) zero = false;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rem));
  }
  while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
  if (scale > 0) digits.insert(digits.end() - scale, '.');
  return (neg ? "-" : "") + digits;
}

std::string cell(const Array& a, int64_t i) {
  if (a.is_null(i)) return "NULL";
  const auto& t = *a.type;
  char buf[64];
  auto num = [&](auto v) { return std::string(buf, std::to_chars(buf, buf + 64, v).ptr); };
  switch (t.id) {
    case TypeId::Boolean:
      return a.values[static_cast<size_t>(i)] ? "true" : "false";
    case TypeId::Int8:
      return num(a.value<int8_t>(i));
    case TypeId::Int16:
      return num(a.value<int16_t>(i));
    case TypeId::Int32:
    case TypeId::Date32:
    case TypeId::Time32:
      return num(a.value<int32_t>(i));
    case TypeId::UInt8:
      return num(a.value<uint8_t>(i));
    case TypeId::UInt16:
      return num(a.value<uint16_t>(i));
    case TypeId::UInt32:
      return num(a.value<uint32_t>(i));
    case TypeId::UInt64:
      return num(a.value<uint64_t>(i));
    case TypeId::Float32:
      return num(a.value<float>(i));
    case TypeId::Float64:
      return num(a.value<double>(i));
    case TypeId::Float16:
      return "f16:" + num(a.value<uint16_t>(i));
    case TypeId::Timestamp:
      if (t.int96) {
        uint64_t nanos;
        std::memcpy(&nanos, a.values.data() + i * 12, 8);
        int32_t day;
        std::memcpy(&day, a.values.data() + i * 12 + 8, 4);
        return "jd" + num(day) + "+" + num(nanos) + "ns";
      }
      return num(a.value<int64_t>(i));
    case TypeId::Int64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Duration:
      return num(a.value<int64_t>(i));
    case TypeId::Decimal128:
      return decimal_text(a, i, 16, t.scale);
    case TypeId::Decimal256:
      return decimal_text(a, i, 32, t.scale);
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      return std::string(a.bytes(i));
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::FixedSizeBinary:
    case TypeId::Interval: {
      const auto s = t.id == TypeId::Binary || t.id == TypeId::LargeBinary
                         ? a.bytes(i)
                         : a.fixed_bytes(i, platform::columnar::fixed_width(t));
      std::string out;
      for (unsigned char c : s) {
        if (c >= 32 && c < 127 && c != '\\')
          out += static_cast<char>(c);
        else {
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        }
      }
      return out;
    }
    default:
      return "?";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: parquet_dump FILE.parquet [--schema] [--threads N]\n");
    return 2;
  }
  bool schema_only = false;
  int threads = 1;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--schema") == 0) schema_only = true;
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
  }
  auto file = platform::RandomAccessFile::open(argv[1]);
  if (!file) {
    std::fprintf(stderr, "Error: %s\n", file.error().message().c_str());
    return 1;
  }
  auto reader = platform::parquet::ParquetReader::open(*file);
  if (!reader) {
    std::fprintf(stderr, "Error: %s\n", reader.error().message().c_str());
    return 1;
  }
  auto schema = (*reader)->schema();
  std::printf("# rows %" PRIu64 "\n", (*reader)->total_rows());
  for (const auto& f : schema->fields)
    std::printf("# %s: %s%s\n", f.name.c_str(), f.type->to_string().c_str(),
                f.nullable ? "" : " not null");
  if (schema_only) return 0;
  platform::parquet::BatchReaderOptions opts;
  opts.threads = threads;
  auto batches = (*reader)->batch_reader(opts);
  if (!batches) {
    std::fprintf(stderr, "Error: %s\n", batches.error().message().c_str());
    return 1;
  }
  while (true) {
    auto b = (*batches)->next();
    if (!b) {
      std::fprintf(stderr, "Error: %s\n", b.error().message().c_str());
      return 1;
    }
    if (!*b) break;
    const auto& batch = **b;
    for (int64_t r = 0; r < batch.num_rows; ++r) {
      std::string line;
      for (size_t c = 0; c < batch.columns.size(); ++c) {
        if (c) line += ',';
        line += cell(*batch.columns[c], r);
      }
      std::printf("%s\n", line.c_str());
    }
  }
  return 0;
}
