// Azure blobs opened and listed (see azure_store.hpp).
#include "platform/remote/azure/azure_store.hpp"

#include <algorithm>
#include <chrono>
#include <pugixml.hpp>
#include <unordered_set>

#include "platform/remote/azure/azure_tokens.hpp"
#include "platform/remote/azure/shared_key.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// An answer the sink aborted is not worth repeating, since the same body would be refused again.
// Connection failures, 408, 429 and the whole 5xx range may pass, so both retry loops below try
// those again.
bool retriable(const HttpResponse& r) {
  return (r.transport_failed && !r.aborted_by_sink) || r.status == 408 || r.status == 429 ||
         r.status >= 500;
}

// The key of listed_. list() writes it and open() reads it, so both must pass the full blob name,
// not the name relative to the folder. Account and container names hold no '/', so two different
// blobs cannot share a key.
std::string blob_id(const AzureBlobPath& p, std::string_view blob) {
  return p.account + "/" + p.container + "/" + std::string(blob);
}

// An ETag as a header sends it: listings give it bare, answers quoted.
std::string quoted(std::string etag) {
  // An empty ETag stays empty instead of becoming a pair of quotes, which would look like a real
  // version.
  if (etag.empty() || etag.front() == '"') return etag;
  return "\"" + etag + "\"";
}

// "Mon, 04 Jan 2027 01:02:03 GMT" in milliseconds since 1970 (0: not that form).
int64_t parse_http_date(std::string_view t) {
  // A month's offset in this string is three times its zero-based number: "Mar" is found at 6, and
  // 6 / 3 + 1 gives 3. A match that straddles two names, such as "anF" at 1, is refused by the
  // month % 3 test below.
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (t.size() != 29 || t.substr(25) != " GMT") return 0;
  // Reads n digits at a fixed offset, or gives -1 at the first non-digit. The length check above
  // keeps each offset used below inside the text.
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const size_t month = kMonths.find(t.substr(8, 3));
  // The offsets follow the fixed layout: day at 5, month at 8, year at 12, then the time at 17, 20
  // and 23. The weekday and the separators are not looked at. A field that came back as -1 fails
  // the range checks that follow, and second 60 is let through for leap seconds.
  const int day = num(5, 2), year = num(12, 4), h = num(17, 2), m = num(20, 2), s = num(23, 2);
  if (month == std::string_view::npos || month % 3 || day < 1 || year < 1970 || h < 0 || h > 23 ||
      m < 0 || m > 59 || s < 0 || s > 60)
    return 0;
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month / 3 + 1)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // The range checks set no upper bound for the day; this refuses dates such as 31 Feb.
  if (!ymd.ok()) return 0;
  const int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  // For 04 Jan 2027 01:02:03, days is 20822 and the result is 1799024523000. The sum runs in 64
  // bits because days is int64_t.
  return ((days * 24 + h) * 60 + m) * 60000 + int64_t{s} * 1000;
}

// Makes a name sent by the server fit for an error message: at most 200 bytes are kept, control
// characters become '?', so a name cannot break the line, and known secrets are scrubbed last.
std::string shown_name(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, 200))
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return scrub_secrets(out);
}

}  // namespace

// Call it on a freshly built request for each attempt, as open() and list() do: headers are
// appended, so a second call on the same request would add the date and the authorization twice.
// Sas and Anonymous add no Authorization; a SAS must already be in the URL.
Status authorize_azure_request(const AzureAuth& auth, HttpRequest& request) {
  // curl gives a request with a body a form's Content-Type of its own unless one is set: the
  // signature must cover the one sent.
  if (request.method == "PUT" || request.method == "POST") {
    // The size test asks for more than the 13 characters of the name and colon, so a header
    // without a value does not count as a type.
    const bool typed =
        std::any_of(request.headers.begin(), request.headers.end(), [](const std::string& h) {
          return h.size() > 13 &&
                 (h.compare(0, 13, "Content-Type:") == 0 || h.compare(0, 13, "content-type:") == 0);
        });
    if (!typed) request.headers.push_back("Content-Type: application/octet-stream");
  }
  // The version and date headers go in before signing because Shared Key covers the x-ms- headers;
  // adding or changing one after the signature is computed would make the service reject the
  // request.
  request.headers.push_back(std::string("x-ms-version: ") + kAzureApiVersion);
  request.headers.push_back("x-ms-date: " + http_date_now());
  if (auth.kind == AzureAuth::Kind::SharedKey) {
    auto value = shared_key_authorization(auth.account, auth.key, auth.source, request.method,
                                          request.url, request.headers, request.body.size());
    if (!value) return value.error();
    remember_request_secret(*value);
    request.headers.push_back("Authorization: " + *value);
    request.follow_redirects = false;
  } else if (auth.kind == AzureAuth::Kind::Bearer) {
    // The token is asked for at each request, not kept in AzureAuth, so a long-lived file can go
    // on reading after its first token has expired.
    auto keys = auth.token->current();
    if (!keys) return keys.error();
    request.headers.push_back("Authorization: Bearer " + keys->secret_key);
    request.follow_redirects = false;
  }
  return {};
}

std::string azure_failure(const HttpResponse& response, const AzureAuth& auth) {
  std::string text = describe_failure(response);
  // An answer to HEAD has no body to take an error code from, so the header supplies it. Text that
  // already holds a '(' is left as it is, which avoids giving a code twice.
  if (auto code = response.headers.find("x-ms-error-code");
      code != response.headers.end() && text.find('(') == std::string::npos)
    text += " (" + presentable_text(shown_name(code->second)) + ")";
  if (!response.transport_failed && (response.status == 401 || response.status == 403)) {
    if (auth.kind == AzureAuth::Kind::Anonymous)
      text += "; no credentials were found (looked at: " + auth.looked_at + ")";
    else
      text += "; " +
              std::string(auth.kind == AzureAuth::Kind::Sas         ? "with the SAS token"
                          : auth.kind == AzureAuth::Kind::SharedKey ? "signed with the account key"
                                                                    : "with a bearer token") +
              " from " + auth.source;
  }
  return text;
}

Res<BlobPage> parse_blob_page(std::string_view body, const std::string& prefix,
                              const std::string& shown) {
  // pugixml expands only the predefined entities and character references: no answer grows
  // in the parsing.
  pugi::xml_document doc;
  // load_buffer takes the length explicitly, so the body need not end in a zero byte.
  if (!doc.load_buffer(body.data(), body.size()))
    return Error::corruption("listing " + shown + ": the answer is not XML");
  pugi::xml_node root = doc.child("EnumerationResults");
  if (!root) return Error::corruption("listing " + shown + ": unexpected answer");
  BlobPage page;
  pugi::xml_node blobs = root.child("Blobs");
  for (pugi::xml_node b : blobs.children("Blob")) {
    ++page.entries;
    pugi::xml_node name = b.child("Name");
    ListedObject o;
    // The service marks names that XML cannot carry with Encoded="true" and sends them %-encoded.
    // Names without the mark are taken literally, so a '%' in them stays a '%'.
    o.key = std::string_view(name.attribute("Encoded").value()) == "true"
                ? percent_decoded(name.child_value())
                : name.child_value();
    // list() cuts prefix.size() characters off each name, so a name outside the prefix must be
    // refused here, before it could be shown or opened as something it is not.
    if (o.key.size() < prefix.size() || o.key.compare(0, prefix.size(), prefix) != 0)
      return Error::corruption("listing " + shown + ": the server listed blob '" +
                               shown_name(o.key) + "', which does not start with the prefix '" +
                               shown_name(prefix) + "'");
    pugi::xml_node props = b.child("Properties");
    if (!parse_u64(props.child_value("Content-Length"), o.size))
      return Error::corruption("listing " + shown + ": blob '" + shown_name(o.key) +
                               "' has no valid Content-Length");
    o.etag = quoted(props.child_value("Etag"));
    o.modified_ms = parse_http_date(props.child_value("Last-Modified"));
    // Directories of a hierarchical namespace, and "folder" markers, hold no data.
    if (std::string_view(props.child_value("ResourceType")) == "directory") continue;
    if (o.size == 0 && !o.key.empty() && o.key.back() == '/') continue;
    page.blobs.push_back(std::move(o));
  }
  for ([[maybe_unused]] pugi::xml_node p : blobs.children("BlobPrefix")) ++page.entries;
  // A missing or empty NextMarker reads as "", which list() takes as the end of the listing.
  page.next_marker = root.child_value("NextMarker");
  return page;
}

// Members are initialized in the order they are declared, so env_ must stay before config_, which
// is computed from it. A bad configuration does not fail the construction; config_ keeps the error
// and parse() returns it.
AzureStore::AzureStore(AzureEnvironment env, std::shared_ptr<const HttpClient> client)
    : env_(std::move(env)), config_(azure_config(env_)), client_(std::move(client)) {}

AzureStore& AzureStore::process() {
  static AzureStore store(AzureEnvironment::from_process(), HttpClient::shared());
  return store;
}

bool AzureStore::recognizes(std::string_view location) const {
  static const AzureConfig kNone;
  // With broken settings the locations are matched against an empty configuration, so an Azure
  // location is still claimed here and parse() then reports what is wrong with the settings.
  return is_azure_location(location, config_ ? *config_ : kNone);
}

Res<AzureBlobPath> AzureStore::parse(std::string_view location) const {
  if (!config_) return config_.error();
  return parse_azure_path(location, *config_);
}

// Dereferences config_ unchecked, so the path must come from a parse() that succeeded. The first
// credential that applies wins: SAS, then account key, then the token sources, else Anonymous with
// the list of places tried.
Res<AzureAuth> AzureStore::resolve(const AzureBlobPath& path) {
  const AzureConfig& c = *config_;
  // Settings that name no account apply to whichever account is asked for. If they name "one" and
  // the path is in "two", their SAS and key are skipped and the search goes straight to tokens.
  const bool configured = c.account.empty() || c.account == path.account;
  AzureAuth a;
  if (configured && !c.sas.empty()) {
    a.kind = AzureAuth::Kind::Sas;
    a.sas = c.sas;
    a.source = c.sas_source;
    return a;
  }
  if (configured && !c.key.empty()) {
    a.kind = AzureAuth::Kind::SharedKey;
    a.account = path.account;
    a.key = c.key;
    a.source = c.key_source;
    return a;
  }
  std::vector<std::string> looked_at = {"AZURE_STORAGE_SAS_TOKEN", "AZURE_STORAGE_KEY",
                                        "AZURE_STORAGE_CONNECTION_STRING"};
  if (auto found = azure_token_source(env_, *client_, looked_at)) {
    // A source that was found but failed ends the search with its error instead of falling back to
    // anonymous access, which would hide the cause.
    if (!*found) return found->error();
    a.kind = AzureAuth::Kind::Bearer;
    a.source = (*found)->source;
    a.token = (*found)->refresh;
    return a;
  }
  for (const std::string& s : looked_at) a.looked_at += (a.looked_at.empty() ? "" : ", ") + s;
  return a;
}

Res<AzureAuth> AzureStore::auth_for(const AzureBlobPath& path) {
  // A location's own SAS is neither cached nor copied into the result: it belongs to this one
  // location, and path.sas already holds it for the URL. The made-up host merely turns the query
  // into a URL, the form remember_url_secrets takes.
  if (!path.sas.empty()) {
    remember_url_secrets("https://h/?" + path.sas);
    AzureAuth a;
    a.kind = AzureAuth::Kind::Sas;
    a.source = "the location's SAS token";
    return a;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = auths_.find(path.account); it != auths_.end()) return it->second;
  }
  // Resolving may send requests or run a command, so it happens outside the lock. Two threads may
  // both resolve the same account; emplace keeps the first result and both return that one. Errors
  // are not kept, so the next call tries again.
  auto a = resolve(path);
  if (!a) return a.error();
  std::lock_guard<std::mutex> lock(mu_);
  return auths_.emplace(path.account, std::move(*a)).first->second;
}

Res<std::shared_ptr<RandomAccessFile>> AzureStore::open(const std::string& location,
                                                        RetryPolicy retry) {
  auto parsed = parse(location);
  if (!parsed) return parsed.error();
  AzureBlobPath path = std::move(*parsed);
  const std::string shown = presentable_url(location);
  if (path.blob.empty() || path.blob.back() == '/')
    return Error::invalid_argument("'" + shown + "' names a folder, not a blob");
  auto auth = auth_for(path);
  if (!auth) return auth.error().with_context(shown);
  // The SAS must be in the path before the URL is built, since blob_request_url appends it from
  // there. One given by the location takes precedence.
  if (auth->kind == AzureAuth::Kind::Sas && path.sas.empty()) path.sas = auth->sas;
  const std::string url = blob_request_url(path, path.blob);
  std::optional<ListedVersion> listed;
  uint64_t head_requests = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = listed_.find(blob_id(path, path.blob)); it != listed_.end()) listed = it->second;
  }
  if (!listed) {
    // Get Blob Properties: the size and ETag that the tail's absolute range and If-Match need.
    RetryClock retries(retry);
    // Each round builds and authorizes a new request, so a retry after a wait carries a current
    // date, signature and token.
    while (true) {
      HttpRequest head;
      head.method = "HEAD";
      head.url = url;
      if (auto s = authorize_azure_request(*auth, head); !s) return s.error().with_context(shown);
      auto resp =
          client_->perform(head, [](long, const auto&, const char*, size_t) { return true; });
      ++head_requests;
      if (!resp) return resp.error().with_context(shown);
      if (!resp->transport_failed && resp->status == 200) {
        ListedVersion v;
        auto cl = resp->headers.find("content-length");
        if (cl == resp->headers.end() || !parse_u64(cl->second, v.size))
          return Error::corruption(shown + ": the blob's properties give no valid Content-Length");
        if (auto e = resp->headers.find("etag"); e != resp->headers.end()) v.etag = e->second;
        listed = v;
        break;
      }
      if (retriable(*resp)) {
        // wait() gives a text when no further attempt is to be made, and that text ends the error
        // message; without one the loop goes round again.
        if (auto stop = retries.wait(*resp))
          return Error::io(shown + ": " + azure_failure(*resp, *auth) + *stop);
        continue;
      }
      const std::string text = shown + ": " + azure_failure(*resp, *auth);
      return resp->status == 404 ? Error::not_found(text) : Error::io(text);
    }
  }
  RemoteTarget target;
  target.shown = shown;
  target.url_for = [url](const std::string&) { return url; };
  // The target outlives this call, so the lambda holds its own copy of the credential; copies
  // share one token source.
  const AzureAuth a = *auth;
  target.prepare = [a](HttpRequest& r) { return authorize_azure_request(a, r); };
  target.credential_source = a.kind == AzureAuth::Kind::Anonymous ? "" : a.source;
  target.sources = a.looked_at;
  target.prior_requests = head_requests;
  auto f = RemoteFile::open(std::move(target), client_, footer_probe_bytes(), retry, &*listed);
  if (!f) return f.error();
  return std::shared_ptr<RandomAccessFile>(std::move(*f));
}

Res<std::vector<ListedFile>> AzureStore::list(const std::string& folder, const FolderScope& scope,
                                              int page_size, const ListingLimits& limits,
                                              ListingStats* stats) {
  auto parsed = parse(folder);
  if (!parsed) return parsed.error();
  AzureBlobPath path = std::move(*parsed);
  const std::string shown = presentable_url(folder);
  auto auth = auth_for(path);
  if (!auth) return auth.error().with_context("listing " + shown);
  if (auth->kind == AzureAuth::Kind::Sas && path.sas.empty()) path.sas = auth->sas;
  std::string prefix = path.blob;
  // Without the slash, folder "data" would also match "data2/x".
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  auto over = [&](const std::string& what) {
    return Error::invalid_argument("listing " + shown + ": " + what);
  };
  // Enough to know a folder is not empty need not fetch a page of 5000.
  page_size = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(page_size, 1)),
                                                std::max<size_t>(1, scope.max_files)));
  std::vector<ListedObject> found;
  std::unordered_set<size_t> markers_seen;
  std::string marker;
  uint64_t text_bytes = 0;
  int empty_pages = 0;
  for (int page = 0;; ++page) {
    if (page >= limits.max_pages)
      return over("more than " + std::to_string(limits.max_pages) +
                  " pages (the limit for one listing)");
    std::string query = "restype=container&comp=list&maxresults=" + std::to_string(page_size);
    if (!prefix.empty()) query += "&prefix=" + uri_encode(prefix, false);
    if (scope.one_level) query += "&delimiter=%2F";
    if (!marker.empty()) query += "&marker=" + uri_encode(marker, false);
    const std::string url = blob_request_url(path, "", query);
    std::string body;
    HttpResponse resp;
    std::string gave_up;
    RetryClock retries(limits.retry);
    while (true) {
      HttpRequest req;
      req.url = url;
      req.stall = limits.stall;
      if (auto s = authorize_azure_request(*auth, req); !s)
        return s.error().with_context("listing " + shown);
      // A failed attempt may have left part of an answer behind, which must not run into the next
      // one.
      body.clear();
      bool too_large = false;
      auto r = client_->perform(req, [&](long, const auto&, const char* d, size_t n) {
        // Written as a subtraction so that the sum cannot overflow. It does not wrap either,
        // because body never grows past max_page_bytes.
        if (n > limits.max_page_bytes - body.size()) {
          too_large = true;
          return false;
        }
        body.append(d, n);
        return true;
      });
      if (stats) ++stats->requests;
      if (!r) return r.error().with_context("listing " + shown);
      // Tested before the response is looked at: the sink's own abort should be reported as the
      // size limit, not as a failed transfer.
      if (too_large)
        return over("a page of the answer exceeds " + std::to_string(limits.max_page_bytes) +
                    " bytes (the limit for one page)");
      resp = std::move(*r);
      if (!retriable(resp)) break;
      auto stop = retries.wait(resp);
      if (!stop) continue;
      gave_up = *stop;
      break;
    }
    if (resp.transport_failed || resp.status != 200) {
      const std::string message = "listing " + shown + ": " + azure_failure(resp, *auth) + gave_up;
      return resp.status == 404 ? Error::not_found(message) : Error::io(message);
    }
    auto blobs = parse_blob_page(body, prefix, shown);
    if (!blobs) return blobs.error();
    for (ListedObject& o : blobs->blobs) {
      text_bytes += o.key.size() + o.etag.size();
      found.push_back(std::move(o));
    }
    if (found.size() > limits.max_keys)
      return over("more than " + std::to_string(limits.max_keys) +
                  " blobs (the limit for one listing)");
    if (text_bytes > limits.max_text_bytes)
      return over("the names listed exceed " + std::to_string(limits.max_text_bytes) +
                  " bytes (the limit for one listing)");
    std::string& next = blobs->next_marker;
    // Stops once enough blobs are found. The last page is kept whole, so the result may exceed
    // max_files: with max_files 3 and pages of 2, it can hold 4.
    if (next.empty() || found.size() >= scope.max_files) break;
    // Pages without entries are legal as long as they carry a marker. They are counted over the
    // whole listing, not in a row, so max_empty_pages bounds their total.
    if (blobs->entries == 0 && ++empty_pages > limits.max_empty_pages)
      return over("more than " + std::to_string(limits.max_empty_pages) +
                  " pages that list nothing but go on (the limit for one listing)");
    if (next.size() > kMaxBlobMarkerBytes)
      return over("a marker of " + std::to_string(next.size()) + " bytes, more than the " +
                  std::to_string(kMaxBlobMarkerBytes) + " a marker may have");
    // Seeing a marker again means the listing goes in a circle. Hashes are stored instead of the
    // markers, which keeps this set small over many pages.
    if (!markers_seen.insert(std::hash<std::string>{}(next)).second)
      return Error::corruption("listing " + shown +
                               ": a marker repeats one given before (the listing would never "
                               "end)");
    marker = std::move(next);
  }
  std::vector<ListedFile> out;
  out.reserve(found.size());
  {
    // Versions are recorded after the whole listing has succeeded, replacing older ones, so that
    // open() can skip its HEAD. This must come before the loop below, which moves the ETags out of
    // found.
    std::lock_guard<std::mutex> lock(mu_);
    for (const ListedObject& o : found)
      listed_[blob_id(path, o.key)] = ListedVersion{o.size, o.etag};
  }
  for (ListedObject& o : found)
    if (o.key.size() > prefix.size())  // a blob named as the folder itself is not below it
      out.push_back(
          ListedFile{o.key.substr(prefix.size()), o.size, std::move(o.etag), o.modified_ms});
  return out;
}

}  // namespace platform::remote
