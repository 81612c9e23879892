// S3 addressing and listing: s3://bucket/key parsed, request URLs built (path-style with a
// custom endpoint, virtual-hosted on AWS, every key segment %-encoded), and ListObjectsV2
// walked page by page (1000 keys a page, continuation tokens, encoding-type=url, the query
// sorted and encoded as SigV4 needs it), within limits that no real listing reaches: a server
// that pages without end, repeats itself or sends a page without end is an error naming the
// limit, never a process that grows until it is killed.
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

// Keys in one listing: a dataset of a million files is past what one session reads, and each
// key costs memory until the listing ends.
inline constexpr size_t kMaxListedKeys = 1'000'000;
// Key and ETag text held by one listing: a million keys of a typical dataset's length.
inline constexpr uint64_t kMaxListedTextBytes = uint64_t{128} << 20;
// Pages of one listing: pages may hold far fewer keys than asked for (one level's common
// prefixes, folder markers), so this allows ten times kMaxListedKeys / 1000 of them.
inline constexpr int kMaxListingPages = 10'000;
// One page's answer: 1000 keys of S3's longest (1024 bytes, %-encoded) with their metadata fit
// in a few MiB.
inline constexpr size_t kMaxListingPageBytes = 16 << 20;
// Truncated pages that list nothing, in one listing: a server may send a few while it skips
// over deleted entries; one that sends only those would page forever.
inline constexpr int kMaxEmptyTruncatedPages = 5;
// A continuation token is sent back in the next request's URL: S3's are a few hundred bytes.
inline constexpr size_t kMaxContinuationTokenBytes = 4096;

// The bounds of one listing; tests shorten them.
struct ListingLimits {
  size_t max_keys = kMaxListedKeys;
  uint64_t max_text_bytes = kMaxListedTextBytes;
  int max_pages = kMaxListingPages;
  size_t max_page_bytes = kMaxListingPageBytes;
  int max_empty_pages = kMaxEmptyTruncatedPages;
  RetryPolicy retry;  // per page
  StallLimit stall;
};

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
// ending in '/' ("folder" markers) are left out. `page_size` is the max-keys asked for. A key
// that does not start with `prefix`, a repeated continuation token and every bound of `limits`
// passed are Corruption or InvalidArgument errors naming the listing.
Res<std::vector<ListedObject>> list_objects(const S3Config& config, const HttpClient& client,
                                            const std::string& bucket, const std::string& prefix,
                                            ListingStats* stats = nullptr, int page_size = 1000,
                                            const ListingScope& scope = {},
                                            const ListingLimits& limits = {});

// One ListObjectsV2 answer, parsed: its objects (keys decoded, folder markers left out), how
// many entries it had (Contents and CommonPrefixes, markers included) and where it goes on.
struct ListingPage {
  std::vector<ListedObject> objects;
  size_t entries = 0;
  bool truncated = false;
  std::string next_token;
  // Where a V1 listing (marker=, as GCS's XML API pages) goes on: NextMarker, else the last key
  // or common prefix the page held.
  std::string next_marker;
};
// What a listing has gathered over its pages, for the bounds of ListingLimits.
struct ListingTally {
  uint64_t text_bytes = 0;
  int empty_pages = 0;
};
// Moves the objects of `page` into `out` and checks the listing against `limits`: the bound
// passed (as text for the listing's message), else whether another page is to be asked for.
Result<bool, std::string> take_listing_page(ListingPage& page, std::vector<ListedObject>& out,
                                            ListingTally& tally, const ListingLimits& limits,
                                            const ListingScope& scope);

// `shown` names the listing in errors; every key must start with `prefix`.
Res<ListingPage> parse_listing_page(std::string_view body, const std::string& prefix,
                                    const std::string& shown);

// An ISO 8601 UTC time as S3 writes it ("2024-05-01T12:34:56.789Z") in milliseconds since 1970.
std::optional<int64_t> parse_s3_time(std::string_view text);

// The canonical query string SigV4 needs: parameters sorted by name, names and values
// %-encoded.
std::string canonical_query(std::vector<std::pair<std::string, std::string>> params);

}  // namespace platform::remote
