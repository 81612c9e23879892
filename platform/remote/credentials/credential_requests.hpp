// The requests credential sources make of AWS services (STS, the SSO portal, the container
// endpoint): bounded answers, a short total time, a couple of retries, and messages that name
// the service, the URL and its error without any secret. The JSON answers are read here too.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

// An answer carrying credentials is a few KiB (STS's XML with a long session token is about
// 3 KiB); anything much larger is not one, and is not held.
inline constexpr size_t kMaxCredentialAnswerBytes = 64 * 1024;
// A credential request in all, retries included: a viewer waits on it before its first read,
// and the services answer in milliseconds.
inline constexpr long kCredentialRequestMs = 10'000;
// Retries of a credential request after a transport failure, 429 or 5xx.
inline constexpr int kCredentialRequestRetries = 2;

// Performs `request` (its timeouts set here, redirects not followed: the tokens in its headers
// go to the host they were meant for only) and returns the body of a 2xx answer. `what`
// names the call in errors: "STS AssumeRole at https://sts.us-east-1.amazonaws.com".
Res<std::string> fetch_credential_answer(const HttpClient& client, HttpRequest request,
                                         const std::string& what);

// A JSON object's text parsed after the depth check; `what` names it in errors.
Res<nlohmann::json> parse_json_object(const std::string& text, const std::string& what);

// The string member `name` of `object` (empty when absent or not a string).
std::string json_text(const nlohmann::json& object, const std::string& name);

}  // namespace platform::remote
