// Container credentials (see container.hpp).
#include "platform/remote/credentials/container.hpp"

#include <curl/curl.h>

#include <cctype>

#include "platform/remote/credentials/credential_requests.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// Finds the container credentials address in the environment, vets it and returns a source that
// fetches keys from there. container_keys settles the address once, preferring the relative URI; a
// full URI must first pass refused_container_uri, which judges the scheme and host that url_parts
// extracts. The lambda given to refreshing_source does the rest on each run: authorization reads
// the token, fetch_credential_answer sends the request, and the JSON answer becomes AccessKeys.
// The token and the keys are registered as secrets as soon as they are read.
struct UrlParts {
  std::string scheme, host;
};

std::optional<UrlParts> url_parts(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && scheme && host) {
      out = UrlParts{scheme, host};
      for (char& c : out->scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : out->host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The strings belong to the caller and UrlParts already holds copies; curl_free accepts the
    // null left when a lookup failed.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

bool loopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal numbers.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

// The file variable wins when both are set, and an unreadable file is an error, with no fallback
// to the other variable. An empty token is a success: the caller then sends no Authorization
// header.
Res<std::string> authorization(const AwsEnvironment& env) {
  std::string token;
  const std::string file = env.get("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
  if (!file.empty()) {
    auto text = read_small_file(file, kMaxContainerTokenBytes);
    if (!text) return text.error().with_context("the container authorization token");
    if (!*text)
      return Error::not_found("the container authorization token file '" + file +
                              "' cannot be read");
    token = trim_text(**text);
  } else {
    token = env.get("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  }
  // A line break would end the header and start another. Only the file's token is trimmed, so a
  // trailing newline in the variable is refused here.
  for (char c : token)
    if (c == '\r' || c == '\n' || c == '\0')
      return Error::invalid_argument("the container authorization token holds a line break");
  remember_secret(token);
  return token;
}

}  // namespace

// The result is the reason for refusal, so an empty optional means the URI is allowed.
std::optional<std::string> refused_container_uri(const std::string& uri) {
  auto parts = url_parts(uri);
  if (!parts) return "it is not a URL";
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme != "http") return "only http and https are used";
  const std::string& h = parts->host;
  if (loopback(h) || h == "169.254.170.2" || h == "169.254.170.23" || h == "[fd00:ec2::23]")
    return std::nullopt;
  return "over http only a loopback host or 169.254.170.2, 169.254.170.23 and [fd00:ec2::23] "
         "are asked for credentials";
}

std::optional<Res<FoundKeys>> container_keys(const AwsEnvironment& env, const HttpClient& client) {
  const std::string relative = env.get("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  const std::string full = env.get("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  std::string url;
  if (!relative.empty()) {
    url = std::string(kEcsCredentialsHost) + (relative[0] == '/' ? "" : "/") + relative;
  } else if (!full.empty()) {
    if (auto why = refused_container_uri(full))
      return Res<FoundKeys>(Error::invalid_argument("AWS_CONTAINER_CREDENTIALS_FULL_URI '" +
                                                    presentable_url(full) +
                                                    "' is not asked for credentials: " + *why));
    url = full;
  } else {
    return std::nullopt;
  }
  const std::string shown = presentable_url(url);
  // env and url are copied because the lambda outlives this call; client is held by reference and
  // must outlive the source.
  auto fetch = [&client, env, url, shown]() -> Res<AccessKeys> {
    auto token = authorization(env);
    if (!token) return token.error();
    HttpRequest r;
    r.url = url;
    r.headers = {"Accept: application/json"};
    if (!token->empty()) r.headers.push_back("Authorization: " + *token);
    const std::string what = "the container credentials endpoint " + shown;
    auto body = fetch_credential_answer(client, std::move(r), what);
    if (!body) return body.error();
    auto doc = parse_json_object(*body, what + ": the answer");
    if (!doc) return doc.error();
    AccessKeys k{json_text(*doc, "AccessKeyId"), json_text(*doc, "SecretAccessKey"),
                 json_text(*doc, "Token"), std::nullopt};
    remember_keys(k);
    if (k.access_key.empty() || k.secret_key.empty())
      return Error::corruption(what + ": the answer lacks AccessKeyId or SecretAccessKey");
    const std::string expiration = json_text(*doc, "Expiration");
    // No Expiration leaves expires unset, but an unreadable one is an error, so such keys never
    // pass for keys without an expiry.
    if (!expiration.empty()) {
      k.expires = parse_aws_time(expiration);
      if (!k.expires) return Error::corruption(what + ": the answer's Expiration is not a time");
    }
    return k;
  };
  return refreshing_source("container credentials at " + shown, std::move(fetch));
}

}  // namespace platform::remote
