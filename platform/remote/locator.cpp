// Path arguments to files: local paths, s3:// objects, Azure blobs, http(s):// URLs.
#include "platform/remote/locator.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "platform/remote/gcs/gcs_config.hpp"
#include "platform/remote/gcs/gcs_listing.hpp"
#include "platform/remote/gcs/gcs_path.hpp"
#include "platform/remote/azure/azure_store.hpp"
#include "platform/remote/http_client.hpp"
#include "platform/remote/presentable.hpp"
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
// The caller holds g_listed_mu for as long as it uses the returned reference, as listed_version
// and list_folder do. Entries stay for the life of the process; a later listing of the same object
// overwrites its entry.
std::unordered_map<std::string, ListedVersion>& listed_versions() {
  static std::unordered_map<std::string, ListedVersion> versions;
  return versions;
}

// Returns a copy, because another thread's listing may overwrite the entry as soon as the lock is
// released. Nothing means the object was not listed, and the open then has to learn the size
// itself.
std::optional<ListedVersion> listed_version(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_listed_mu);
  auto it = listed_versions().find(url);
  if (it == listed_versions().end()) return std::nullopt;
  return it->second;
}

}  // namespace

bool is_s3(std::string_view path) { return starts_with_nocase(path, "s3://"); }

bool is_url(std::string_view path) {
  return is_s3(path) || is_gcs(path) || starts_with_nocase(path, "http://") ||
         starts_with_nocase(path, "https://") || starts_with_nocase(path, "az://") ||
         starts_with_nocase(path, "abfs://") || starts_with_nocase(path, "abfss://");
}

bool is_listable(std::string_view path) {
  if (is_s3(path) || is_gcs(path)) return true;
  // An http(s) URL with a query (a SAS) names one blob: its '?' would read as a glob.
  const bool web = starts_with_nocase(path, "http://") || starts_with_nocase(path, "https://");
  return is_url(path) && !(web && path.find('?') != std::string_view::npos) &&
         AzureStore::process().recognizes(path);
}

Res<std::shared_ptr<RandomAccessFile>> open_location(const std::string& path) {
  if (!is_url(path)) return RandomAccessFile::open(path);
  if (AzureStore::process().recognizes(path)) return AzureStore::process().open(path);
  RemoteTarget target;
  std::optional<ListedVersion> listed;
  if (is_s3(path)) {
    auto p = parse_s3_path("s3://" + path.substr(5));
    if (!p) return p.error();
    if (p->key.empty() || p->key.back() == '/')
      return Error::invalid_argument("'" + presentable_url(path) +
                                     "' names a folder, not an object");
    target = s3_target(process_s3_config(), *p);
    // The lookup key is put together from the parsed parts just as list_folder stores it (scheme,
    // bucket, '/', object key); any other spelling would miss, and the listed size and ETag would
    // go unused.
    listed = listed_version("s3://" + p->bucket + "/" + p->key);
  } else if (is_gcs(path)) {
    auto p = parse_gcs_path(path);
    if (!p) return p.error();
    if (p->object.empty() || p->object.back() == '/')
      return Error::invalid_argument("'" + presentable_url(path) +
                                     "' names a folder, not an object");
    target = gcs_target(process_gcs_config(), *p);
    listed = listed_version(gcs_location(*p));
  } else {
    // A plain URL is fetched as given, unsigned (a presigned URL carries its own signature).
    remember_url_secrets(path);
    target.shown = presentable_url(path);
    target.url_for = [path](const std::string&) { return path; };
  }
  // RemoteFile::open reads `listed` during the call and copies what it keeps, so a pointer to this
  // local is enough; null makes it ask for the tail by suffix and take the size from the answer.
  auto f = RemoteFile::open(std::move(target), HttpClient::shared(), footer_probe_bytes(), {},
                            listed ? &*listed : nullptr);
  if (!f) return f.error();
  return std::shared_ptr<RandomAccessFile>(std::move(*f));
}

namespace {

// The file clock's epoch need not be 1970, hence the conversion to system time before milliseconds
// are counted. A time that cannot be read gives 0, which ListedFile takes as unknown.
int64_t modified_ms(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  const auto written = entry.last_write_time(ec);
  if (ec) return 0;
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

template <typename Iterator>
Res<std::vector<ListedFile>> list_local(const std::string& folder, const FolderScope& scope) {
  namespace fs = std::filesystem;
  std::vector<ListedFile> out;
  std::error_code ec;
  const fs::path root(folder);
  // Opening and advancing report through `ec` instead of throwing. An error ends the loop, and the
  // test after it turns the whole listing into an error, so a partial list is not passed off as
  // complete.
  for (Iterator it(root, ec), end; !ec && it != end && out.size() < scope.max_files;
       it.increment(ec)) {
    // Separate codes for a single entry: one whose type cannot be read is skipped, one whose size
    // cannot be read is listed with 0, and neither stops the walk as setting `ec` would.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::error_code size_ec;
    const uint64_t size = it->file_size(size_ec);
    out.push_back(ListedFile{it->path().lexically_relative(root).generic_string(),
                             size_ec ? 0 : size, "", modified_ms(*it)});
  }
  if (ec) {
    const std::string message = "cannot list '" + folder + "': " + ec.message();
    return ec == std::errc::no_such_file_or_directory ? Error::not_found(message)
                                                       : Error::io(message);
  }
  return out;
}

}  // namespace

Res<std::vector<ListedFile>> list_folder(const std::string& folder, const FolderScope& scope) {
  std::vector<ListedFile> out;
  if (!is_url(folder)) {
    auto listed = scope.one_level
                      ? list_local<std::filesystem::directory_iterator>(folder, scope)
                      : list_local<std::filesystem::recursive_directory_iterator>(folder, scope);
    if (!listed) return listed.error();
    out = std::move(*listed);
  } else if (AzureStore::process().recognizes(folder)) {
    auto listed = AzureStore::process().list(folder, scope);
    if (!listed) return listed.error();
    out = std::move(*listed);
  } else {
    if (!is_listable(folder))
      return Error::not_supported("'" + presentable_url(folder) +
                                  "' cannot be listed: only s3://, gs:// and Azure blob "
                                  "folders can");
    // Asks for no more keys per page than are wanted, between 1 and 1000: max_files 1 gives a page
    // of 1, the default SIZE_MAX gives 1000.
    const int page = static_cast<int>(std::min<size_t>(1000, std::max<size_t>(1, scope.max_files)));
    const ListingScope listing{scope.one_level, scope.max_files};
    std::string bucket, prefix, scheme;
    Res<std::vector<ListedObject>> objects = std::vector<ListedObject>{};
    if (is_gcs(folder)) {
      auto p = parse_gcs_path(folder);
      if (!p) return p.error();
      bucket = p->bucket;
      prefix = p->object;
      scheme = "gs://";
      // Without the slash the prefix "data" would also match "database/x", and the cut by
      // prefix.size() further down would leave a leading '/' on the relative names. An empty
      // prefix stays empty and stands for the whole bucket. The S3 branch does the same.
      if (!prefix.empty() && prefix.back() != '/') prefix += '/';
      objects = list_gcs_objects(process_gcs_config(), *HttpClient::shared(), bucket, prefix,
                                 nullptr, page, listing);
    } else {
      auto p = parse_s3_path("s3://" + folder.substr(5));
      if (!p) return p.error();
      bucket = p->bucket;
      prefix = p->key;
      scheme = "s3://";
      if (!prefix.empty() && prefix.back() != '/') prefix += '/';
      objects = list_objects(process_s3_config(), *HttpClient::shared(), bucket, prefix, nullptr,
                             page, listing);
    }
    if (!objects) return objects.error();
    out.reserve(objects->size());
    {
      // Stored before the loop below, which moves the ETags out of `objects`; the other way round,
      // later opens would get empty ones.
      std::lock_guard<std::mutex> lock(g_listed_mu);
      for (const auto& o : *objects)
        listed_versions()[scheme + bucket + "/" + o.key] = ListedVersion{o.size, o.etag};
    }
    for (auto& o : *objects)
      out.push_back(ListedFile{o.key.substr(prefix.size()), o.size, std::move(o.etag),
                               o.modified_ms});
  }
  // Directory iteration has no set order. The file limit was applied before this sort, so a
  // limited local list holds the first files found, not the first by name.
  std::sort(out.begin(), out.end(),
            [](const ListedFile& a, const ListedFile& b) { return a.relative < b.relative; });
  return out;
}

Res<std::string> read_location(const std::string& path, uint64_t limit) {
  auto file = open_location(path);
  if (!file) return file.error();
  const uint64_t size = (*file)->size();
  // The size is known once the file is open, so an oversized file is refused before its buffer is
  // allocated.
  if (size > limit)
    return Error::not_supported("'" + presentable_url(path) + "' is larger than " +
                                std::to_string(limit) + " bytes");
  std::string text(static_cast<size_t>(size), '\0');
  if (auto s = (*file)->read_at(0, {reinterpret_cast<uint8_t*>(text.data()), text.size()}); !s)
    return s.error();
  return text;
}

std::string join_location(std::string_view folder, std::string_view relative) {
  if (!is_url(folder))
    return (std::filesystem::path(folder) / relative).lexically_normal().string();
  // Only an http(s) URL has a query: '?' is part of an s3:// key or an az:// blob name.
  const bool web = starts_with_nocase(folder, "http://") || starts_with_nocase(folder, "https://");
  const std::string_view query =
      web ? folder.substr(std::min(folder.find('?'), folder.size())) : std::string_view();
  folder.remove_suffix(query.size());
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::string out(folder);
  out += '/';
  out += relative;
  out += query;
  return out;
}

}  // namespace platform::remote
