// HttpClient: one HTTP(S) exchange at a time per call, on libcurl, with what remote reading
// needs and nothing more: connections, DNS answers and TLS sessions shared between threads
// (one curl share handle, so keep-alive connections are reused across requests), a connect
// timeout and a stall limit instead of a total timeout, SigV4 signing through curl with
// the payload hash header curl leaves out, redirects followed by hand (at most 5, never signed
// towards another host), and the body streamed to a caller's sink.
//
// Retries are the caller's (remote_file.cpp): only it knows where a cut-off body resumes.
//
// Thread safety: one client is shared by every thread; perform() may run concurrently.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::remote {

// A server that accepts no connection within this time is given up (and then retried by the
// caller): a reachable endpoint connects in milliseconds, a wrong address would hang.
inline constexpr long kConnectTimeoutMs = 5000;
// A transfer that moves fewer than kStallBytesPerSecond bytes a second on average over
// kStallSeconds is given up, whether the server is silent before its answer or drips its body:
// a slow but moving transfer is never cut by a total timeout, and with the retries' budget
// (remote_file.hpp) a read that makes no progress ends within a minute.
inline constexpr long kStallBytesPerSecond = 1024;
inline constexpr long kStallSeconds = 15;
// The response headers of one answer: S3's are a few hundred bytes; a server that sends header
// lines without end must not grow the map that holds them (whether the libcurl linked has a
// bound of its own depends on its version and patches).
inline constexpr size_t kMaxHeaderBytes = 256 * 1024;

// When a transfer counts as stalled; tests shorten it.
struct StallLimit {
  long bytes_per_second = kStallBytesPerSecond;
  long seconds = kStallSeconds;
};

// One set of AWS keys; temporary ones say when they expire.
struct AccessKeys {
  std::string access_key;
  std::string secret_key;
  std::string session_token;                                     // empty: none
  std::optional<std::chrono::system_clock::time_point> expires;  // none: never
};

// Keys that change while the process runs (temporary credentials, refreshed before they
// expire: credentials/refreshing_keys.hpp). current() may make requests of its own; it is
// called for every signed request, from any thread.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The keys to sign with now, or why there are none (naming where they come from).
  virtual Res<AccessKeys> current() const = 0;
};

// Signing credentials (SigV4). Never printed: errors name the sources, not the values.
struct SigV4 {
  std::string region;
  std::string access_key;
  std::string secret_key;
  std::string session_token;  // empty: none
  std::string service = "s3";
  // When set, every request is signed with refresh->current() instead of the keys above (which
  // are then the keys of the moment they were resolved, for tests and messages only).
  std::shared_ptr<const KeySource> refresh;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // already encoded (path segments and a sorted, encoded query for S3)
  std::vector<std::string> headers;  // "Name: value"
  const SigV4* sign = nullptr;
  // An OAuth bearer token (gcs/): "Authorization: Bearer " with bearer->current()'s
  // session_token, sent to the request's own host only (a redirect elsewhere goes without it).
  const KeySource* bearer = nullptr;
  std::string body;  // for PUT (tests upload with it) and POST
  long connect_timeout_ms = kConnectTimeoutMs;
  long total_timeout_ms = 0;  // 0: none (the stall limit guards a transfer that stops moving)
  StallLimit stall;
  // False: a redirect is the answer (credential requests carry tokens in headers that must not
  // follow one to another host).
  bool follow_redirects = true;
};

struct HttpResponse {
  long status = 0;                           // 0: no answer (see curl_error)
  std::map<std::string, std::string> headers;  // names in lower case, of the last response
  std::string error_body;  // the start of a body that the sink did not take (status >= 300)
  std::string curl_error;  // curl's text for a transport failure; empty on success
  bool transport_failed = false;
  bool aborted_by_sink = false;
  bool headers_too_large = false;  // more than kMaxHeaderBytes: given up (transport_failed)
  uint64_t body_bytes = 0;  // bytes handed to the sink
  std::string final_url;    // after redirects
};

// Receives the body of a 2xx answer, with its status and headers (names in lower case);
// returning false stops the transfer (the response then says aborted_by_sink).
using BodySink = std::function<bool(long status, const std::map<std::string, std::string>& headers,
                                    const char* data, size_t size)>;

class HttpClient {
 public:
  // The process's client (curl_global_init runs once, on first use).
  static std::shared_ptr<HttpClient> shared();
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange, following redirects. Transport failures are in the response, not an error:
  // the caller decides whether to retry. The error is only for a request that cannot be made
  // (among them: signing keys that cannot be had, from SigV4::refresh).
  Res<HttpResponse> perform(const HttpRequest& request, const BodySink& sink) const;

  uint64_t requests() const;  // answers and transport failures so far, every call counted
  uint64_t bytes_received() const;  // body bytes of successful answers so far

  struct Impl;  // the curl share handle and its locks (named by the share callbacks)

 private:
  std::unique_ptr<Impl> impl_;
};

// %-encodes every byte except A-Z a-z 0-9 - . _ ~ (and '/' when keep_slash).
std::string uri_encode(std::string_view text, bool keep_slash);

// A header's or a listing's unsigned decimal number: digits only, at most 19 of them.
bool parse_u64(std::string_view text, uint64_t& out);

// "<Code>" and "<Message>" of an S3 error document, when the body is one.
struct S3ErrorText {
  std::string code;
  std::string message;
};
std::optional<S3ErrorText> parse_s3_error(const std::string& body);

// What a failed exchange was, for an error message: "HTTP 404 (NoSuchKey: The specified key
// does not exist.)" or curl's text; never a header value, and the text made presentable
// (presentable.hpp): the process's secrets cut out, any URL in it masked.
std::string describe_failure(const HttpResponse& response);

}  // namespace platform::remote
