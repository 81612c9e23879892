// The --json form of the --schema and --info reports: one JSON document whose field names are
// stable (listed in the README). Texts from the file are written as JSON strings of valid
// UTF-8 (an invalid byte becomes U+FFFD); absent facts are null.
//
//   std::string doc = file_info_json(info, /*schema=*/true, /*details=*/false);
//
// Thread-safety: pure functions.
#pragma once

#include <functional>
#include <string>

#include "src/main/describe/file_info.hpp"
#include "src/main/describe/json_writer.hpp"

namespace gridpeek {

// {"file", "size", then "schema" when `schema`, then the --info facts when `details`}, with
// two-space indentation and a final line feed.
// `more` (optional) writes further members at the end (the read plan).
std::string file_info_json(const FileInfo& info, bool schema, bool details,
                           const std::function<void(JsonWriter&)>& more = {});

}  // namespace gridpeek
