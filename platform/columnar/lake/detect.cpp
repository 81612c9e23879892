// Lake format detection by the folders and names each format's writers always create.
#include "platform/columnar/lake/detect.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform::lake {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

LakeFormat detect_lake_format(const std::string& path) {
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
