// What a read with --where and --columns would do (see read_plan.hpp).
#include "src/main/describe/read_plan.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/columnar/parquet/page_index.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/parquet/row_selection.hpp"
#include "platform/columnar/parquet/schema.hpp"
#include "platform/columnar/query/page_selection.hpp"
#include "platform/columnar/query/row_filter.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/presentable.hpp"
#include "src/main/describe/file_pruning.hpp"

namespace gridpeek {

namespace {

using platform::query::Bound;

// Always true: a plan without a condition keeps every row group.
Bound always() {
  Bound b;
  b.kind = platform::query::BoundKind::Constant;
  b.type.kind = platform::query::Kind::Bool;
  b.constant.is_null = false;
  b.constant.exact = 1;
  return b;
}

// The checks the reader makes before it reads: the condition and the column list must fit the
// table's columns. Gives the names of the columns read out.
ConvResult<std::vector<std::string>> chosen_columns(const Args& args,
                                                    const platform::columnar::Schema& schema) {
  std::vector<std::string> names;
  if (!args.where && !args.columns) {
    for (const auto& field : schema.fields) names.push_back(field.name);
    return names;
  }
  auto filter = platform::query::RowFilter::make(args.where, args.columns, schema);
  if (!filter) return ErrorChain(filter.error().message());
  for (const auto& field : filter->schema()->fields) names.push_back(field.name);
  return names;
}

// A name no column has: a file's field that cannot be told to be a table's column gets it, so
// that no condition binds to it.
constexpr const char* kUnmatched = "\x01";

// The file's top-level fields under the names of the lake table's columns they hold: by
// physical name, or by field id where the table matches columns by id. A field the table does
// not name (or, by id, a file without field ids) is unmatched.
platform::columnar::Schema as_table_names(const platform::columnar::Schema& schema,
                                          const platform::parquet::DerivedSchema& derived,
                                          const platform::parquet::FileMetaData& md,
                                          const platform::lake::LakePlan& lake) {
  platform::columnar::Schema out = schema;
  for (size_t k = 0; k < out.fields.size(); ++k) {
    std::string name = kUnmatched;
    std::optional<int32_t> id;
    if (k < derived.fields.size() && derived.fields[k].element < md.schema.size())
      id = md.schema[derived.fields[k].element].field_id;
    for (const auto& column : lake.columns) {
      const bool same = lake.match == platform::lake::ColumnMatch::ById
                            ? id && column.field_id == id
                            : column.physical_name == schema.fields[k].name;
      if (same && !column.partition) name = column.name;
    }
    out.fields[k].name = name;
  }
  return out;
}

// The pages of the kept row groups that the page index of the condition's columns keeps and
// skips, as a read would choose them, and the bytes it would then fetch: a flat column read
// (`fields`, -1 for none) whose chunk has an OffsetIndex costs its dictionary region and the
// kept pages instead of the whole chunk `out` counted. A file without an index adds nothing.
void add_pages(platform::RandomAccessFile& file, const platform::parquet::FileMetaData& md,
               const platform::parquet::DerivedSchema& derived, const Bound& condition,
               const std::vector<int>& groups, const std::vector<int>& fields,
               platform::query::PruneCounts& out) {
  const std::vector<int> columns = platform::query::page_index_columns(condition, derived);
  if (columns.empty() || groups.empty() || file.size() < 12) return;
  uint8_t tail[8];
  if (!file.read_at(file.size() - 8, tail)) return;
  uint32_t footer_length = 0;
  std::memcpy(&footer_length, tail, 4);
  if (footer_length > file.size() - 12) return;
  const uint64_t footer_start = file.size() - 8 - footer_length;
  std::vector<int64_t> rows;
  for (const auto& group : md.row_groups) rows.push_back(std::max<int64_t>(0, group.num_rows));
  // Only flat columns are read in part, as the reader does.
  std::vector<int> leaves;
  for (const int f : fields)
    if (f >= 0 && static_cast<size_t>(f) < derived.field_column.size() &&
        derived.field_column[static_cast<size_t>(f)] >= 0)
      leaves.push_back(derived.field_column[static_cast<size_t>(f)]);
  std::vector<int> all = columns;
  all.insert(all.end(), leaves.begin(), leaves.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  try {
    const auto indexes =
        platform::parquet::read_page_indexes(file, md, rows, footer_start, groups, all, true);
    for (const int g : groups) {
      const int64_t group_rows = rows[static_cast<size_t>(g)];
      const auto chosen =
          platform::query::rows_to_read(condition, derived, indexes, g, group_rows, &out);
      if (platform::parquet::row_count(chosen) >= group_rows) continue;
      const auto& chunks = md.row_groups[static_cast<size_t>(g)].columns;
      for (const int c : leaves) {
        const platform::parquet::ChunkPageIndex* index = indexes.find(g, c);
        if (!index || static_cast<size_t>(c) >= chunks.size()) continue;
        const auto& meta = chunks[static_cast<size_t>(c)].meta_data;
        // The whole chunk, as row_groups_to_read counted it.
        if (!meta || meta->total_compressed_size <= 0) continue;
        const auto whole = static_cast<uint64_t>(meta->total_compressed_size);
        const uint64_t part =
            chosen.empty() ? 0 : platform::parquet::plan_chunk(*meta, *index, chosen).bytes();
        out.bytes_to_read -= std::min(whole, out.bytes_to_read);
        out.bytes_to_read += std::min(part, whole);
      }
    }
  } catch (const std::exception&) {
    // Allocation failures: the pages are left uncounted, as without an index.
  }
}

// One file's row groups judged: the condition's terms that fit the file's own columns, and the
// chunks of the chosen columns and the condition's counted as bytes to read. A lake table's
// file is judged under the table's names for its fields (a renamed column is found by its
// physical name or field id, never by a name another column had).
ConvStatus add_file(const ReadPlan& plan, platform::RandomAccessFile& file,
                    const platform::parquet::FileMetaData& md, platform::query::PruneCounts& out,
                    const platform::lake::LakePlan* lake = nullptr) {
  auto derived = platform::parquet::derive_schema(md);
  if (!derived) return context(derived.error(), "Failed to create parquet reader");
  const platform::columnar::Schema schema =
      lake ? as_table_names(*derived->schema, *derived, md, *lake) : *derived->schema;
  std::optional<Bound> condition;
  if (plan.where) condition = implied_condition(*plan.where, schema);
  if (!condition) condition = always();
  std::vector<int> fields;
  const auto add_field = [&](const std::string& name) {
    for (size_t k = 0; k < schema.fields.size(); ++k)
      if (schema.fields[k].name == name) fields.push_back(static_cast<int>(k));
  };
  for (const std::string& name : plan.columns) add_field(name);
  for (const int c : platform::query::referenced_columns(*condition)) fields.push_back(c);
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  // With no chosen column in this file, nothing of it is read but its rows' count.
  if (fields.empty()) fields.push_back(-1);
  auto groups = platform::query::row_groups_to_read(file, md, *derived, *condition, &out, fields);
  if (!groups) return ErrorChain(groups.error().message());
  add_pages(file, md, *derived, *condition, *groups, fields, out);
  return {};
}

}  // namespace

ConvResult<ReadPlan> file_read_plan(const Args& args, platform::RandomAccessFile& file,
                                    const platform::parquet::FileMetaData& md) {
  auto derived = platform::parquet::derive_schema(md);
  if (!derived) return context(derived.error(), "Failed to create parquet reader");
  ReadPlan plan;
  plan.where = args.where;
  auto names = chosen_columns(args, *derived->schema);
  if (!names) return names.error();
  plan.columns = *std::move(names);
  plan.files_kept = 1;
  plan.file_bytes_kept = file.size();
  if (auto s = add_file(plan, file, md, plan.groups); !s) return s.error();
  return plan;
}

ConvResult<ReadPlan> table_read_plan(const Args& args, const OpenedTable& table) {
  const platform::dataset::Dataset& dataset = *table.dataset;
  ReadPlan plan;
  plan.where = args.where;
  plan.files = true;
  auto names = chosen_columns(args, *dataset.schema());
  if (!names) return names.error();
  plan.columns = *std::move(names);
  plan.files_skipped = table.files_skipped;
  plan.file_bytes_skipped = table.bytes_skipped;
  if (table.lake && table.lake->facts.format == "Iceberg")
    plan.manifests_skipped = table.manifests_skipped;
  // Footers are read in parallel, as opening the dataset read them; the first failure in part
  // order is the one reported.
  const auto& parts = dataset.parts();
  std::vector<platform::query::PruneCounts> counts(parts.size());
  std::vector<std::optional<ErrorChain>> failed(parts.size());
  tbb::parallel_for(size_t{0}, parts.size(), [&](size_t p) {
    const std::string shown = platform::remote::presentable_url(parts[p].path);
    try {
      auto file = platform::remote::open_location(parts[p].path);
      if (!file) {
        failed[p] = context(file.error(), "Failed to open parquet file '" + shown + "'");
        return;
      }
      auto reader = platform::parquet::ParquetReader::open(*file);
      if (!reader) {
        failed[p] = context(reader.error(), "Failed to open parquet file '" + shown + "'");
        return;
      }
      const platform::lake::LakePlan* lake = table.lake ? &*table.lake : nullptr;
      if (auto s = add_file(plan, **file, (*reader)->metadata(), counts[p], lake); !s)
        failed[p] = context(s.error(), "Failed to plan the read of '" + shown + "'");
    } catch (const std::exception& e) {
      failed[p] = ErrorChain(e.what()).context("Failed to plan the read of '" + shown + "'");
    }
  });
  for (size_t p = 0; p < parts.size(); ++p) {
    if (failed[p]) return *std::move(failed[p]);
    ++plan.files_kept;
    plan.file_bytes_kept += parts[p].file_bytes;
    plan.groups.row_groups_kept += counts[p].row_groups_kept;
    plan.groups.row_groups_skipped += counts[p].row_groups_skipped;
    plan.groups.pages_kept += counts[p].pages_kept;
    plan.groups.pages_skipped += counts[p].pages_skipped;
    plan.groups.bytes_to_read += counts[p].bytes_to_read;
  }
  return plan;
}

std::vector<ReportLine> read_plan_lines(const ReadPlan& plan) {
  std::vector<ReportLine> out{{"Read plan", -1, true}};
  const auto line = [&](const std::string& label, const std::string& value) {
    std::string text = "  " + label;
    text.append(label.size() < 15 ? 15 - label.size() : 1, ' ');
    out.push_back({text + value, -1, false});
  };
  line("Where", plan.where ? *plan.where : "(every row)");
  std::string columns;
  for (const std::string& name : plan.columns) columns += (columns.empty() ? "" : ", ") + name;
  line("Columns", columns.empty() ? "(none)" : columns);
  if (plan.files)
    line("Files", std::to_string(plan.files_kept) + " kept (" +
                      std::to_string(plan.file_bytes_kept) + " bytes), " +
                      std::to_string(plan.files_skipped) + " skipped (" +
                      std::to_string(plan.file_bytes_skipped) + " bytes)");
  if (plan.manifests_skipped)
    line("Manifests", std::to_string(*plan.manifests_skipped) + " skipped (their files unread)");
  line("Row groups", std::to_string(plan.groups.row_groups_kept) + " kept, " +
                         std::to_string(plan.groups.row_groups_skipped) + " skipped");
  line("Pages", std::to_string(plan.groups.pages_kept) + " kept, " +
                    std::to_string(plan.groups.pages_skipped) + " skipped");
  line("Bytes to read", std::to_string(plan.groups.bytes_to_read));
  return out;
}

void write_read_plan_json(JsonWriter& w, const ReadPlan& plan) {
  const auto count = [](uint64_t n) { return static_cast<int64_t>(n); };
  w.key("read_plan");
  w.open('{');
  w.member("where", plan.where);
  w.member("columns", plan.columns);
  w.key("files");
  if (plan.files) {
    w.open('{');
    w.member("kept", count(plan.files_kept));
    w.member("skipped", count(plan.files_skipped));
    w.member("bytes_kept", count(plan.file_bytes_kept));
    w.member("bytes_skipped", count(plan.file_bytes_skipped));
    w.member("manifests_skipped", plan.manifests_skipped);
    w.close('}');
  } else {
    w.null();
  }
  w.member("row_groups_kept", plan.groups.row_groups_kept);
  w.member("row_groups_skipped", plan.groups.row_groups_skipped);
  w.member("pages_kept", plan.groups.pages_kept);
  w.member("pages_skipped", plan.groups.pages_skipped);
  w.member("bytes_to_read", count(plan.groups.bytes_to_read));
  w.close('}');
}

}  // namespace gridpeek
