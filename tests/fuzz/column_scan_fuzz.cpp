// Fuzz target for the column summary's scanner: on any bytes, the kept column read a batch at a
// time (through the CPU's wide masks or the portable code, in small or large reads) must be the
// column the viewer's parser reads, record by record, and so must the one-record-at-a-time path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/csv/csv_parser.hpp"
#include "tabsift/profile/column_scan.hpp"

namespace {

using platform::csv::CsvDialect;
using platform::csv::CsvParser;
using tabsift::ColumnScanner;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

using Column = std::vector<std::optional<std::string>>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static constexpr uint8_t kDelimiters[] = {',', ';', '\t', '"', 'a', 0};
  const uint8_t delimiter = kDelimiters[data[0] % sizeof(kDelimiters)];
  const size_t column = data[1] % 6;
  const size_t chunk = data[1] & 0x80 ? 4096 : 64 + data[2] % 64;
  const size_t batch = 1 + data[2] % 7;
  ColumnScanner::allow_wide_masks((data[0] & 0x80) == 0);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 3), size - 3);

  Column expected;
  auto parser = CsvParser::over_memory(bytes, CsvDialect{delimiter});
  for (;;) {
    auto got = parser.read_record();
    if (!got.ok()) return 0;  // a record the parser refuses (too many fields) is not compared
    if (!*got) break;
    const std::vector<std::string> fields = parser.record().to_strings();
    expected.push_back(column < fields.size() ? std::optional<std::string>(fields[column])
                                              : std::nullopt);
    if (expected.size() > 20000) return 0;
  }

  static const std::string path = "/tmp/column_scan_fuzz_" + std::to_string(::getpid()) + ".csv";
  FILE* out = std::fopen(path.c_str(), "wb");
  check(out != nullptr);
  check(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size());
  std::fclose(out);

  for (const bool batched : {true, false}) {
    auto scanner = ColumnScanner::open(path, delimiter, tabsift::ScanRange{}, column, chunk);
    check(scanner.ok());
    Column got;
    std::vector<std::optional<std::string_view>> values;
    for (;;) {
      if (batched) {
        auto more = (*scanner)->next_values(values, batch);
        check(more.ok());
        if (!*more) break;
        check(!values.empty() && values.size() <= batch);
        for (const auto& v : values) got.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
      } else {
        auto more = (*scanner)->next();
        check(more.ok());
        if (!*more) break;
        const auto v = (*scanner)->value();
        got.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
      }
      check((*scanner)->record_number() == got.size());
    }
    check(got == expected);
  }
  std::remove(path.c_str());
  return 0;
}
