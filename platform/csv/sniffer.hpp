// Dialect sniffer: names the delimiter of a CSV file from a sample of its first records.
//
// Each candidate delimiter (, ; tab | :) parses the sample; the winner is the candidate whose
// records most often share one field count above 1 (ties: more fields, then the order above).
// Reading stops after `sample_records` records or kMaxSampleBytes bytes.
//
// Thread-safety: pure apart from reading the file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.hpp"

namespace platform::csv {

struct SniffedDialect {
  uint8_t delimiter = ',';
};

inline constexpr size_t kMaxSampleBytes = size_t{16} << 20;

// Errors: the file cannot be read, the sample is empty, or no candidate splits it consistently.
Res<SniffedDialect> sniff_dialect(const std::string& path, size_t sample_records = 200);

}  // namespace platform::csv
