// The report of a single file that does not open as Parquet: the failure names the file, and
// when its first and last bytes make it obvious what the file is instead, its cause says so.
//
//   auto reader = ParquetReader::open(file);
//   if (!reader) return parquet_open_error(reader.error(), *file);
//
//   Failed to create parquet reader for 'data.csv'
//     file does not start with the Parquet magic 'PAR1' (a CSV or text file? open it with tabsift)
//
// The hints: a file with the leading magic "PAR1" but not the trailing one, or too short to
// hold a footer, was cut short ("(truncated?)"); a file whose first bytes are printable text
// with a comma or a tab is a table for the viewer itself. Only the failure path reads these
// bytes (a request more on object storage); a read that fails leaves the error without a hint.
//
// Thread-safety: reads `file` only.
#pragma once

#include <cstddef>

#include "platform/error.hpp"
#include "platform/io/file.hpp"
#include "src/main/error_chain.hpp"

namespace gridpeek {

// How much of a file's start is looked at to call it text: a CSV header line or two, enough to
// tell text from binary without reading a large file.
inline constexpr size_t kTextSniffBytes = 4096;

// `error` is what the reader or the footer reader returned for `file`.
ErrorChain parquet_open_error(const platform::Error& error, const platform::RandomAccessFile& file);

}  // namespace gridpeek
