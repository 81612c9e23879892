// --schema, --info and --json, and the viewer's information page, from FileInfo.
#include "src/main/describe/file_report.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/columnar/parquet/reader.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/presentable.hpp"
#include "src/main/describe/file_info_text.hpp"
#include "src/main/describe/info_json.hpp"
#include "src/main/describe/parquet_open_error.hpp"
#include "src/main/describe/read_plan.hpp"

namespace gridpeek {

namespace {

// A negative field marks a line that belongs to no column, so its tag stays empty. Field 0 is a
// real column, which is why the test is >= 0.
void append_page_lines(tabsift::InfoPageContent& page, const std::vector<ReportLine>& lines) {
  for (const ReportLine& line : lines) {
    std::optional<uint64_t> column;
    if (line.field >= 0) column = static_cast<uint64_t>(line.field);
    page.lines.push_back({line.text, column, line.heading});
  }
}

// The schema tree with only the chosen top-level fields, in the order chosen.
std::vector<SchemaNodeInfo> chosen_schema(const std::vector<SchemaNodeInfo>& nodes,
                                          const std::vector<std::string>& names) {
  // The list is depth-first with the root at index 0, so a field's subtree is the run of deeper
  // nodes right after it. An empty list has no root to copy and goes back as it is.
  if (nodes.empty()) return nodes;
  std::vector<SchemaNodeInfo> out{nodes[0]};
  // The root's child count is built up again from the fields found below, so it agrees with the
  // shorter tree; a name that matches nothing adds no node and no count.
  out[0].num_children = 0;
  for (const std::string& name : names) {
    for (size_t i = 1; i < nodes.size(); ++i) {
      // Only top-level fields (depth 1) can match, so a nested field of the same name is passed
      // over. Where two top-level fields share a name, the first is taken.
      if (nodes[i].depth != 1 || nodes[i].name != name) continue;
      out.push_back(nodes[i]);
      // The copy stops at the next node of depth 1: with depths 0, 1, 2, 2, 1 and a match at index
      // 1, nodes 2 and 3 follow it and node 4 is left out.
      for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > 1; ++j) out.push_back(nodes[j]);
      ++out[0].num_children;
      break;
    }
  }
  return out;
}

// The read plan of the file, from its footer read again (the facts do not keep it).
ConvResult<ReadPlan> plan_of(const Args& args) {
  const std::string shown = platform::remote::presentable_url(args.file);
  auto file = platform::remote::open_location(args.file);
  if (!file) return context(file.error(), "Failed to open parquet file '" + shown + "'");
  auto reader = platform::parquet::ParquetReader::open(*file);
  if (!reader) return parquet_open_error(reader.error(), **file);
  return file_read_plan(args, **file, (*reader)->metadata());
}

}  // namespace

ConvResult<std::string> file_report(const Args& args) {
  auto info = read_file_info(args.file);
  if (!info) return info.error();
  std::optional<ReadPlan> plan;
  if (args.where || args.columns) {
    auto planned = plan_of(args);  // checks the condition and the columns against the file
    if (!planned) return planned.error();
    plan = *std::move(planned);
    // Only the schema tree is narrowed; info->columns and the row groups still describe the whole
    // file.
    if (args.columns) info->schema = chosen_schema(info->schema, plan->columns);
  }
  if (args.json) {
    // The plan is written only with --info. With --schema alone it has still been made above, so a
    // failure to plan ends the report there too.
    if (!plan || !args.info) return file_info_json(*info, args.schema, args.info);
    return file_info_json(*info, args.schema, args.info,
                          [&](JsonWriter& w) { write_read_plan_json(w, *plan); });
  }
  std::string out;
  if (args.schema) out += join_lines(schema_lines(*info));
  if (args.schema && args.info) out += '\n';
  if (args.info) out += join_lines(info_lines(*info));
  if (args.info && plan) out += '\n' + join_lines(read_plan_lines(*plan));
  return out;
}

ConvStatus print_file_report(const Args& args) {
  auto text = file_report(args);
  if (!text) return text.error();
  // stdout may be buffered, so a full disk can show only at the flush; both calls must succeed
  // before the report counts as written.
  if (std::fwrite(text->data(), 1, text->size(), stdout) != text->size() ||
      std::fflush(stdout) != 0)
    return context(platform::io_error(errno), "Failed to write the report");
  return {};
}

tabsift::InfoPageContent info_page_content(const FileInfo& info) {
  tabsift::InfoPageContent page;
  page.lines.push_back({"Schema", std::nullopt, true});
  std::vector<ReportLine> schema = schema_lines(info);
  if (!schema.empty()) schema.erase(schema.begin());  // the root: the title stands for it
  append_page_lines(page, schema);
  page.lines.push_back({"", std::nullopt, false});
  append_page_lines(page, info_lines(info));
  return page;
}

tabsift::InfoPageContent info_page_content(const std::string& path, uint64_t size,
                                           const platform::parquet::FileMetaData& md,
                                           std::optional<platform::RemoteFileStats> remote) {
  auto info = make_file_info(path, size, md);
  if (info) {
    info->remote = std::move(remote);
    return info_page_content(*info);
  }
  tabsift::InfoPageContent page;
  page.lines.push_back({"The file's metadata cannot be described:", std::nullopt, false});
  page.lines.push_back({one_line(info.error().message(), SIZE_MAX), std::nullopt, false});
  for (const std::string& cause : info.error().causes())
    page.lines.push_back({"  " + one_line(cause, SIZE_MAX), std::nullopt, false});
  return page;
}

}  // namespace gridpeek
