// --schema, --info and --json, and the viewer's information page, from FileInfo.
#include "src/main/describe/file_report.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "src/main/describe/file_info_text.hpp"
#include "src/main/describe/info_json.hpp"

namespace gridpeek {

namespace {

void append_page_lines(tabsift::InfoPageContent& page, const std::vector<ReportLine>& lines) {
  for (const ReportLine& line : lines) {
    std::optional<uint64_t> column;
    // -1 means "no field" and must become an empty optional: cast to uint64_t it would turn into a
    // huge column number.
    if (line.field >= 0) column = static_cast<uint64_t>(line.field);
    page.lines.push_back({line.text, column, line.heading});
  }
}

}  // namespace

ConvResult<std::string> file_report(const Args& args) {
  auto info = read_file_info(args.file);
  if (!info) return info.error();
  // JSON output is one document even when both reports are asked for, so it returns before the
  // text parts are put together.
  if (args.json) return file_info_json(*info, args.schema, args.info);
  std::string out;
  if (args.schema) out += join_lines(schema_lines(*info));
  // The blank line separates the two reports and appears only when both are printed.
  if (args.schema && args.info) out += '\n';
  if (args.info) out += join_lines(info_lines(*info));
  return out;
}

ConvStatus print_file_report(const Args& args) {
  auto text = file_report(args);
  if (!text) return text.error();
  // stdout is buffered, so fwrite can succeed while the data has not left the process. The flush
  // brings out late errors, such as a full disk, while they can still be returned.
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
    // The remote details are not part of what make_file_info() is given, so they are attached
    // before the lines are built; info_lines() then adds the URL, ETag and request rows.
    info->remote = std::move(remote);
    return info_page_content(*info);
  }
  // A failure is shown as page content, with the message first and each cause indented below it.
  // The texts pass through one_line() because a page line must not contain line breaks.
  tabsift::InfoPageContent page;
  page.lines.push_back({"The file's metadata cannot be described:", std::nullopt, false});
  page.lines.push_back({one_line(info.error().message(), SIZE_MAX), std::nullopt, false});
  for (const std::string& cause : info.error().causes())
    page.lines.push_back({"  " + one_line(cause, SIZE_MAX), std::nullopt, false});
  return page;
}

}  // namespace gridpeek
