// OAuth access tokens for the storage API, as Google's tools obtain them: a service account's
// signed assertion (service_account.hpp) or an authorized user's refresh token exchanged at a
// token endpoint, or the metadata server's token (metadata_server.hpp). A token is held as
// AccessKeys with the token in `session_token`, so that RefreshingKeys renews it before it
// expires and every request sends the current one ("Authorization: Bearer").
//
// Answers are bounded like every credential answer (credential_requests.hpp: size, time,
// redirects not followed); a token holding control characters is refused (RefreshingKeys), as
// it would add header lines of a server's choosing.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

// Google's access tokens are a few hundred bytes (its documentation allows for 2048); a longer
// one is not a token, and would go into every request's headers.
inline constexpr size_t kMaxAccessTokenBytes = 8192;
// Google's tokens last an hour (at most 12 with an organisation's policy); a longer lifetime
// claimed by an answer is cut to this, so a token is asked for again at least this often.
inline constexpr std::chrono::hours kMaxTokenLifetime{12};
// An answer without expires_in: the lifetime Google's tokens have.
inline constexpr std::chrono::seconds kAssumedTokenLifetime{3600};

// The only access asked for: reading objects and listings.
inline constexpr std::string_view kStorageReadScope =
    "https://www.googleapis.com/auth/devstorage.read_only";
// Where an authorized user's refresh token is exchanged (GRIDPEEK_TEST_GOOGLE_TOKEN_URL
// replaces it in tests).
inline constexpr std::string_view kGoogleTokenUrl = "https://oauth2.googleapis.com/token";

// A token endpoint's JSON answer ({"access_token", "expires_in", "token_type": "Bearer"}) as
// keys expiring `expires_in` seconds after `now`; `what` names the answer in errors.
Res<AccessKeys> parse_token_answer(const std::string& body, const std::string& what,
                                   std::chrono::system_clock::time_point now);

// The fields of an application default credentials file of type "authorized_user".
struct AuthorizedUser {
  std::string client_id;
  std::string client_secret;
  std::string refresh_token;
};

// One exchange of the refresh token at `token_url` (grant_type=refresh_token).
Res<AccessKeys> fetch_user_token(const AuthorizedUser& user, const std::string& token_url,
                                 const HttpClient& client);

// POSTs the form `body` to `token_url` and reads the token answer; `what` names the call.
Res<AccessKeys> post_token_request(const std::string& token_url, const std::string& body,
                                   const std::string& what, const HttpClient& client);

// `value` %-encoded for a form body.
std::string form_value(std::string_view value);

}  // namespace platform::remote
