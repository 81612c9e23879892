// A service account's access token (RFC 7523, as Google's tools obtain it): a JWT with the
// claims iss = the account's client_email, scope = kStorageReadScope, aud = its token_uri and an
// hour's iat/exp, signed RS256 with the account's PEM private key (OpenSSL), is POSTed to the
// token_uri as grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=JWT.
//
// The private key and every assertion are remembered as secrets (presentable.hpp). An
// encrypted key is refused, never a prompt for its password.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

// An assertion is valid for an hour, the longest Google accepts.
inline constexpr std::chrono::seconds kAssertionLifetime{3600};

// The fields of a key file of type "service_account".
struct ServiceAccountKey {
  std::string client_email;
  std::string private_key;     // PEM
  std::string private_key_id;  // the JWT header's kid; may be empty
  std::string token_uri;       // where the assertion is exchanged
};

// The signed assertion for `key` issued at `now`.
Res<std::string> service_account_assertion(const ServiceAccountKey& key,
                                           std::chrono::system_clock::time_point now);

// One exchange: a new assertion, POSTed to the key's token_uri.
Res<AccessKeys> fetch_service_account_token(const ServiceAccountKey& key, const HttpClient& client);

// `bytes` in base64url without padding, as a JWT's parts are written.
std::string base64url(std::string_view bytes);

}  // namespace platform::remote
