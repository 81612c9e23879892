// Lake format detection by the folders and names each format's writers always create.
#include "platform/columnar/lake/detect.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/remote/locator.hpp"

namespace platform::lake {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// On object storage there are no folders to look at, only keys: a table's log or metadata
// folder is found by listing below it, which costs a request or two. Only a path that names a
// folder (a trailing '/', or a bucket alone) is looked into, so opening one object costs
// nothing more; the answer is kept, as the program asks more than once.
LakeFormat detect_remote(const std::string& path) {
  if (ends_with(path, ".metadata.json")) return LakeFormat::Iceberg;
  if (!remote::is_listable(path) || path.find_first_of("*?[{") != std::string::npos)
    return LakeFormat::None;
  if (path.back() != '/' && path.find('/', path.find("://") + 3) != std::string::npos)
    return LakeFormat::None;
  static std::mutex mu;
  static std::map<std::string, LakeFormat> known;
  std::lock_guard lock(mu);
  if (const auto it = known.find(path); it != known.end()) return it->second;
  LakeFormat& format = known[path];
  format = LakeFormat::None;
  auto log = remote::list_folder(remote::join_location(path, "_delta_log"),
                                 {.one_level = true, .max_files = 1});
  if (log && !log->empty()) return format = LakeFormat::Delta;
  auto metadata = remote::list_folder(remote::join_location(path, "metadata"), {.one_level = true});
  if (metadata) {
    for (const auto& f : *metadata)
      if (ends_with(f.relative, ".metadata.json")) return format = LakeFormat::Iceberg;
  }
  return format;
}

}  // namespace

LakeFormat detect_lake_format(const std::string& path) {
  if (remote::is_url(path)) return detect_remote(path);
  std::error_code ec;
  if (ends_with(path, ".metadata.json") && fs::is_regular_file(path, ec)) return LakeFormat::Iceberg;
  if (!fs::is_directory(path, ec)) return LakeFormat::None;
  const fs::path root(path);
  if (fs::is_directory(root / "_delta_log", ec)) return LakeFormat::Delta;
  const fs::path metadata = root / "metadata";
  if (fs::is_directory(metadata, ec)) {
    for (fs::directory_iterator it(metadata, ec), end; !ec && it != end; it.increment(ec))
      if (ends_with(it->path().filename().string(), ".metadata.json")) return LakeFormat::Iceberg;
  }
  return LakeFormat::None;
}

const char* lake_format_name(LakeFormat format) {
  switch (format) {
    case LakeFormat::Delta: return "Delta Lake";
    case LakeFormat::Iceberg: return "Iceberg";
    case LakeFormat::None: break;
  }
  return "none";
}

}  // namespace platform::lake
