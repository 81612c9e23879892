// S3 URLs and ListObjectsV2 (see s3.hpp).
#include "platform/remote/s3.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>

#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

bool valid_bucket(std::string_view b) {
  if (b.size() < 3 || b.size() > 63) return false;
  for (char c : b)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          (c >= 'A' && c <= 'Z') || c == '_'))
      return false;
  return true;
}

std::string pct_decode(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 &&
        hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

Res<S3Path> parse_s3_path(std::string_view url) {
  constexpr std::string_view kScheme = "s3://";
  if (url.substr(0, kScheme.size()) != kScheme)
    return Error::invalid_argument("'" + presentable_url(url) + "' is not an s3:// URL");
  url.remove_prefix(kScheme.size());
  const size_t slash = url.find('/');
  S3Path p{std::string(url.substr(0, slash)),
           slash == std::string_view::npos ? std::string() : std::string(url.substr(slash + 1))};
  if (!valid_bucket(p.bucket))
    return Error::invalid_argument("'" + presentable_url("s3://" + p.bucket) +
                                   "' does not name a valid bucket");
  return p;
}

std::string canonical_query(std::vector<std::pair<std::string, std::string>> params) {
  for (auto& [k, v] : params) {
    k = uri_encode(k, false);
    v = uri_encode(v, false);
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [k, v] : params) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

std::string s3_url(const S3Config& config, const std::string& region, const S3Path& path,
                   const std::string& query) {
  const std::string key = uri_encode(path.key, true);
  std::string url;
  if (!config.endpoint.empty()) {
    if (config.path_style) {
      url = config.endpoint + "/" + path.bucket + "/" + key;
    } else {
      const size_t scheme = config.endpoint.find("://");
      const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
      url = config.endpoint.substr(0, host) + path.bucket + "." + config.endpoint.substr(host) +
            "/" + key;
    }
  } else if (config.path_style || path.bucket.find('.') != std::string::npos) {
    // A dotted bucket cannot be a TLS host name under *.s3.amazonaws.com.
    url = "https://s3." + region + ".amazonaws.com/" + path.bucket + "/" + key;
  } else {
    url = "https://" + path.bucket + ".s3." + region + ".amazonaws.com/" + key;
  }
  if (!query.empty()) url += "?" + query;
  return url;
}

RemoteTarget s3_target(const S3Config& config, const S3Path& path) {
  RemoteTarget t;
  t.shown = "s3://" + path.bucket + "/" + path.key;
  t.url_for = [config, path](const std::string& region) {
    return s3_url(config, region.empty() ? config.region : region, path);
  };
  t.sign = config.credentials;
  for (const std::string& s : config.sources) t.sources += (t.sources.empty() ? "" : ", ") + s;
  return t;
}

Res<std::vector<ListedObject>> list_objects(const S3Config& config, const HttpClient& client,
                                            const std::string& bucket, const std::string& prefix,
                                            ListingStats* stats, int page_size,
                                            const ListingScope& scope) {
  std::vector<ListedObject> out;
  std::string token;
  std::string region = config.region;
  bool corrected = false;
  const std::string shown = "s3://" + bucket + "/" + prefix;
  for (int page = 0;; ++page) {
    std::vector<std::pair<std::string, std::string>> q = {
        {"list-type", "2"},
        {"max-keys", std::to_string(page_size)},
        {"prefix", prefix},
        {"encoding-type", "url"}};
    if (!token.empty()) q.emplace_back("continuation-token", token);
    if (scope.one_level) q.emplace_back("delimiter", "/");
    HttpRequest req;
    req.url = s3_url(config, region, S3Path{bucket, ""}, canonical_query(q));
    std::optional<SigV4> sign = config.credentials;
    if (sign) sign->region = region;
    req.sign = sign ? &*sign : nullptr;
    std::string body;
    HttpResponse resp;
    // Listing pages are small; a transport failure or 5xx is retried like a read.
    for (int attempt = 0;; ++attempt) {
      body.clear();
      auto r = client.perform(req, [&](long, const auto&, const char* d, size_t n) {
        if (body.size() + n > (64u << 20)) return false;
        body.append(d, n);
        return true;
      });
      if (stats) ++stats->requests;
      if (!r) return r.error();
      resp = std::move(*r);
      const long s = resp.status;
      if ((resp.transport_failed || s == 408 || s == 429 || s >= 500) && attempt < kMaxRetries)
        continue;
      break;
    }
    auto region_hdr = resp.headers.find("x-amz-bucket-region");
    if ((resp.status == 301 || resp.status == 400) && region_hdr != resp.headers.end() &&
        !corrected && region_hdr->second != region) {
      region = region_hdr->second;
      corrected = true;
      --page;
      continue;
    }
    if (resp.transport_failed || resp.status != 200) {
      std::string text = describe_failure(resp);
      if ((resp.status == 403 || resp.status == 401) && !config.credentials) {
        std::string sources;
        for (const auto& s : config.sources) sources += (sources.empty() ? "" : ", ") + s;
        text += "; no credentials were found (looked at: " + sources + ")";
      }
      const std::string message = "listing " + shown + ": " + text;
      return resp.status == 404 ? Error::not_found(message) : Error::io(message);
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size()))
      return Error::corruption("listing " + shown + ": the answer is not XML");
    pugi::xml_node root = doc.child("ListBucketResult");
    if (!root) return Error::corruption("listing " + shown + ": unexpected answer");
    const bool encoded = std::string(root.child_value("EncodingType")) == "url";
    for (pugi::xml_node c : root.children("Contents")) {
      ListedObject o;
      o.key = encoded ? pct_decode(c.child_value("Key")) : c.child_value("Key");
      if (!parse_u64(c.child_value("Size"), o.size))
        return Error::corruption("listing " + shown + ": key '" + scrub_secrets(o.key) +
                                 "' has no valid size");
      o.etag = c.child_value("ETag");
      o.modified_ms = parse_s3_time(c.child_value("LastModified")).value_or(0);
      if (o.size == 0 && !o.key.empty() && o.key.back() == '/') continue;
      out.push_back(std::move(o));
    }
    if (std::string(root.child_value("IsTruncated")) != "true" || out.size() >= scope.max_keys)
      break;
    std::string next = root.child_value("NextContinuationToken");
    if (next.empty() || next == token)
      return Error::corruption("listing " + shown + ": a truncated page without a new token");
    token = std::move(next);
    if (page > 100000) return Error::invalid_argument("listing " + shown + ": too many pages");
  }
  return out;
}

std::optional<int64_t> parse_s3_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
      t[16] != ':')
    return std::nullopt;
  auto number = [&](size_t at, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2);
  const auto h = number(11, 2), mi = number(14, 2), s = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(*y),
                                        std::chrono::month(static_cast<unsigned>(*mo)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok()) return std::nullopt;
  int64_t ms = 0;
  size_t at = 19;
  if (t[at] == '.') {
    int64_t scale = 100;
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, scale /= 10)
      ms += (t[at] - '0') * scale;
  }
  if (at + 1 != t.size() || t[at] != 'Z') return std::nullopt;
  const int64_t days = std::chrono::sys_days(day).time_since_epoch().count();
  return ((days * 24 + *h) * 60 + *mi) * 60000 + int64_t{*s} * 1000 + ms;
}

}  // namespace platform::remote
