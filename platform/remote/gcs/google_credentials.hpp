// The credentials of GCS requests, found the way Google's tools find application default
// credentials, first match wins:
//
//   1. GOOGLE_APPLICATION_CREDENTIALS: a key file of type "service_account" (a JWT signed with
//      its private key, service_account.hpp) or "authorized_user" (its refresh token exchanged
//      at kGoogleTokenUrl); a file that cannot be read or used is an error, not a fallback;
//   2. gcloud's application default credentials, CLOUDSDK_CONFIG (default ~/.config/gcloud)
//      /application_default_credentials.json, the same two types;
//   3. the metadata server (metadata_server.hpp), unless NO_GCE_CHECK is true;
//   4. none: requests go without a token (public buckets).
//
// Tokens are renewed before they expire (RefreshingKeys: one fetch shared by the threads that
// need it). Every secret of a file (private key, client secret, refresh token) and every token
// is remembered (presentable.hpp) and never shown; `source` names where the token comes from
// for a 401/403's message, `looked_at` where it was looked for, without any value.
//
// Thread safety: every function may be called from any thread; the token source too.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/remote/credentials/refreshing_keys.hpp"
#include "platform/remote/gcs/google_environment.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

// A credentials file holds a few fields (a service account key is about 2.3 KiB); a larger
// file (a device, a mistake) is not held.
inline constexpr size_t kMaxGoogleCredentialFileBytes = 64 * 1024;

struct GoogleCredentials {
  std::shared_ptr<const KeySource> token;  // none: requests without a token
  std::string source;                      // where the token comes from, for messages
  std::vector<std::string> looked_at;      // every place looked at, for messages
};

// The credentials file at `path` as a source whose first token is already fetched; `origin`
// says how the file was found ("GOOGLE_APPLICATION_CREDENTIALS"). Errors name the file.
Res<FoundKeys> google_file_credentials(const std::string& path, const std::string& origin,
                                       const GoogleEnvironment& env, const HttpClient& client);

// The search above. A source that was found but fails gives a token source whose every use
// fails with its error (a request then says why, rather than going out without a token).
GoogleCredentials find_google_credentials(const GoogleEnvironment& env, const HttpClient& client);

}  // namespace platform::remote
