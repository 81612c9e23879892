// S3 URLs and ListObjectsV2 (see s3.hpp).
#include "platform/remote/s3.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "platform/remote/iso_time.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// Turns S3 addresses into request URLs and walks a bucket listing page by page into one vector of
// objects. list_objects drives the walk: it builds a signed or unsigned request, retries it, hands
// the body to parse_listing_page, and lets take_listing_page move the objects out and decide
// whether another page follows. The continuation token, the region and the tally carry over from
// page to page, and a page that fails ends the listing with an error instead of a partial result.
// The decoding and time helpers turn the server's text into keys and milliseconds.
bool valid_bucket(std::string_view b) {
  if (b.size() < 3 || b.size() > 63) return false;
  for (char c : b)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          (c >= 'A' && c <= 'Z') || c == '_'))
      return false;
  return true;
}

// Undoes encoding-type=url in one pass: "a%2Fb+c" becomes "a/b c". A literal plus has to arrive as
// %2B, since a bare one is read as a space.
std::string pct_decode(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs both hex digits inside the text; a cut-off "%4" or a malformed "%zz" is
    // copied through unchanged.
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

// A key or prefix as an error shows it: control bytes as \xHH (a key is the server's text and
// must not reach a terminal as escape sequences), at most 200 bytes of it.
std::string shown_text(std::string_view raw) {
  static const char* hex = "0123456789ABCDEF";
  const std::string scrubbed = scrub_secrets(raw);  // a key may echo a secret of ours
  const std::string_view text = scrubbed;
  std::string out;
  // The cut counts bytes of the scrubbed text before escaping, so the result can be longer than
  // 200: a byte 0x1B alone becomes the four characters \x1B.
  for (char ch : text.substr(0, 200)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  if (text.size() > 200) out += "...";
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

// Works on its own copy of the parameters and encodes before it sorts, because SigV4 orders the
// encoded names. For example {prefix: x, list-type: 2} comes out as "list-type=2&prefix=x".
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

// A custom endpoint takes precedence and leaves the region out of the URL; without one, the region
// is part of the AWS host name. The query is appended as it stands, so it must already be encoded.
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
  // The closure holds copies of the configuration and path, so the target stays usable after the
  // caller's objects are gone. An empty region means the configured one.
  t.url_for = [config, path](const std::string& region) {
    return s3_url(config, region.empty() ? config.region : region, path);
  };
  t.sign = config.credentials;
  t.credential_source = config.credential_source;
  for (const std::string& s : config.sources) t.sources += (t.sources.empty() ? "" : ", ") + s;
  return t;
}

// Reads Contents first, then CommonPrefixes, counting both as entries. One bad key or size rejects
// the whole page, so a caller never gets part of one.
Res<ListingPage> parse_listing_page(std::string_view body, const std::string& prefix,
                                    const std::string& shown) {
  // pugixml expands only the predefined entities and character references: a document type's
  // own entities are never read, so no answer grows in the parsing.
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size()))
    return Error::corruption("listing " + shown + ": the answer is not XML");
  pugi::xml_node root = doc.child("ListBucketResult");
  if (!root) return Error::corruption("listing " + shown + ": unexpected answer");
  ListingPage page;
  // Names are decoded only when the answer says they are encoded; otherwise a key that really
  // holds '+' or '%' would be changed.
  const bool encoded = std::string_view(root.child_value("EncodingType")) == "url";
  for (pugi::xml_node c : root.children("Contents")) {
    ++page.entries;
    ListedObject o;
    o.key = encoded ? pct_decode(c.child_value("Key")) : c.child_value("Key");
    // Taken before folder markers are skipped and before the key is moved away, so a page of
    // nothing but markers still has a place to go on from.
    page.next_marker = std::max(page.next_marker, o.key);
    if (o.key.size() < prefix.size() || o.key.compare(0, prefix.size(), prefix) != 0)
      return Error::corruption("listing " + shown + ": the server listed key '" +
                               shown_text(o.key) + "', which does not start with the prefix '" +
                               shown_text(prefix) + "'");
    if (!parse_u64(c.child_value("Size"), o.size))
      return Error::corruption("listing " + shown + ": key '" + shown_text(o.key) +
                               "' has no valid size");
    o.etag = c.child_value("ETag");
    // A missing or unreadable time becomes 0 and does not fail the listing, unlike a bad size.
    o.modified_ms = parse_s3_time(c.child_value("LastModified")).value_or(0);
    // The marker has already been counted in entries, so a page holding only markers is not taken
    // for an empty one.
    if (o.size == 0 && !o.key.empty() && o.key.back() == '/') continue;
    page.objects.push_back(std::move(o));
  }
  for (pugi::xml_node c : root.children("CommonPrefixes")) {
    ++page.entries;
    const std::string common =
        encoded ? pct_decode(c.child_value("Prefix")) : std::string(c.child_value("Prefix"));
    page.next_marker = std::max(page.next_marker, common);
  }
  page.truncated = std::string_view(root.child_value("IsTruncated")) == "true";
  page.next_token = root.child_value("NextContinuationToken");
  // A marker stated by the server replaces the greatest name gathered above.
  if (const std::string_view stated = root.child_value("NextMarker"); !stated.empty())
    page.next_marker = encoded ? pct_decode(stated) : std::string(stated);
  return page;
}

// The outer loop runs once per page, the inner one once per attempt at that page. Both keep their
// state in locals, so the configuration is never altered by a region the server names.
Res<std::vector<ListedObject>> list_objects(const S3Config& config, const HttpClient& client,
                                            const std::string& bucket, const std::string& prefix,
                                            ListingStats* stats, int page_size,
                                            const ListingScope& scope,
                                            const ListingLimits& limits) {
  std::vector<ListedObject> out;
  std::string token;
  // Hashes of every token so far: a listing that comes back to one would never end.
  std::unordered_set<size_t> tokens_seen;
  ListingTally tally;
  std::string region = config.region;
  bool corrected = false;
  const std::string shown = "s3://" + bucket + "/" + prefix;
  auto over = [&](const std::string& what) {
    return Error::invalid_argument("listing " + shown + ": " + what);
  };
  for (int page = 0;; ++page) {
    // Pages count from 0, so a limit of 10 lets pages 0 to 9 through and fails before an eleventh
    // is requested.
    if (page >= limits.max_pages)
      return over("more than " + std::to_string(limits.max_pages) +
                  " pages (the limit for one listing)");
    std::vector<std::pair<std::string, std::string>> q = {
        {"list-type", "2"},
        {"max-keys", std::to_string(page_size)},
        {"prefix", prefix},
        {"encoding-type", "url"}};
    if (!token.empty()) q.emplace_back("continuation-token", token);
    if (scope.one_level) q.emplace_back("delimiter", "/");
    HttpRequest req;
    req.url = s3_url(config, region, S3Path{bucket, ""}, canonical_query(q));
    req.stall = limits.stall;
    // A copy, so that the region in use now can be put into it. The request keeps only a pointer
    // to this copy, which therefore has to live until the attempts below are over.
    std::optional<SigV4> sign = config.credentials;
    if (sign) sign->region = region;
    req.sign = sign ? &*sign : nullptr;
    std::string body;
    HttpResponse resp;
    std::string gave_up;  // why the last failure was not retried, when a bound said so
    // Created anew for each page, so retries spent on one page do not use up those of the next.
    RetryClock retries(limits.retry);
    while (true) {
      // A failed attempt may have delivered part of a body; without this the next attempt would be
      // appended to it.
      body.clear();
      bool too_large = false;
      auto r = client.perform(req, [&](long, const auto&, const char* d, size_t n) {
        // Written as a subtraction so that the sum cannot overflow; the body never exceeds the
        // limit, so the difference cannot wrap. With 16 bytes allowed and 10 held, a chunk of 6
        // fits and one of 7 stops the transfer.
        if (n > limits.max_page_bytes - body.size()) {
          too_large = true;
          return false;
        }
        body.append(d, n);
        return true;
      });
      // Counts attempts, not pages: a page that succeeds on its third try adds 3.
      if (stats) ++stats->requests;
      if (!r) return r.error();
      if (too_large)
        return over("a page of the answer exceeds " + std::to_string(limits.max_page_bytes) +
                    " bytes (the limit for one page)");
      resp = std::move(*r);
      const long s = resp.status;
      // A transfer stopped by our own sink is not retried, as the same answer would only be
      // refused again.
      const bool retriable =
          (resp.transport_failed && !resp.aborted_by_sink) || s == 408 || s == 429 || s >= 500;
      if (!retriable) break;
      auto stop = retries.wait(resp);
      if (!stop) continue;
      gave_up = *stop;
      break;
    }
    auto region_hdr = resp.headers.find("x-amz-bucket-region");
    // A bucket in another region answers with that region's name, and the same page is asked for
    // again there. This happens once per listing, so two regions that point at each other cannot
    // keep it going.
    if ((resp.status == 301 || resp.status == 400) && region_hdr != resp.headers.end() &&
        !corrected && region_hdr->second != region) {
      region = region_hdr->second;
      corrected = true;
      // Cancels the loop's ++page, so the repeated request does not count against max_pages. The
      // token is untouched.
      --page;
      continue;
    }
    if (resp.transport_failed || resp.status != 200) {
      std::string text = describe_failure(resp);
      if ((resp.status == 403 || resp.status == 401) && !config.credentials) {
        std::string sources;
        for (const auto& s : config.sources) sources += (sources.empty() ? "" : ", ") + s;
        text += "; no credentials were found (looked at: " + sources + ")";
      } else if ((resp.status == 403 || resp.status == 401) && !config.credential_source.empty()) {
        text += "; signed with credentials from " + config.credential_source;
      }
      const std::string message = "listing " + shown + ": " + text + gave_up;
      // Only a 404 becomes not_found, which lets callers tell a missing bucket from other
      // failures.
      return resp.status == 404 ? Error::not_found(message) : Error::io(message);
    }
    auto parsed = parse_listing_page(body, prefix, shown);
    if (!parsed) return parsed.error();
    // The objects of this page are moved out here, but next_token stays in the parsed page and is
    // still valid below.
    auto more = take_listing_page(*parsed, out, tally, limits, scope);
    if (!more) return over(more.error());
    if (!*more) break;
    std::string& next = parsed->next_token;
    if (next.empty())
      return Error::corruption("listing " + shown + ": a truncated page without a new token");
    if (next.size() > kMaxContinuationTokenBytes)
      return over("a continuation token of " + std::to_string(next.size()) +
                  " bytes, more than the " + std::to_string(kMaxContinuationTokenBytes) +
                  " a token may have");
    // The insert reports false when the hash is already in the set, which covers longer cycles (A,
    // B, A) as well as an immediate repeat.
    if (!tokens_seen.insert(std::hash<std::string>{}(next)).second)
      return Error::corruption("listing " + shown +
                               ": a continuation token repeats one given before (the listing "
                               "would never end)");
    token = std::move(next);
  }
  return out;
}

// Moves the whole page first and judges afterwards, so the limits apply to the last page too.
// False means the listing is finished, an error that a limit was passed.
Result<bool, std::string> take_listing_page(ListingPage& page, std::vector<ListedObject>& out,
                                            ListingTally& tally, const ListingLimits& limits,
                                            const ListingScope& scope) {
  for (ListedObject& o : page.objects) {
    // Has to come before the move, which leaves the strings' sizes unspecified.
    tally.text_bytes += o.key.size() + o.etag.size();
    out.push_back(std::move(o));
  }
  if (out.size() > limits.max_keys)
    return "more than " + std::to_string(limits.max_keys) + " keys (the limit for one listing)";
  if (tally.text_bytes > limits.max_text_bytes)
    return "the keys listed exceed " + std::to_string(limits.max_text_bytes) +
           " bytes (the limit for one listing)";
  // The scope ends a listing without error and without trimming: with max_keys 1, a first page of
  // 1000 objects returns all 1000.
  if (!page.truncated || out.size() >= scope.max_keys) return false;
  // The count is for the whole listing and is not reset by a page with entries. With the default
  // of 5, the sixth empty truncated page is the error.
  if (page.entries == 0 && ++tally.empty_pages > limits.max_empty_pages)
    return "more than " + std::to_string(limits.max_empty_pages) +
           " truncated pages that list nothing (the limit for one listing)";
  return true;
}

std::optional<int64_t> parse_s3_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z.
  const std::optional<IsoDateTime> when = parse_iso_date_time(t, /*space_for_t=*/false);
  // The first 19 characters are the date and time; a twentieth must exist before t[19] is read
  // below.
  if (!when || t.size() < 20) return std::nullopt;
  int64_t ms = 0;
  size_t at = 19;
  if (t[at] == '.') {
    int64_t scale = 100;
    // Each digit weighs a tenth of the one before: ".789" adds 700, 80 and 9. From the fourth
    // digit on the scale is 0, so finer fractions are cut off, not rounded.
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, scale /= 10)
      ms += (t[at] - '0') * scale;
  }
  // Exactly one character, the 'Z', may be left. The length is tested first, so a fraction that
  // runs to the end of the text is rejected without reading past it.
  if (at + 1 != t.size() || t[at] != 'Z') return std::nullopt;
  // Days since 1970 are scaled up to minutes and then to milliseconds: 1970-01-02T00:01:00Z is (1
  // * 24 * 60 + 1) * 60000 = 86460000.
  const int64_t days = std::chrono::sys_days(when->day).time_since_epoch().count();
  return ((days * 24 + when->hour) * 60 + when->minute) * 60000 + int64_t{when->second} * 1000 +
         ms;
}

}  // namespace platform::remote
