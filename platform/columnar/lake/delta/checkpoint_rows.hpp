// A Parquet checkpoint (or sidecar) of a Delta log as the JSON actions it stores, one per row
// and top-level action column, so checkpoints and commits replay through the same code.
//
//   auto actions = read_checkpoint_actions("/t/_delta_log/00000000000000000010.checkpoint.parquet");
//
// Thread-safety: a pure function of the file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/columnar/array.hpp"
#include "platform/error.hpp"

namespace platform::lake::delta {

// Each non-NULL action cell as {"<column>": {...}}; only the columns replay needs are decoded.
Res<std::vector<nlohmann::json>> read_checkpoint_actions(const std::string& path);

// One array value as JSON: structs and maps as objects, lists as arrays, integers and floats
// as numbers, text as strings; other types as their value_text.
nlohmann::json value_json(const columnar::Array& array, int64_t row, int depth = 0);

}  // namespace platform::lake::delta
