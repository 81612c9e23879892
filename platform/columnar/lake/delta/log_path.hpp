// Paths in a Delta log (an add's or a remove's path, a sidecar, a deletion vector stored by
// path) as the locations they name. The log keeps them as URIs: relative ones are %-encoded and
// taken below a folder of the table, absolute ones carry a scheme (file:, s3:, and Spark's s3a:
// and s3n: for the same objects, gs:) or are plain absolute paths.
//
//   log_location("/t", "/t", "a%20b/part-0.parquet");     // "/t/a b/part-0.parquet"
//   log_location("s3://b/t", "s3://b/t", "s3a://b/t/x");  // "s3://b/t/x"
//   checked_log_location("/t", "/t", "../x.parquet");    // NotSupported: outside the table
//
// log_location only spells the location (the canonical form that keys a file across spellings:
// an add of file:/x and a remove of /x name one file); checked_log_location also asks
// remote::check_table_path whether the table may open it.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::lake::delta {

// The location `uri` names, relative ones below `base` (the table's folder, or a folder in it):
// a local path made lexically normal in a local table, a URL in a table on object storage (an
// s3a:// or s3n:// one as s3://). Not checked: it may lie anywhere.
std::string log_location(std::string_view table_root, std::string_view base, std::string_view uri);

// log_location's answer when the table at `table_root` may open it; else the error of
// remote::check_table_path, which names the path and says why.
Res<std::string> checked_log_location(std::string_view table_root, std::string_view base,
                                      std::string_view uri);

}  // namespace platform::lake::delta
