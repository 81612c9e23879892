// libcurl behind HttpClient: share handle, signing, redirects, header capture, safe URLs.
#include "platform/remote/http_client.hpp"

#include <curl/curl.h>
#include <pugixml.hpp>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// Runs HTTP exchanges on libcurl and turns their failures into text for messages. perform() makes
// a new easy handle for each hop and gives curl a Transfer, through which on_header() and
// on_body() fill the response: a 2xx body goes to the caller's sink, the start of another is kept
// for describe_failure(). Redirects are followed in perform()'s own loop, so that it can compare
// hosts and drop credentials between hops. Threads have the share handle in common, guarded by one
// mutex per kind of data; curl_global_init() must run before it is made, as shared() arranges.
constexpr int kMaxRedirects = 5;
// The start of an error answer's body is kept for its message; the rest is not read at all, so
// an error answer without end cannot hold a transfer open.
constexpr size_t kMaxErrorBody = 64 * 1024;
// The SHA-256 of an empty body: curl signs it but does not send it, and S3 servers require it.
constexpr const char* kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The cast to unsigned char is needed because tolower() is undefined for negative values other
// than EOF.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n'))
    --b;
  return std::string(s.substr(a, b - a));
}

// What the callbacks of one hop need. It owns nothing: sink, handle and response belong to
// perform() or its caller and outlive the transfer.
struct Transfer {
  const BodySink* sink = nullptr;
  CURL* easy = nullptr;
  HttpResponse* response = nullptr;
  long status = 0;
  size_t header_bytes = 0;  // of the current answer
  bool error_body_full = false;
};

// curl calls this once per header line, the status line and the closing blank line included. A
// header sent twice keeps its last value.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response->headers.clear();  // a new response (after 100-continue or a redirect)
    // The limit holds for each answer by itself, so the count restarts with the status line.
    t->header_bytes = n;
    return n;
  }
  t->header_bytes += n;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->response->headers_too_large = true;
    return 0;  // curl stops the transfer
  }
  // A line without a colon, such as the blank one, or with an empty name is passed over, not
  // refused.
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0)
    t->response->headers[lower(std::string(line.substr(0, colon)))] =
        trim(line.substr(colon + 1));
  return n;
}

// A return value other than n makes curl end the transfer with CURLE_WRITE_ERROR; the flags set
// here tell perform() and its caller which side stopped it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) {
    if (!(*t->sink)(status, t->response->headers, data, n)) {
      t->response->aborted_by_sink = true;
      return 0;
    }
    t->response->body_bytes += n;
    return n;
  }
  std::string& body = t->response->error_body;
  // The body never exceeds kMaxErrorBody, so the subtraction cannot wrap. With 65000 bytes held, a
  // chunk of 1000 adds only 536.
  body.append(data, std::min(n, kMaxErrorBody - body.size()));
  if (body.size() < kMaxErrorBody) return n;
  // Tells this deliberate stop from a sink's refusal, since both reach perform() as
  // CURLE_WRITE_ERROR.
  t->error_body_full = true;
  return 0;  // curl stops here; the answer's status stands
}

// The request headers curl sent: an Authorization value (SigV4's that curl computed, with its
// signature alone, or Basic from a URL's user information) is remembered so that a server
// echoing it has it cut out of every message.
int on_sent(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  constexpr std::string_view kName = "authorization:";
  // curl's data is not null-terminated, hence a view with its size, which is then taken apart line
  // by line.
  std::string_view block(data, size);
  while (!block.empty()) {
    const size_t nl = block.find('\n');
    const std::string_view line = block.substr(0, nl);
    block.remove_prefix(nl == std::string_view::npos ? block.size() : nl + 1);
    if (line.size() <= kName.size() || lower(std::string(line.substr(0, kName.size()))) != kName)
      continue;
    const std::string value = trim(line.substr(kName.size()));
    remember_request_secret(value);
    // The 10 below is the length of "Signature=". When no comma follows, find() gives npos and the
    // count stays huge, so substr() takes the rest of the value.
    const size_t sig = value.find("Signature=");
    if (sig != std::string::npos)
      remember_request_secret(value.substr(sig + 10, value.find(',', sig) - (sig + 10)));
  }
  return 0;
}

// Whether the URL's authority holds user information ("user:password@host").
bool has_user_info(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string_view rest = url.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

std::string host_of(const std::string& url) {
  CURLU* u = curl_url();
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = lower(h);
    curl_free(h);
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK && p)
      host += std::string(":") + p;
    curl_free(p);
  }
  curl_url_cleanup(u);
  return host;
}

std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s) out = std::string(s);
    curl_free(s);
  }
  curl_url_cleanup(u);
  return out;
}

// The first variable that is set and not empty wins; null leaves curl its own default bundle. The
// pointer is into the environment, not a copy.
const char* ca_bundle() {
  for (const char* name : {"AWS_CA_BUNDLE", "SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return nullptr;
}

}  // namespace

struct HttpClient::Impl {
  CURLSH* share = nullptr;
  // Indexed by curl_lock_data, so work on DNS entries does not wait for work on TLS sessions.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  mutable std::atomic<uint64_t> requests{0};
  mutable std::atomic<uint64_t> bytes{0};
};

namespace {
// The access kind is ignored: readers lock exclusively too, as share_unlock() is not told which
// kind it ends.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::Impl*>(user)->locks[static_cast<size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
}
}  // namespace

std::shared_ptr<HttpClient> HttpClient::shared() {
  static std::once_flag once;
  // Has to come before the client below, whose constructor already calls into curl.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  static std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
  return client;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  impl_->share = curl_share_init();
  // The lock callbacks and their user data are set before any data is shared. impl_ is on the heap
  // and the client cannot be copied, so the pointer handed to curl stays valid.
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

// Runs while impl_ still exists, since cleanup may call the lock callbacks. No perform() may be
// running by then.
HttpClient::~HttpClient() { curl_share_cleanup(impl_->share); }

uint64_t HttpClient::requests() const { return impl_->requests.load(); }
uint64_t HttpClient::bytes_received() const { return impl_->bytes.load(); }

Res<HttpResponse> HttpClient::perform(const HttpRequest& request, const BodySink& sink) const {
  HttpResponse response;
  std::string url = request.url;
  const std::string first_host = host_of(url);
  const SigV4* sign = request.sign;
  SigV4 fresh;
  // Refreshed keys are fetched once per call, and later hops reuse them. They go into a local
  // copy, as the caller's SigV4 is const and may be in use by other threads.
  if (sign && sign->refresh) {
    auto keys = sign->refresh->current();
    if (!keys) return keys.error();
    fresh = *sign;
    fresh.access_key = std::move(keys->access_key);
    fresh.secret_key = std::move(keys->secret_key);
    fresh.session_token = std::move(keys->session_token);
    sign = &fresh;
  }
  std::string bearer;
  if (request.bearer) {
    auto token = request.bearer->current();
    if (!token) return token.error();
    bearer = "Authorization: Bearer " + token->session_token;
  }
  // Hop 0 is the request itself, so at most six requests are sent: the first and five redirects.
  for (int hop = 0;; ++hop) {
    CURL* easy = curl_easy_init();
    if (!easy) return Error::io("cannot create an HTTP transfer");
    Transfer t{&sink, easy, &response, 0, 0, false};
    // Nothing of the previous hop's answer may remain; t.response still points to this same
    // object.
    response = HttpResponse{};
    // Zeroed so that an empty first byte below means curl wrote no text of its own.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    // curl_slist_append() copies the string, which is why temporaries may be passed.
    for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    if (!bearer.empty()) headers = curl_slist_append(headers, bearer.c_str());
    std::string userpwd, provider;
    if (sign) {
      // curl signs the headers it is given; the payload hash and token go along signed. Only
      // S3 wants the hash as a header (other services take the one curl computes).
      if (sign->service == "s3")
        headers =
            curl_slist_append(headers, (std::string("x-amz-content-sha256: ") +
                                        (request.body.empty() ? kEmptySha256 : "UNSIGNED-PAYLOAD"))
                                           .c_str());
      if (!sign->session_token.empty())
        headers = curl_slist_append(
            headers, ("x-amz-security-token: " + sign->session_token).c_str());
      provider = "aws:amz:" + sign->region + ":" + sign->service;
      userpwd = sign->access_key + ":" + sign->secret_key;
      curl_easy_setopt(easy, CURLOPT_AWS_SIGV4, provider.c_str());
      curl_easy_setopt(easy, CURLOPT_USERPWD, userpwd.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
    // Keeps curl from using signals for its timeouts, which does not work in a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // curl keeps the pointer, not a copy: the list may be freed only after the transfer.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    // What curl sends goes to on_sent only: a signature it computed, or the Basic value of a
    // URL's user information, is remembered there. Other requests send no value of curl's own
    // making, so they are not traced at all.
    if (sign || has_user_info(url)) {
      // Must be set along with VERBOSE, or curl would print the request headers, credentials
      // included, to stderr.
      curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, on_sent);
      curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    if (request.total_timeout_ms > 0)
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, request.stall.bytes_per_second);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.stall.seconds);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    if (const char* ca = ca_bundle()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    if (request.method == "HEAD") {
      // Without this curl would wait for a body that an answer to HEAD never has.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "PUT" || request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      // The body is not copied, so request must stay unchanged during the call; the explicit size
      // lets it hold null bytes.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    CURLcode rc = curl_easy_perform(easy);
    // A full error body is no failure: the answer has its status and enough text for a message.
    if (rc == CURLE_WRITE_ERROR && t.error_body_full) rc = CURLE_OK;
    // Counted per hop: a call that follows two redirects adds three.
    impl_->requests.fetch_add(1);
    impl_->bytes.fetch_add(response.body_bytes);
    // Read before the handle is released. A transfer cut off in its body keeps its status, so 200
    // may stand beside transport_failed.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    response.final_url = url;
    if (rc != CURLE_OK) {
      // Also set when the sink refused the data; aborted_by_sink tells the two apart.
      response.transport_failed = true;
      response.curl_error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      if (response.headers_too_large)
        response.curl_error = "the answer's headers exceed " + std::to_string(kMaxHeaderBytes) +
                              " bytes (the limit for one answer)";
      // curl may quote the URL: keep only the masked form in anything shown.
      if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE ||
          rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CERTPROBLEM)
        response.curl_error += " (set AWS_CA_BUNDLE to a CA bundle that holds the server's "
                               "issuer)";
      return response;
    }
    const long s = response.status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    auto loc = response.headers.find("location");
    if (!redirect || !request.follow_redirects || loc == response.headers.end() ||
        loc->second.empty())
      return response;
    // S3's own 301 (wrong region) carries no Location; a Location is followed.
    if (hop >= kMaxRedirects) {
      // The last redirect is returned as an answer, so describe_failure() can say "HTTP 302 (more
      // than 5 redirects)".
      response.curl_error = "more than " + std::to_string(kMaxRedirects) + " redirects";
      response.transport_failed = false;
      return response;
    }
    auto next = resolve(url, loc->second);
    // A Location that cannot be resolved makes the redirect itself the answer.
    if (!next) return response;
    url = *next;
    // Credentials go only to the host they were meant for.
    if (host_of(url) != first_host) {
      // Not restored on later hops, even if one leads back to the first host.
      sign = nullptr;
      bearer.clear();
    }
    // A redirect to another scheme is not followed; the caller gets the redirect answer, with
    // final_url still the URL that gave it.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return response;
  }
}

bool parse_u64(std::string_view text, uint64_t& out) {
  // Nineteen nines are below the largest uint64_t, about 1.8e19, so the loop cannot overflow.
  // Leading zeros count as digits, and out is left alone on failure.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  out = v;
  return true;
}

std::string uri_encode(std::string_view text, bool keep_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15: byte 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<S3ErrorText> parse_s3_error(const std::string& body) {
  if (body.empty()) return std::nullopt;
  pugi::xml_document doc;
  // The parser works on its own copy and reports a malformed document as failure, so a page that
  // is not XML gives no error text.
  if (!doc.load_buffer(body.data(), body.size())) return std::nullopt;
  pugi::xml_node e = doc.child("Error");
  if (!e) return std::nullopt;
  S3ErrorText t{e.child_value("Code"), e.child_value("Message")};
  // A code is required, while the message may be empty.
  if (t.code.empty()) return std::nullopt;
  return t;
}

std::string describe_failure(const HttpResponse& response) {
  // curl's text may quote the URL, the server's Code and Message may echo what it was sent.
  if (response.transport_failed) return presentable_text(response.curl_error);
  std::string out = "HTTP " + std::to_string(response.status);
  // The server's own Code and Message win over curl_error, which without a transport failure holds
  // only the redirect limit's text.
  if (auto e = parse_s3_error(response.error_body)) {
    out += " (" + e->code;
    if (!e->message.empty()) out += ": " + e->message;
    out += ")";
  } else if (!response.curl_error.empty()) {
    out += " (" + response.curl_error + ")";
  }
  return presentable_text(out);
}

}  // namespace platform::remote
