// The converter's reports on a dataset (several Parquet files read as one table): `--schema`,
// `--info` (with `--json`) and the viewer's information page. Where a column's type differs
// between parts, each type is shown with the first part that has it.
//
//   if (names_dataset(args.paths)) return print_dataset_report(args);
//
// Thread-safety: called from the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/columnar/dataset/dataset.hpp"
#include "platform/columnar/lake/lake_table.hpp"
#include "src/main/args.hpp"
#include "src/main/error_chain.hpp"
#include "src/main/describe/file_info_text.hpp"
#include "src/main/describe/json_writer.hpp"
#include "tabsift/pages/info_page.hpp"

namespace gridpeek {

// Opens the dataset of `inputs`. Errors: "Failed to open parquet file 'PART'" with the part's
// own error as cause; "Failed to read dataset" with "'PATH': what went wrong" as cause when no
// part could be found or the parts' columns do not go together.
ConvResult<std::unique_ptr<platform::dataset::Dataset>> open_dataset(
    const std::vector<std::string>& inputs, const platform::dataset::PartitionFilter& keep = {});

// A dataset, or a lake table resolved to one with what the reports tell about the table.
struct OpenedTable {
  std::unique_ptr<platform::dataset::Dataset> dataset;
  std::optional<platform::lake::LakePlan> lake;  // its files dropped: the dataset holds them
  // With --where: the files its condition showed to hold no matching row, never opened (the
  // dataset holds only the others).
  uint64_t files_skipped = 0;
  uint64_t bytes_skipped = 0;
  uint64_t manifests_skipped = 0;  // an Iceberg table's data manifests not read at all
};

// Opens args.paths. With --where, files that cannot hold a matching row are left out before
// they are opened (file_pruning.hpp). One path holding a lake table opens as its current snapshot (or --as-of's);
// a table using what we do not read is an error naming it and pointing to --as-files. With
// --as-files, or for any other paths, the dataset of the paths (a warning on standard error
// when that reads a lake table's folder).
ConvResult<OpenedTable> open_table(const Args& args);

// "dataset", then one line per column: "  name: Int32 | Utf8", partition columns marked.
std::vector<ReportLine> dataset_schema_lines(const platform::dataset::Dataset& dataset,
                                             const platform::lake::LakePlan* lake = nullptr);
// The dataset's facts, its columns with the part that brings each type, and its parts.
std::vector<ReportLine> dataset_info_lines(const platform::dataset::Dataset& dataset,
                                           const std::vector<std::string>& inputs,
                                           const platform::lake::LakePlan* lake = nullptr);
// `more` (optional) writes further members at the end (the read plan); `chosen` (optional)
// lists the columns shown, in their order (--columns).
std::string dataset_json(const platform::dataset::Dataset& dataset,
                         const std::vector<std::string>& inputs, bool schema, bool info,
                         const platform::lake::LakePlan* lake = nullptr,
                         const std::function<void(JsonWriter&)>& more = {},
                         const std::vector<std::string>* chosen = nullptr);

// The report args asks for, printed on standard output.
ConvStatus print_dataset_report(const Args& args);

tabsift::InfoPageContent dataset_info_page(const platform::dataset::Dataset& dataset,
                                           const std::vector<std::string>& inputs,
                                           const platform::lake::LakePlan* lake = nullptr);

}  // namespace gridpeek
