// The metadata server's token (see metadata_server.hpp).
#include "platform/remote/gcs/metadata_server.hpp"

#include <chrono>

#include "platform/remote/gcs/google_token.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

// Obtains an access token from the metadata server in one bounded HTTP exchange.
// metadata_address() builds the base URL with trailing slashes cut, so that a path can be
// appended; fetch_metadata_token() appends it, gathers the answer in memory and parses it only
// once size, status and flavor have passed.
std::string metadata_address(const GoogleEnvironment& env) {
  std::string host = env.get("GCE_METADATA_HOST");
  if (host.empty()) host = "metadata.google.internal";
  while (!host.empty() && host.back() == '/') host.pop_back();
  return "http://" + host;
}

Res<AccessKeys> fetch_metadata_token(const std::string& address, const HttpClient& client) {
  const std::string shown = "the metadata server at " + presentable_url(address);
  HttpRequest r;
  r.url = address + "/computeMetadata/v1/instance/service-accounts/default/token";
  r.headers = {"Metadata-Flavor: Google"};
  r.connect_timeout_ms = kMetadataBudgetMs;
  r.total_timeout_ms = kMetadataBudgetMs;
  r.follow_redirects = false;
  std::string body;
  bool too_large = false;
  auto resp = client.perform(r, [&](long, const auto&, const char* d, size_t n) {
    // Compares with the room left, which cannot wrap because body never grows past the limit:
    // 65536 bytes in all pass, one more stops the transfer.
    if (n > kMaxMetadataAnswerBytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(d, n);
    return true;
  });
  if (!resp) return resp.error().with_context(shown);
  // Must precede the transport_failed test: a sink that returns false also makes perform() report
  // a transport failure, whose text would hide the real reason.
  if (too_large)
    return Error::invalid_argument(shown + ": the answer exceeds " +
                                   std::to_string(kMaxMetadataAnswerBytes) +
                                   " bytes (the limit for a metadata answer)");
  if (resp->transport_failed || resp->status != 200)
    return Error::io(shown + ": " + describe_failure(*resp));
  auto flavor = resp->headers.find("metadata-flavor");
  if (flavor == resp->headers.end() || flavor->second != "Google")
    return Error::not_found(shown + ": the answer lacks Metadata-Flavor: Google");
  return parse_token_answer(body, shown + ": the token answer", std::chrono::system_clock::now());
}

}  // namespace platform::remote
