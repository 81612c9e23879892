// Path arguments to files: local paths, s3:// objects, http(s):// URLs.
#include "platform/remote/locator.hpp"

#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/remote/http_client.hpp"
#include "platform/remote/remote_file.hpp"
#include "platform/remote/s3.hpp"
#include "platform/remote/s3_config.hpp"

namespace platform::remote {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// The versions listings found, by s3://bucket/key, for the opens that follow them (a dataset
// opens each part to read its schema and again to read its rows).
std::mutex g_listed_mu;
std::unordered_map<std::string, ListedVersion>& listed_versions() {
  static std::unordered_map<std::string, ListedVersion> versions;
  return versions;
}

std::optional<ListedVersion> listed_version(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_listed_mu);
  auto it = listed_versions().find(url);
  if (it == listed_versions().end()) return std::nullopt;
  return it->second;
}

}  // namespace

bool is_s3(std::string_view path) { return starts_with_nocase(path, "s3://"); }

bool is_url(std::string_view path) {
  return is_s3(path) || starts_with_nocase(path, "http://") ||
         starts_with_nocase(path, "https://");
}

Res<std::shared_ptr<RandomAccessFile>> open_location(const std::string& path) {
  if (!is_url(path)) return RandomAccessFile::open(path);
  RemoteTarget target;
  std::optional<ListedVersion> listed;
  if (is_s3(path)) {
    auto p = parse_s3_path("s3://" + path.substr(5));
    if (!p) return p.error();
    if (p->key.empty() || p->key.back() == '/')
      return Error::invalid_argument("'" + path + "' names a folder, not an object");
    target = s3_target(process_s3_config(), *p);
    listed = listed_version("s3://" + p->bucket + "/" + p->key);
  } else {
    // A plain URL is fetched as given, unsigned (a presigned URL carries its own signature).
    target.shown = safe_url(path);
    target.url_for = [path](const std::string&) { return path; };
  }
  auto f = RemoteFile::open(std::move(target), HttpClient::shared(), footer_probe_bytes(), {},
                            listed ? &*listed : nullptr);
  if (!f) return f.error();
  return std::shared_ptr<RandomAccessFile>(std::move(*f));
}

Res<std::vector<ListedFile>> list_folder(const std::string& folder) {
  if (!is_s3(folder))
    return Error::not_supported("'" + safe_url(folder) +
                                "' cannot be listed: only s3:// folders can");
  auto p = parse_s3_path("s3://" + folder.substr(5));
  if (!p) return p.error();
  std::string prefix = p->key;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  auto objects = list_objects(process_s3_config(), *HttpClient::shared(), p->bucket, prefix);
  if (!objects) return objects.error();
  std::vector<ListedFile> out;
  out.reserve(objects->size());
  {
    std::lock_guard<std::mutex> lock(g_listed_mu);
    for (const auto& o : *objects)
      listed_versions()["s3://" + p->bucket + "/" + o.key] = ListedVersion{o.size, o.etag};
  }
  for (auto& o : *objects)
    out.push_back(ListedFile{o.key.substr(prefix.size()), o.size, std::move(o.etag)});
  std::sort(out.begin(), out.end(),
            [](const ListedFile& a, const ListedFile& b) { return a.relative < b.relative; });
  return out;
}

}  // namespace platform::remote
