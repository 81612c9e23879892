// The converter's footer-only outputs: `--schema` and `--info` (with `--json`) printed on
// standard output, and the viewer's information page for the file being shown.
//
//   if (args.schema || args.info) return print_file_report(args);   // no conversion
//
// Thread-safety: called from the main thread.
#pragma once

#include <string>

#include "platform/columnar/parquet/metadata.hpp"
#include "src/main/args.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/describe/file_info.hpp"
#include "tabsift/pages/info_page.hpp"

namespace gridpeek {

// The report text (or JSON document) the options ask for. Errors as read_file_info.
ConvResult<std::string> file_report(const Args& args);

// file_report() written to standard output.
ConvStatus print_file_report(const Args& args);

// The information page: the schema tree, then the file's facts and its column table, each line
// tagged with the CSV column (top-level field) it describes.
tabsift::InfoPageContent info_page_content(const FileInfo& info);

// The page for a file already open for conversion; a footer that cannot be described gives a
// page saying so (the conversion itself has succeeded).
// `remote`: a remote file's address and costs so far.
tabsift::InfoPageContent info_page_content(
    const std::string& path, uint64_t size, const platform::parquet::FileMetaData& md,
    std::optional<platform::RemoteFileStats> remote = std::nullopt);

}  // namespace gridpeek
