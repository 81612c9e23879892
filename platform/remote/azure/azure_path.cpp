// Azure blob locations (see azure_path.hpp).
#include "platform/remote/azure/azure_path.hpp"

#include "platform/remote/azure/shared_key.hpp"
#include "platform/remote/http_client.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// Recognises Azure blob locations and splits them into service URL, account, container, blob and
// SAS, then builds request URLs from those parts. is_azure_location only decides whether a
// location belongs here; parse_azure_path does the checking and reports what is wrong. Its three
// forms (az, abfs, and http or https) all end in split_container, which checks the container name.
// blob_request_url expects the blob name unencoded and encodes it itself, so the http forms are
// percent-decoded while parsing.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  // Only `s` is lowered, so `prefix` must be given in lower case.
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

// The host of a public-cloud storage URL: ACCOUNT.blob.SUFFIX or ACCOUNT.dfs.SUFFIX. Returns
// the account and the suffix.
bool storage_host(std::string_view host, std::string& account, std::string& suffix) {
  // Lowering the host first means "ACCT.blob.core.windows.net" yields "acct", which valid_account
  // accepts.
  const std::string h = lower(host);
  for (std::string_view service : {".blob.", ".dfs."}) {
    const size_t at = h.find(service);
    // A match at 0 would leave the account name empty, so the next service name is tried.
    if (at == std::string::npos || at == 0) continue;
    account = h.substr(0, at);
    suffix = h.substr(at + service.size());
    return !suffix.empty();
  }
  return false;
}

// Azure's rules: 3 to 24 lower-case letters and digits (an emulator's own account may be
// longer, never other characters). Checked because the account becomes a host name.
bool valid_account(std::string_view a) {
  if (a.empty() || a.size() > 63) return false;
  for (char c : a)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// 3 to 63 lower-case letters, digits and '-', or the special $root, $web and $logs.
bool valid_container(std::string_view c) {
  // These names are let through first because the character check below refuses '$'.
  if (c == "$root" || c == "$web" || c == "$logs") return true;
  // The length test comes first so that front() and back() are not called on an empty name.
  if (c.size() < 3 || c.size() > 63 || c.front() == '-' || c.back() == '-') return false;
  for (char ch : c)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
  return true;
}

// A location can carry a SAS in its query, so it goes through presentable_url before it enters the
// message.
Error bad(std::string_view location, const std::string& why) {
  return Error::invalid_argument("'" + presentable_url(location) + "': " + why);
}

// "CONTAINER/BLOB" into the path's two parts, checking the container.
Status split_container(std::string_view location, std::string_view rest, AzureBlobPath& p) {
  // Only the first '/' splits: "data/a/b.csv" gives container "data" and blob "a/b.csv". Without a
  // '/', the whole text is the container and the blob stays empty.
  const size_t slash = rest.find('/');
  p.container = std::string(rest.substr(0, slash));
  p.blob = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1));
  if (!valid_container(p.container))
    return bad(location, "'" + scrub_secrets(p.container) +
                             "' is not a container name (3 to 63 lower-case letters, digits "
                             "and '-')");
  return {};
}

// The location's query split off (a SAS, for https forms).
std::string_view split_query(std::string_view& location) {
  // Shortens the caller's view in place and returns the part after '?'. The '?' itself ends up in
  // neither. Both views still point into the caller's text.
  const size_t q = location.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = location.substr(q + 1);
  location = location.substr(0, q);
  return query;
}

}  // namespace

bool is_azure_location(std::string_view location, const AzureConfig& config) {
  if (starts_with_nocase(location, "az://") || starts_with_nocase(location, "abfs://") ||
      starts_with_nocase(location, "abfss://"))
    return true;
  // The endpoint must be followed by '/', so one ending in "/acct" does not claim a location under
  // "/acct2". The strict size test keeps the index in the next condition within range.
  if (!config.endpoint.empty() && location.size() > config.endpoint.size() &&
      location.substr(0, config.endpoint.size()) == config.endpoint &&
      location[config.endpoint.size()] == '/')
    return true;
  for (std::string_view scheme : {"https://", "http://"}) {
    if (!starts_with_nocase(location, scheme)) continue;
    std::string_view rest = location.substr(scheme.size());
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    std::string account, suffix;
    // Returning from inside the loop is enough, because a location can start with only one of the
    // two schemes. The account and suffix found are not needed here.
    return storage_host(host, account, suffix);
  }
  return false;
}

Res<AzureBlobPath> parse_azure_path(std::string_view location, const AzureConfig& config) {
  AzureBlobPath p;
  if (starts_with_nocase(location, "az://")) {
    p.account = config.account;
    if (p.account.empty())
      return bad(location,
                 "az:// names no account: set AZURE_STORAGE_ACCOUNT or "
                 "AZURE_STORAGE_CONNECTION_STRING");
    if (!valid_account(p.account))
      return bad(location, "the account name '" + p.account +
                               "' is not lower-case letters "
                               "and digits");
    if (auto s = split_container(location, location.substr(5), p); !s) return s.error();
    p.service = blob_service_url(config, p.account);
    return p;
  }
  if (starts_with_nocase(location, "abfs://") || starts_with_nocase(location, "abfss://")) {
    // Searching for "://" handles both "abfs" and "abfss", whose lengths differ.
    std::string_view rest = location.substr(location.find("://") + 3);
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const size_t at = authority.find('@');
    std::string suffix;
    if (at == std::string_view::npos || !storage_host(authority.substr(at + 1), p.account, suffix))
      return bad(location, "an abfs location is CONTAINER@ACCOUNT.dfs.core.windows.net/PATH");
    if (!valid_account(p.account))
      return bad(location, "the account name '" + p.account +
                               "' is not lower-case letters "
                               "and digits");
    std::string inner(authority.substr(0, at));
    inner += '/';
    if (slash != std::string_view::npos) inner += rest.substr(slash + 1);
    if (auto s = split_container(location, inner, p); !s) return s.error();
    // The configured endpoint is used only when it can belong to this account. Otherwise the
    // ".dfs." host is replaced by the ".blob." host with the same suffix, since requests go to the
    // blob service.
    if (!config.endpoint.empty() && (config.account.empty() || config.account == p.account))
      p.service = config.endpoint;
    else
      p.service = "https://" + p.account + ".blob." + suffix;
    return p;
  }
  std::string_view rest = location;
  // The query comes off before any matching, so it cannot end up in a container or blob name.
  // `location` keeps it for the error messages, which pass through bad().
  p.sas = std::string(split_query(rest));
  // The endpoint is tried before the host rules because a custom endpoint need not look like
  // ACCOUNT.blob.SUFFIX, and those rules would refuse it.
  if (!config.endpoint.empty() && rest.size() > config.endpoint.size() &&
      rest.substr(0, config.endpoint.size()) == config.endpoint &&
      rest[config.endpoint.size()] == '/') {
    p.service = config.endpoint;
    p.account = config.account;
    if (p.account.empty()) {
      // A path-style endpoint ends in the account's name.
      const std::string_view e = config.endpoint;
      p.account = lower(e.substr(e.rfind('/') + 1));
    }
    if (auto s =
            split_container(location, percent_decoded(rest.substr(config.endpoint.size() + 1)), p);
        !s)
      return s.error();
    return p;
  }
  const size_t scheme_end = rest.find("://");
  if (scheme_end == std::string_view::npos) return bad(location, "not an Azure location");
  const std::string_view after = rest.substr(scheme_end + 3);
  const size_t slash = after.find('/');
  const std::string_view host = after.substr(0, slash);
  std::string suffix;
  if (!storage_host(host, p.account, suffix) || !valid_account(p.account))
    return bad(location, "not an Azure blob service URL (https://ACCOUNT.blob.core.windows.net)");
  if (slash == std::string_view::npos) return bad(location, "names no container");
  if (auto s = split_container(location, percent_decoded(after.substr(slash + 1)), p); !s)
    return s.error();
  // A ".dfs." URL is also sent to the ".blob." host. The scheme written in the location is kept,
  // so http stays http whatever config.protocol says.
  p.service = lower(rest.substr(0, scheme_end)) + "://" + p.account + ".blob." + suffix;
  return p;
}

// `query` must already be encoded, as it is appended unchanged. The blob comes from the `blob`
// argument, not path.blob, and an empty one gives the container's own URL.
std::string blob_request_url(const AzureBlobPath& path, std::string_view blob,
                             const std::string& query) {
  std::string url = path.service + "/" + path.container;
  if (!blob.empty()) {
    url += "/";
    // Segments "." and ".." encoded: curl would resolve them, asking for another blob than the
    // one named (and one its signature does not cover).
    for (size_t at = 0; at <= blob.size();) {
      // Encoding segment by segment keeps each '/' as a separator, including doubled and trailing
      // ones: "a//b/" keeps all three.
      size_t end = blob.find('/', at);
      if (end == std::string_view::npos) end = blob.size();
      const std::string_view segment = blob.substr(at, end - at);
      url += segment == "." ? "%2E" : segment == ".." ? "%2E%2E" : uri_encode(segment, false);
      if (end < blob.size()) url += '/';
      at = end + 1;
    }
  }
  std::string q = query;
  // The SAS follows the caller's parameters, joined by '&' only when there are some: "comp=list"
  // and "sig=x" give "?comp=list&sig=x".
  if (!path.sas.empty()) q += (q.empty() ? "" : "&") + path.sas;
  if (!q.empty()) url += "?" + q;
  return url;
}

}  // namespace platform::remote
