// Test helpers for the batch reader: read a whole file into per-column text cells.
#pragma once

#include <string>
#include <vector>

#include "platform/columnar/parquet/reader.hpp"

namespace parquet_test {

struct ReadResult {
  bool ok = false;
  std::string error;
  platform::columnar::SchemaPtr schema;
  std::vector<std::vector<std::string>> rows;  // cell text, "NULL" for nulls
  std::vector<int64_t> batch_sizes;
};

// Reads every batch of `path`; cells rendered by platform::columnar::value_text.
ReadResult read_all(const std::string& path, int64_t batch_size = 1024, int threads = 1,
                    std::vector<int> columns = {});

std::string corpus(const std::string& name);  // path of a file in the shared corpus

}  // namespace parquet_test
