// A GCS listing through the XML API: GET /BUCKET?prefix=P&max-keys=N[&delimiter=/][&marker=M],
// a ListBucketResult per page (parsed as S3's, parse_listing_page), walked by marker: the page's
// NextMarker, else its last key or common prefix. The bounds of an S3 listing hold (keys, text,
// pages, page size, empty pages; s3.hpp); a marker that does not move past the one before is
// an error (the listing would never end).
//
// Thread safety: list_gcs_objects may run on any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/remote/gcs/gcs_config.hpp"
#include "platform/remote/http_client.hpp"
#include "platform/remote/s3.hpp"

namespace platform::remote {

// A marker is a key sent back in the next request's URL: GCS's object names are at most 1024
// bytes, so a longer one is not a key of this bucket.
inline constexpr size_t kMaxGcsMarkerBytes = 1024;

// Every object whose name starts with `prefix`, in byte-wise order, "folder" markers left out.
Res<std::vector<ListedObject>> list_gcs_objects(const GcsConfig& config, const HttpClient& client,
                                                const std::string& bucket,
                                                const std::string& prefix,
                                                ListingStats* stats = nullptr, int page_size = 1000,
                                                const ListingScope& scope = {},
                                                const ListingLimits& limits = {});

}  // namespace platform::remote
