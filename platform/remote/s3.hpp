// S3 addressing and listing: s3://bucket/key parsed, request URLs built (path-style with a
// custom endpoint, virtual-hosted on AWS, every key segment %-encoded), and ListObjectsV2
// walked page by page (1000 keys a page, continuation tokens, encoding-type=url, the query
// sorted and encoded as SigV4 needs it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/remote/http_client.hpp"
#include "platform/remote/remote_file.hpp"
#include "platform/remote/s3_config.hpp"

namespace platform::remote {

struct S3Path {
  std::string bucket;
  std::string key;  // may be empty or end in '/'
};

// "s3://bucket/key": the bucket must be a plain host label sequence; the key is kept as given.
Res<S3Path> parse_s3_path(std::string_view url);

// The request URL of `key` in `bucket` (key empty: the bucket itself, for listing), for
// `region`, with the query `query` (already canonical) appended.
std::string s3_url(const S3Config& config, const std::string& region, const S3Path& path,
                   const std::string& query = "");

// The object as a RemoteTarget for RemoteFile.
RemoteTarget s3_target(const S3Config& config, const S3Path& path);

struct ListedObject {
  std::string key;
  uint64_t size = 0;
  std::string etag;
  int64_t modified_ms = 0;  // LastModified, in milliseconds since 1970 (0: not given)
};

struct ListingStats {
  uint64_t requests = 0;
};

struct ListingScope {
  // Only the keys directly below the prefix (delimiter '/'), not those in deeper "folders".
  bool one_level = false;
  // Stop once this many keys are found (the pages already asked for are kept whole).
  size_t max_keys = SIZE_MAX;
};

// Every object whose key starts with `prefix`, in the server's (byte-wise) order. Zero-byte keys
// ending in '/' ("folder" markers) are left out. `page_size` is the max-keys asked for.
Res<std::vector<ListedObject>> list_objects(const S3Config& config, const HttpClient& client,
                                            const std::string& bucket, const std::string& prefix,
                                            ListingStats* stats = nullptr, int page_size = 1000,
                                            const ListingScope& scope = {});

// An ISO 8601 UTC time as S3 writes it ("2024-05-01T12:34:56.789Z") in milliseconds since 1970.
std::optional<int64_t> parse_s3_time(std::string_view text);

// The canonical query string SigV4 needs: parameters sorted by name, names and values
// %-encoded.
std::string canonical_query(std::vector<std::pair<std::string, std::string>> params);

}  // namespace platform::remote
