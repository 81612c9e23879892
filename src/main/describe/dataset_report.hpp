// The converter's reports on a dataset (several Parquet files read as one table): `--schema`,
// `--info` (with `--json`) and the viewer's information page. Where a column's type differs
// between parts, each type is shown with the first part that has it.
//
//   if (names_dataset(args.paths)) return print_dataset_report(args);
//
// Thread-safety: called from the main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/columnar/dataset/dataset.hpp"
#include "src/main/args.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/describe/file_info_text.hpp"
#include "tabsift/pages/info_page.hpp"

namespace gridpeek {

// Opens the dataset of `inputs`. Errors: "Failed to open parquet file 'PART'" with the part's
// own error as cause; "Failed to read dataset" with "'PATH': what went wrong" as cause when no
// part could be found or the parts' columns do not go together.
ConvResult<std::unique_ptr<platform::dataset::Dataset>> open_dataset(
    const std::vector<std::string>& inputs);

// "dataset", then one line per column: "  name: Int32 | Utf8", partition columns marked.
std::vector<ReportLine> dataset_schema_lines(const platform::dataset::Dataset& dataset);
// The dataset's facts, its columns with the part that brings each type, and its parts.
std::vector<ReportLine> dataset_info_lines(const platform::dataset::Dataset& dataset,
                                           const std::vector<std::string>& inputs);
std::string dataset_json(const platform::dataset::Dataset& dataset,
                         const std::vector<std::string>& inputs, bool schema, bool info);

// The report args asks for, printed on standard output.
ConvStatus print_dataset_report(const Args& args);

tabsift::InfoPageContent dataset_info_page(const platform::dataset::Dataset& dataset,
                                           const std::vector<std::string>& inputs);

}  // namespace gridpeek
