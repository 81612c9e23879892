// Fuzz target: the Avro object container decoder on arbitrary bytes taken as a file (header,
// schema JSON, codecs, blocks, values). Every input must give records or an error value; the
// records found must hold as many values as their record schema has fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/columnar/lake/avro/avro_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = platform::avro::read_avro_file(std::span(data, size));
  if (!file) return 0;
  for (const auto& r : file->records) {
    if (r.type == platform::avro::AvroType::Record &&
        r.items.size() != file->schema.node(r.node).fields.size())
      std::abort();
  }
  return 0;
}
