// GCS locations and XML API URLs (see gcs_path.hpp).
#include "platform/remote/gcs/gcs_path.hpp"

#include <cctype>

#include "platform/remote/http_client.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// Recognises the two spellings of a GCS location, splits them into bucket and object, and builds
// names and request URLs from the parts. parse_gcs_path relies on is_gcs to have matched one of
// the two prefixes before it cuts that prefix off; gcs_location and gcs_url go the other way, from
// a GcsPath to text.
constexpr std::string_view kGsScheme = "gs://";
constexpr std::string_view kXmlApiHost = "https://storage.googleapis.com/";

// Only s is lower-cased, so prefix must already be lower-case or it can never match.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

bool valid_bucket(std::string_view b) {
  if (b.size() < 3 || b.size() > 222) return false;
  for (char c : b)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
      return false;
  return true;
}

}  // namespace

bool is_gcs(std::string_view location) {
  if (starts_with_nocase(location, kGsScheme)) return true;
  return starts_with_nocase(location, kXmlApiHost) &&
         location.find_first_of("?#") == std::string_view::npos;
}

Res<GcsPath> parse_gcs_path(std::string_view location) {
  if (!is_gcs(location))
    return Error::invalid_argument("'" + presentable_url(location) + "' is not a gs:// location");
  std::string_view rest = location.substr(
      starts_with_nocase(location, kGsScheme) ? kGsScheme.size() : kXmlApiHost.size());
  const size_t slash = rest.find('/');
  GcsPath p{std::string(rest.substr(0, slash)),
            slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1))};
  if (!valid_bucket(p.bucket))
    return Error::invalid_argument("'" + presentable_url(location) +
                                   "' does not name a valid bucket (3 to 222 characters: a-z, "
                                   "0-9, '-', '_', '.')");
  return p;
}

std::string gcs_location(const GcsPath& path) {
  return std::string(kGsScheme) + path.bucket + "/" + path.object;
}

std::string gcs_url(const std::string& endpoint, const GcsPath& path, const std::string& query) {
  // The bucket alone (a listing) has no '/' after it: "/bucket/" would name an empty object.
  std::string url = endpoint + "/" + path.bucket;
  if (!path.object.empty()) url += "/" + uri_encode(path.object, true);
  // The query is appended as it stands, so callers must encode it first, as the listing does with
  // canonical_query.
  if (!query.empty()) url += "?" + query;
  return url;
}

}  // namespace platform::remote
