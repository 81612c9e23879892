// The read plan that --info and --json report with --where or --columns: what reading the table
// would do, without reading any data. Files kept and skipped (a dataset's or lake table's, by
// their partition values and statistics: file_pruning.hpp), and for each kept file, judged by
// its footer, the row groups and pages kept and skipped and the compressed bytes of the chosen
// columns' chunks to read (query::row_groups_to_read).
//
//   auto plan = table_read_plan(args, *table);           // reads the kept files' footers
//   lines = read_plan_lines(*plan);                      // or write_read_plan_json(w, *plan)
//
// The condition is bound to each file's own columns, as the reader binds it; a file where it
// does not bind (a part without one of its columns) keeps every row group.
//
// Thread-safety: pure functions apart from reading footers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/columnar/query/parquet_prune.hpp"
#include "platform/io/file.hpp"
#include "src/main/args.hpp"
#include "src/main/describe/dataset_report.hpp"
#include "src/main/describe/file_info_text.hpp"
#include "src/main/describe/json_writer.hpp"
#include "src/main/error_chain.hpp"

namespace gridpeek {

struct ReadPlan {
  std::optional<std::string> where;
  std::vector<std::string> columns;  // the columns read out, as --columns chose them (or all)
  bool files = false;                // a dataset or lake table: files were judged
  uint64_t files_kept = 0, files_skipped = 0;
  uint64_t file_bytes_kept = 0, file_bytes_skipped = 0;
  // An Iceberg table's data manifests left unread (their files are not among those counted).
  std::optional<uint64_t> manifests_skipped;
  platform::query::PruneCounts groups;  // over the kept files
};

// The plan of one open Parquet file. Errors: the --where or --columns of `args` do not fit the
// file's columns (as the reader would report them).
ConvResult<ReadPlan> file_read_plan(const Args& args, platform::RandomAccessFile& file,
                                    const platform::parquet::FileMetaData& md);

// The plan of an opened dataset or lake table: its kept parts' footers are read. Errors as
// file_read_plan for the table's columns, or a kept part that cannot be opened.
ConvResult<ReadPlan> table_read_plan(const Args& args, const OpenedTable& table);

// "Read plan" and its facts, for --info.
std::vector<ReportLine> read_plan_lines(const ReadPlan& plan);

// "read_plan": {...} as a member of the object being written.
void write_read_plan_json(JsonWriter& w, const ReadPlan& plan);

}  // namespace gridpeek
