// Token answers and the refresh token exchange (see google_token.hpp).
#include "platform/remote/gcs/google_token.hpp"

#include <cctype>

#include "platform/remote/credentials/credential_requests.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

// Obtains OAuth access tokens by posting a form to a token endpoint and checking the JSON that
// comes back. fetch_user_token builds the refresh token form, post_token_request sends it, and
// parse_token_answer turns the answer into AccessKeys with an expiry. The token travels in
// session_token, and the other key fields are left unset.
std::string form_value(std::string_view value) { return uri_encode(value, false); }

Res<AccessKeys> parse_token_answer(const std::string& body, const std::string& what,
                                   std::chrono::system_clock::time_point now) {
  auto answer = parse_json_object(body, what);
  if (!answer) return answer.error();
  const std::string token = json_text(*answer, "access_token");
  // Remembered before any check: a message quoting the answer must not show it either.
  remember_secret(token);
  if (token.empty()) return Error::corruption(what + " holds no access_token");
  // The message gives the token's size, not its text.
  if (token.size() > kMaxAccessTokenBytes)
    return Error::invalid_argument(what + ": an access token of " + std::to_string(token.size()) +
                                   " bytes, more than the " + std::to_string(kMaxAccessTokenBytes) +
                                   " a token may have");
  std::string type = json_text(*answer, "token_type");
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A missing token_type is accepted, and case does not matter: "BEARER" passes, "mac" is refused.
  if (answer->contains("token_type") && type != "bearer")
    return Error::not_supported(what + ": a token of another type than Bearer");
  std::chrono::seconds lifetime = kAssumedTokenLifetime;
  if (auto it = answer->find("expires_in"); it != answer->end()) {
    // A number in quotes, a fraction or a negative value is refused rather than guessed at; 0 is
    // accepted and gives keys that expire at now.
    if (!it->is_number_integer() || it->get<int64_t>() < 0)
      return Error::corruption(what + ": expires_in is not a whole number of seconds");
    const int64_t max_seconds = std::chrono::seconds(kMaxTokenLifetime).count();
    // Cut before it is added to now, so a huge claim cannot overflow the time point: 100000
    // seconds becomes 43200 (12 hours), while 3599 stays as it is.
    lifetime = std::chrono::seconds(std::min(it->get<int64_t>(), max_seconds));
  }
  AccessKeys keys;
  keys.session_token = token;
  keys.expires = now + lifetime;
  return keys;
}

Res<AccessKeys> post_token_request(const std::string& token_url, const std::string& body,
                                   const std::string& what, const HttpClient& client) {
  if (token_url.rfind("https://", 0) != 0 && token_url.rfind("http://", 0) != 0)
    return Error::invalid_argument(what + ": the token URL is not an http(s) URL");
  HttpRequest request;
  request.method = "POST";
  request.url = token_url;
  request.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  request.body = body;
  auto answer = fetch_credential_answer(client, std::move(request), what);
  if (!answer) return answer.error();
  // The clock is read after the answer has arrived, so the lifetime counts from then and not from
  // when the request was sent.
  return parse_token_answer(*answer, what + ": the answer", std::chrono::system_clock::now());
}

Res<AccessKeys> fetch_user_token(const AuthorizedUser& user, const std::string& token_url,
                                 const HttpClient& client) {
  // Each value is encoded on its own, so an '&' or '=' inside a secret cannot end its field or
  // start another.
  const std::string body = "grant_type=refresh_token&client_id=" + form_value(user.client_id) +
                           "&client_secret=" + form_value(user.client_secret) +
                           "&refresh_token=" + form_value(user.refresh_token);
  return post_token_request(token_url, body, "the token endpoint at " + presentable_url(token_url),
                            client);
}

}  // namespace platform::remote
