// AssumeRoleWithWebIdentity from a token file (see web_identity.hpp).
#include "platform/remote/credentials/web_identity.hpp"

#include "platform/remote/presentable.hpp"

namespace platform::remote {

// Turns a web identity token file into AWS keys that can be renewed. environment_web_identity
// takes the file and role from the environment and passes them to web_identity_keys, whose fetch
// closure reads and trims the file and calls STS; refreshing_source runs that closure again at
// each renewal.
Res<FoundKeys> web_identity_keys(const HttpClient& client, const std::string& endpoint,
                                 const RoleRequest& role, const std::string& token_file,
                                 const std::string& source) {
  // The closure outlives this call, so endpoint, role and token_file are copied into it. client is
  // held by reference and must outlive the returned source.
  auto fetch = [&client, endpoint, role, token_file]() -> Res<AccessKeys> {
    auto text = read_small_file(token_file, kMaxWebIdentityTokenBytes);
    if (!text) return text.error().with_context("the web identity token");
    if (!*text)
      return Error::not_found("the web identity token file '" + token_file + "' cannot be read");
    const std::string token = trim_text(**text);
    if (token.empty())
      return Error::invalid_argument("the web identity token file '" + token_file + "' is empty");
    // Remembered before the exchange, so it is already known as a secret when a failed request
    // builds its message.
    remember_secret(token);
    return assume_role_with_web_identity(client, endpoint, role, token);
  };
  return refreshing_source(source, std::move(fetch));
}

std::optional<Res<FoundKeys>> environment_web_identity(
    const AwsEnvironment& env, const std::map<std::string, std::string>& profile,
    const HttpClient& client, const std::string& region) {
  const std::string file = env.get("AWS_WEB_IDENTITY_TOKEN_FILE");
  const std::string arn = env.get("AWS_ROLE_ARN");
  // nullopt means "not configured", which a caller can tell apart from a configured identity whose
  // exchange failed.
  if (file.empty() || arn.empty()) return std::nullopt;
  RoleRequest role;
  role.role_arn = arn;
  role.session_name = env.get("AWS_ROLE_SESSION_NAME");
  return web_identity_keys(client, sts_endpoint(env, profile, region), role, file,
                           "web identity (role " + arn + ", token file " + file + ")");
}

}  // namespace platform::remote
