// Fuzz target for the CSV parser: any bytes must parse without crashing, the record skipper
// must find the same record starts as the full reader, and seeking back to a reported position
// must read the same record again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/csv/csv_parser.hpp"

namespace {

using platform::csv::CsvDialect;
using platform::csv::CsvParser;
using platform::csv::CsvPosition;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Seen {
  CsvPosition at;
  bool ok;
  std::vector<std::string> fields;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static constexpr uint8_t kDelimiters[] = {',', ';', '\t', '"', '\n', '\r', 'a', 0};
  const CsvDialect dialect{kDelimiters[data[0] % sizeof(kDelimiters)]};
  const size_t buffer = data[1] % 2 == 0 ? 64 : 4096;  // small buffers cross refills often
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  auto reader = CsvParser::over_memory(bytes, dialect, buffer);
  std::vector<Seen> seen;
  while (seen.size() < 10000) {
    CsvPosition at = reader.position();
    auto got = reader.read_record();
    if (got.ok() && !*got) break;
    check(reader.position().byte_offset > at.byte_offset);
    seen.push_back({at, got.ok(), got.ok() ? reader.record().to_strings()
                                           : std::vector<std::string>{}});
  }
  if (seen.size() == 10000) return 0;
  check(reader.position().byte_offset == bytes.size());

  auto skipper = CsvParser::over_memory(bytes, dialect, buffer);
  auto starts = skipper.skip_records_reporting(seen.size() + 1);
  check(starts.ok() && starts->size() == seen.size());
  for (size_t i = 0; i < seen.size(); ++i) check((*starts)[i] == seen[i].at);
  check(skipper.position() == reader.position());

  for (size_t i = seen.size(); i-- > 0;) {
    if (i % 3 != 0) continue;
    reader.seek(seen[i].at);
    auto again = reader.read_record();
    check(again.ok() == seen[i].ok);
    if (again.ok()) check(*again && reader.record().to_strings() == seen[i].fields);
  }
  return 0;
}
