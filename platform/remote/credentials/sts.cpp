// STS AssumeRole and AssumeRoleWithWebIdentity (see sts.hpp).
#include "platform/remote/credentials/sts.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/remote/credentials/credential_requests.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// Builds the two STS requests that turn a role into temporary keys and reads their XML answers.
// Both calls take their common parameters from role_params, encode them with form and hand the
// answer to parse_sts_credentials; they differ in how the caller proves itself, by a token among
// the parameters or by a signature made with the source's keys. No state is kept between calls, so
// each renewal builds its request afresh.
constexpr const char* kStsVersion = "2011-06-15";

// Encodes and joins parameters for use as a query string or a form body. Encoding comes before
// sorting because SigV4 orders the encoded names; callers may therefore add parameters in any
// order. Action, Version, RoleArn comes out as Action=...&RoleArn=...&Version=...
std::string form(std::vector<std::pair<std::string, std::string>> params) {
  for (auto& [k, v] : params) {
    k = uri_encode(k, false);
    v = uri_encode(v, false);
  }
  std::sort(params.begin(), params.end());  // SigV4's canonical order
  std::string out;
  for (const auto& [k, v] : params) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

// The fallback is made from the clock in whole seconds, such as "remote-read-1700000000". It is
// worked out per request, so a renewal gets a new name, and two requests within one second share
// one.
std::string session_name(const RoleRequest& role) {
  if (!role.session_name.empty()) return role.session_name;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return "remote-read-" + std::to_string(s);
}

std::vector<std::pair<std::string, std::string>> role_params(const std::string& action,
                                                             const RoleRequest& role) {
  std::vector<std::pair<std::string, std::string>> p = {{"Action", action},
                                                        {"Version", kStsVersion},
                                                        {"RoleArn", role.role_arn},
                                                        {"RoleSessionName", session_name(role)}};
  // Left out when empty, so that STS applies its own default instead of receiving an empty value.
  if (!role.duration_seconds.empty()) p.emplace_back("DurationSeconds", role.duration_seconds);
  return p;
}

}  // namespace

std::string sts_endpoint(const AwsEnvironment& env,
                         const std::map<std::string, std::string>& profile,
                         const std::string& region) {
  return service_endpoint(env, profile, "sts", "https://sts." + region + ".amazonaws.com");
}

Res<AccessKeys> parse_sts_credentials(const std::string& body, const std::string& action,
                                      const std::string& what) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size()))
    return Error::corruption(what + ": the answer is not XML");
  // The element names derive from the action: "AssumeRole" leads through AssumeRoleResponse and
  // AssumeRoleResult. In pugixml a child of a missing node is again an empty node, so one test
  // after the whole path covers a gap at any level.
  pugi::xml_node c = doc.child((action + "Response").c_str())
                         .child((action + "Result").c_str())
                         .child("Credentials");
  if (!c) return Error::corruption(what + ": the answer holds no Credentials");
  AccessKeys k{c.child_value("AccessKeyId"), c.child_value("SecretAccessKey"),
               c.child_value("SessionToken"), std::nullopt};
  // Remembered before the checks, so that an incomplete answer's secrets are covered too.
  remember_secret(k.secret_key);
  remember_secret(k.session_token);
  if (k.access_key.empty() || k.secret_key.empty())
    return Error::corruption(what +
                             ": the answer's Credentials lack AccessKeyId or "
                             "SecretAccessKey");
  const std::string expiration = c.child_value("Expiration");
  // A missing Expiration gives keys without an expiry, which are not renewed; one that is present
  // but unreadable is an error, as the keys would otherwise pass for lasting ones.
  if (!expiration.empty()) {
    k.expires = parse_aws_time(expiration);
    if (!k.expires) return Error::corruption(what + ": the answer's Expiration is not a time");
  }
  return k;
}

Res<AccessKeys> assume_role_with_web_identity(const HttpClient& client, const std::string& endpoint,
                                              const RoleRequest& role, const std::string& token) {
  auto params = role_params("AssumeRoleWithWebIdentity", role);
  // Added before form runs, so the token is encoded and sorted with the other parameters.
  params.emplace_back("WebIdentityToken", token);
  HttpRequest r;
  r.method = "POST";
  r.url = endpoint + "/";
  r.body = form(std::move(params));
  r.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/xml"};
  const std::string what = "STS AssumeRoleWithWebIdentity at " + presentable_url(endpoint);
  auto body = fetch_credential_answer(client, std::move(r), what);
  if (!body) return body.error();
  return parse_sts_credentials(*body, "AssumeRoleWithWebIdentity", what);
}

Res<AccessKeys> assume_role(const HttpClient& client, const std::string& endpoint,
                            const std::string& region, const AccessKeys& source,
                            const RoleRequest& role) {
  auto params = role_params("AssumeRole", role);
  if (!role.external_id.empty()) params.emplace_back("ExternalId", role.external_id);
  // r.sign points at this local, so it has to live until fetch_credential_answer has returned. The
  // region signed for must suit the endpoint, and the service name "sts" is part of the signature.
  SigV4 sign{region, source.access_key, source.secret_key, source.session_token, "sts", nullptr};
  HttpRequest r;
  r.url = endpoint + "/?" + form(std::move(params));
  r.sign = &sign;
  r.headers = {"Accept: application/xml"};
  const std::string what =
      "STS AssumeRole of " + role.role_arn + " at " + presentable_url(endpoint);
  auto body = fetch_credential_answer(client, std::move(r), what);
  if (!body) return body.error();
  return parse_sts_credentials(*body, "AssumeRole", what);
}

}  // namespace platform::remote
