// Azure Shared Key signing: the Authorization value of a blob service request, an HMAC-SHA256
// (OpenSSL) under the account key of the canonical string the service rebuilds from the
// request: the verb, the standard headers in their fixed order, the x-ms-* headers sorted, and
// the canonical resource "/ACCOUNT" + the URL's path as sent (so a path-style emulator URL
// names the account twice: "/devstoreaccount1/devstoreaccount1/container/blob") + the query
// parameters, names in lower case and sorted, values decoded.
//
//   auto auth = shared_key_authorization("acct", key, "GET", url, headers);
//   headers.push_back("Authorization: " + *auth);  // "SharedKey acct:BASE64"
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::remote {

// The string to sign of a request with `headers` ("Name: value"; every x-ms-* header of the
// request among them, x-ms-date included) and `content_length` body bytes.
std::string shared_key_string_to_sign(const std::string& account, const std::string& method,
                                      const std::string& url,
                                      const std::vector<std::string>& headers,
                                      size_t content_length);

// "SharedKey ACCOUNT:SIGNATURE"; an account key that is not base64 is an InvalidArgument error
// naming `key_source`.
Res<std::string> shared_key_authorization(const std::string& account, const std::string& key,
                                          const std::string& key_source, const std::string& method,
                                          const std::string& url,
                                          const std::vector<std::string>& headers,
                                          size_t content_length);

// The time as the x-ms-date header writes it: "Mon, 04 Jan 2027 01:02:03 GMT".
std::string http_date_now();

std::string base64_encode(std::string_view bytes);
// Nothing for text that is not base64 (padding optional, no blanks).
std::optional<std::string> base64_decode(std::string_view text);

// %XX escapes decoded ('+' kept: a URL path and a SAS value use %20 for a space).
std::string percent_decoded(std::string_view text);

}  // namespace platform::remote
