// Args: gridpeek's command line, parsed with CLI11.
//
//   gridpeek [OPTIONS] PATH...       one Parquet file, or several paths, directories or glob
//                                    patterns read as one table (platform/columnar/dataset)
//   -r, --rows ROWS            rows to convert (-1: all)
//   -b, --buffer-size N        KiB of output buffer in front of the CSV file (0: unbuffered)
//   -t, --threads N            workers of the pool (0: the pool's default)
//   --export FILE              write the CSV to FILE ("-": standard output), no viewer
//   --schema / --info [--json] print the schema tree / the file's metadata, read from the footer
//   --as-of VERSION|TIMESTAMP  a lake table's earlier snapshot (Delta version, or a time)
//   --as-files                 read a lake table's folder as plain Parquet files
//   --where EXPR               only the rows for which EXPR is true (platform/columnar/query)
//   --columns LIST             only these columns, in this order
//
// A value that begins with "-" must be attached with "=" (--rows=-1).
// Thread-safety: parse_command_line may run on any thread; default_threads is computed once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace gridpeek {

inline constexpr const char* kProgramName = "gridpeek";
inline constexpr const char* kVersion = "0.3.0";

struct Args {
  std::string file;                 // the first path: the one file of a single-file run
  std::vector<std::string> paths;   // every path as given
  int64_t rows = -1;
  uint64_t buffer_size = 64;
  uint64_t threads = 0;  // set from default_threads() when not given
  std::optional<std::string> export_path;
  bool schema = false;  // --schema: print the schema tree and stop
  bool info = false;    // --info: print the file's metadata and stop
  bool json = false;    // --json: those reports as one JSON document
  bool history = false;  // --history: a lake table's versions or snapshots
  bool as_files = false;              // --as-files: a lake table's folder as plain files
  std::optional<std::string> as_of;   // --as-of: a version or a time, as given
  std::optional<std::string> where;    // --where: a condition, its syntax already checked
  std::optional<std::string> columns;  // --columns: a list of names, its syntax already checked
};

// Parsing ended without Args: what to print on each stream and the exit status
// (0 for --help and --version, 2 for a usage error).
struct CommandLineExit {
  int status = 0;
  std::string out;
  std::string err;
};

// A usage error as the command line reports it on standard error: "Error: MESSAGE" and a line
// pointing to --help (exit status 2).
std::string usage_error_text(const std::string& message);

// `arguments[0]` is the program name. Never prints and never ends the process.
platform::Result<Args, CommandLineExit> parse_command_line(const std::vector<std::string>& arguments);

// The number of logical processors the system reports (at least 1), worked out on first use.
uint64_t default_threads();

}  // namespace gridpeek
