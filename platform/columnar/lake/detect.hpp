// Which lake table format a path holds: a folder with `_delta_log/` is a Delta table; a folder
// with `metadata/*.metadata.json`, or a `*.metadata.json` file, is an Iceberg table.
//
// On s3:// the folders are found by listing (one or two requests); an http(s):// URL is an
// Iceberg table only when it names a *.metadata.json file.
//
// Thread-safety: a pure function of the file system (or the bucket).
#pragma once

#include <string>

#include "platform/columnar/lake/lake_table.hpp"

namespace platform::lake {

LakeFormat detect_lake_format(const std::string& path);

// The display name of a format: "Delta Lake", "Iceberg".
const char* lake_format_name(LakeFormat format);

}  // namespace platform::lake
