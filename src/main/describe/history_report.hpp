// --history: a Delta Lake or Iceberg table's versions or snapshots, oldest first, each with when
// it was committed and its operation, the one read by default marked; with --json one document
// (`table`, `format`, `versions`: `version`, `parent`, `timestamp_ms`, `timestamp`,
// `operation`, `current`).
//
// Thread-safety: called from the main thread.
#pragma once

#include <string>

#include "platform/columnar/lake/history.hpp"
#include "src/main/args.hpp"
#include "src/main/error_chain.hpp"

namespace gridpeek {

// The text (or, with `json`, the document) of a table's history as read from `shown`.
std::string history_text(const platform::lake::TableHistory& history, const std::string& shown,
                         bool json);

// Prints the history of args.paths[0] on standard output. Errors: "Failed to read the history
// of 'PATH'" with the table's own error as cause (a path holding no lake table included).
ConvStatus print_history(const Args& args);

}  // namespace gridpeek
