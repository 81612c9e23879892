// Google Cloud Storage locations: gs://bucket/object and
// https://storage.googleapis.com/bucket/object (without a query: a URL with one is a signed URL,
// fetched as given), parsed into a bucket and an object name, and the XML API request URLs
// built from them (every object name segment %-encoded, as the API wants).
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::remote {

// Where the XML API answers, unless STORAGE_EMULATOR_HOST names another endpoint.
inline constexpr std::string_view kGcsEndpoint = "https://storage.googleapis.com";

struct GcsPath {
  std::string bucket;
  std::string object;  // may be empty or end in '/'
};

// Whether `location` names a GCS bucket or object in one of the two forms (case-insensitive
// scheme and host).
bool is_gcs(std::string_view location);

// The bucket and object of a location is_gcs accepts. A bucket is 3 to 222 characters of
// lower-case letters, digits, '-', '_' and '.', as GCS allows.
Res<GcsPath> parse_gcs_path(std::string_view location);

// "gs://bucket/object": the name listings and messages use, whichever form was given.
std::string gcs_location(const GcsPath& path);

// The XML API URL of `path` at `endpoint` (no trailing '/'), with `query` (already encoded);
// with an empty object, the bucket's own URL (for listing).
std::string gcs_url(const std::string& endpoint, const GcsPath& path,
                    const std::string& query = "");

}  // namespace platform::remote
