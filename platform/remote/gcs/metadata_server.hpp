// The access token of a Compute Engine (or GKE, Cloud Run) machine's default service account,
// from the metadata server: GET http://metadata.google.internal/computeMetadata/v1/instance/
// service-accounts/default/token with "Metadata-Flavor: Google" (GCE_METADATA_HOST replaces the
// host:port). Off Google's machines nothing answers there, so the exchange has
// kMetadataBudgetMs in all; an answer without the header "Metadata-Flavor: Google" is not the
// metadata server's (a proxy, a captive portal) and gives no token.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.hpp"
#include "platform/remote/gcs/google_environment.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

// The whole exchange: on a Google machine the server answers in milliseconds.
inline constexpr long kMetadataBudgetMs = 1000;
// A token answer is a few hundred bytes.
inline constexpr size_t kMaxMetadataAnswerBytes = 64 * 1024;

// "http://HOST" of the metadata server.
std::string metadata_address(const GoogleEnvironment& env);

// One exchange: the default service account's token, or why there is none.
Res<AccessKeys> fetch_metadata_token(const std::string& address, const HttpClient& client);

}  // namespace platform::remote
