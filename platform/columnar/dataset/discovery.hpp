// Finding the parts of a dataset: the files named on a command line, the files below a
// directory, the files a glob pattern matches; and the `key=value` partition folders on the way.
//
//   auto found = find_candidates({"sales/", "extra/part-9.parquet"});
//   for (const PartCandidate& c : *found) ...    // in input order, each input in path order
//
// Below a directory (or a pattern's fixed leading folders), names starting with '.' or '_' are
// skipped (checksums, commit markers, `_delta_log/`), files are listed in byte-wise order of
// their path relative to that folder, and folders nest at most kMaxFolderDepth deep. Whether a
// candidate holds Parquet is decided later, by its magic bytes (dataset.hpp).
//
// Thread-safety: pure functions of the file system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/result.hpp"

namespace platform::dataset {

// Deeper folders are taken for a link cycle or a hostile tree rather than walked.
inline constexpr size_t kMaxFolderDepth = 64;
// More candidate files than this in one dataset is refused rather than listed.
inline constexpr size_t kMaxCandidates = 4'000'000;
// A folder named `key=<this>` holds the rows whose key is NULL.
inline constexpr std::string_view kDefaultPartition = "__HIVE_DEFAULT_PARTITION__";

// An error, with the path it concerns (a part, a folder or a pattern; may be empty).
struct DatasetError {
  std::string path;
  Error error;
};

template <typename T>
using DatasetResult = Result<T, DatasetError>;

struct PartitionValue {
  std::string key;                   // URL-decoded
  std::optional<std::string> value;  // URL-decoded; absent for kDefaultPartition
};

struct PartCandidate {
  std::string path;  // as it is opened: the input folder joined with the relative path
  size_t input = 0;  // index of the input that found it
  // Named by the user, or named "*.parquet": not holding Parquet is an error, not a skip.
  bool required = false;
  std::vector<PartitionValue> partitions;  // outermost folder first
};

// Lists the candidates of every input, in input order. A path that names a directory is walked
// recursively; one that exists otherwise, or has no pattern syntax, is one required candidate
// (opening it reports a missing file); the rest are glob patterns (glob.hpp). A pattern that
// matches nothing is an error naming it, as is a folder that cannot be listed.
DatasetResult<std::vector<PartCandidate>> find_candidates(const std::vector<std::string>& inputs);

// The `key=value` folders of a path's directory part. A segment without '=' or with an empty
// key is an ordinary folder. A key given twice is an error naming the path. A part found below
// a folder takes them from its whole path as opened, the folder the user named included.
Res<std::vector<PartitionValue>> parse_partitions(std::string_view path);

// %XX escapes decoded (either case of hex digit); a '%' not followed by two hex digits is kept.
std::string url_decode(std::string_view text);

// Whether `inputs` asks for a dataset rather than one file: several paths, a directory, or a
// pattern that names no existing file.
bool names_dataset(const std::vector<std::string>& inputs);

}  // namespace platform::dataset
