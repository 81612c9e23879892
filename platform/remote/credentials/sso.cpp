// SSO credentials from the cached login (see sso.hpp).
#include "platform/remote/credentials/sso.hpp"

#include <openssl/evp.h>

#include <cstdint>

#include "platform/remote/credentials/credential_requests.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// Exchanges the token that an SSO login left in a cache file for the keys of one role. sso_keys
// gathers the settings first, so a mistake in them is reported before any request, then builds a
// fetch closure that refreshing_source runs at once and again when the keys near their expiry. The
// closure keeps its own copies of the paths and settings but reads the token file anew on each
// run, so a login made in the meantime is picked up without resolving the profile again.
struct SsoSettings {
  std::string start_url, region, account_id, role_name;
  std::string cache_key;  // the session's name, or the legacy start URL
};

// Brings the two forms of SSO settings into one struct. The account and role come from the profile
// in both; the start URL and region come from the named session when there is one, and the
// profile's own values for them are then ignored.
Res<SsoSettings> sso_settings(const AwsProfiles& profiles, const std::string& profile) {
  const auto section = profiles.config_section(profile);
  const std::string named = "profile '" + profile + "'";
  SsoSettings s;
  s.account_id = setting(section, "sso_account_id");
  s.role_name = setting(section, "sso_role_name");
  const std::string session = setting(section, "sso_session");
  if (!session.empty()) {
    // The config map is keyed by the whole section title, so session "corp" is looked up as
    // "sso-session corp".
    auto it = profiles.config.find("sso-session " + session);
    if (it == profiles.config.end())
      return Error::invalid_argument(named + " names sso_session '" + session + "', but " +
                                     profiles.config_file + " has no [sso-session " + session +
                                     "] section");
    s.start_url = setting(it->second, "sso_start_url");
    s.region = setting(it->second, "sso_region");
    s.cache_key = session;
  } else {
    s.start_url = setting(section, "sso_start_url");
    s.region = setting(section, "sso_region");
    s.cache_key = s.start_url;
  }
  // Checked once for both forms, after they have been merged. The first empty value in this order
  // is the one reported.
  for (const auto& [name, value] :
       {std::pair{"sso_start_url", s.start_url}, std::pair{"sso_region", s.region},
        std::pair{"sso_account_id", s.account_id}, std::pair{"sso_role_name", s.role_name}})
    if (value.empty()) return Error::invalid_argument(named + " uses SSO but has no " + name);
  return s;
}

// Reads the login's token and refuses it when it is missing or out of date, so that the user gets
// the command to run instead of a bare refusal from the portal.
Res<std::string> cached_token(const std::string& path, const std::string& profile) {
  const std::string login = "; run 'aws sso login --profile " + profile + "' to sign in again";
  auto text = read_small_file(path, kMaxSsoCacheBytes);
  if (!text) return text.error();
  // Two levels of failure: an error from the read is passed on as it is, while an empty optional
  // is taken as no login and gets the sign-in hint.
  if (!*text)
    return Error::not_found("no SSO login is cached for profile '" + profile + "' (" + path +
                            " cannot be read)" + login);
  auto doc = parse_json_object(**text, "the SSO login cached in " + path);
  if (!doc) return doc.error();
  const std::string token = json_text(*doc, "accessToken");
  // Done before the checks below, so the token is already known as a secret when any of their
  // errors is built.
  remember_secret(token);
  if (token.empty())
    return Error::corruption("the SSO login cached in " + path + " holds no accessToken" + login);
  const auto expires = parse_aws_time(json_text(*doc, "expiresAt"));
  if (!expires)
    return Error::corruption("the SSO login cached in " + path + " has no valid expiresAt" + login);
  // A token whose expiry equals the current time counts as expired.
  if (*expires <= std::chrono::system_clock::now())
    return Error::invalid_argument("the SSO login of profile '" + profile + "' has expired (at " +
                                   json_text(*doc, "expiresAt") + ")" + login);
  return token;
}

}  // namespace

bool uses_sso(const std::map<std::string, std::string>& profile) {
  return profile.count("sso_session") || profile.count("sso_start_url");
}

// Lower-case hex, two digits a byte with the high half first: byte 0xa9 gives "a9", and the 20
// bytes of a SHA-1 give 40 characters. The result has to match the cache file's name exactly, so
// case and leading zeros matter.
std::string sha1_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha1(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

Res<FoundKeys> sso_keys(const AwsEnvironment& env, const AwsProfiles& profiles,
                        const std::string& profile, const HttpClient& client) {
  auto s = sso_settings(profiles, profile);
  if (!s) return s.error();
  if (env.home.empty())
    return Error::not_found("profile '" + profile +
                            "' uses SSO, but there is no home folder to find its login in");
  const std::string cache = env.home + "/.aws/sso/cache/" + sha1_hex(s->cache_key) + ".json";
  const std::string portal = service_endpoint(env, profiles.config_section(profile), "sso",
                                              "https://portal.sso." + s->region + ".amazonaws.com");
  // The client is held by reference and the rest by value, since the closure outlives this call.
  auto fetch = [&client, cache, portal, profile, s = *s]() -> Res<AccessKeys> {
    auto token = cached_token(cache, profile);
    if (!token) return token.error();
    HttpRequest r;
    r.url = portal + "/federation/credentials?account_id=" + uri_encode(s.account_id, false) +
            "&role_name=" + uri_encode(s.role_name, false);
    r.headers = {"x-amz-sso_bearer_token: " + *token, "Accept: application/json"};
    const std::string what = "SSO GetRoleCredentials at " + presentable_url(portal);
    auto body = fetch_credential_answer(client, std::move(r), what);
    if (!body) {
      // The status is recognised by the text of the error, so this depends on
      // fetch_credential_answer writing "HTTP 401" or "HTTP 403" in its message. Other failures
      // pass through without the advice to sign in, which would not help them.
      if (body.error().message().find("HTTP 401") != std::string::npos ||
          body.error().message().find("HTTP 403") != std::string::npos)
        return body.error().with_context("the SSO login of profile '" + profile +
                                         "' was refused (run 'aws sso login --profile " + profile +
                                         "')");
      return body.error();
    }
    auto doc = parse_json_object(*body, what + ": the answer");
    if (!doc) return doc.error();
    auto rc = doc->find("roleCredentials");
    if (rc == doc->end() || !rc->is_object())
      return Error::corruption(what + ": the answer holds no roleCredentials");
    AccessKeys k{json_text(*rc, "accessKeyId"), json_text(*rc, "secretAccessKey"),
                 json_text(*rc, "sessionToken"), std::nullopt};
    remember_keys(k);
    if (k.access_key.empty() || k.secret_key.empty())
      return Error::corruption(what + ": the answer lacks accessKeyId or secretAccessKey");
    auto ex = rc->find("expiration");
    // Without an expiration k.expires stays empty, and RefreshingKeys then treats the keys as
    // lasting for good and does not fetch again.
    if (ex != rc->end()) {
      // Milliseconds since 1970; past the year 2262 a time point in nanoseconds overflows.
      constexpr int64_t kLatest = INT64_MAX / 1'000'000;
      // The type is tested first, so get runs on integers alone. The largest value accepted is
      // 9,223,372,036,854 ms.
      if (!ex->is_number_integer() || ex->get<int64_t>() < 0 || ex->get<int64_t>() > kLatest)
        return Error::corruption(what + ": the answer's expiration is not a time");
      k.expires = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::milliseconds(ex->get<int64_t>())));
    }
    return k;
  };
  return refreshing_source(
      "profile '" + profile + "' (SSO, account " + s->account_id + ", role " + s->role_name + ")",
      std::move(fetch));
}

}  // namespace platform::remote
