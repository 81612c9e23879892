// Web identity credentials, as on EKS (IAM roles for service accounts): the OIDC token in the
// file AWS_WEB_IDENTITY_TOKEN_FILE is exchanged with STS AssumeRoleWithWebIdentity for the role
// AWS_ROLE_ARN (session AWS_ROLE_SESSION_NAME). The file is read again at every renewal, since
// the cluster rotates the token in it. The token is remembered as a secret.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/remote/credentials/refreshing_keys.hpp"
#include "platform/remote/credentials/sts.hpp"

namespace platform::remote {

// An OIDC token is a JWT of one or two KiB; a file much larger is not one.
inline constexpr size_t kMaxWebIdentityTokenBytes = 64 * 1024;

// Keys for `role` from the token in `token_file`, through STS at `endpoint`; `source` names
// them in messages.
Res<FoundKeys> web_identity_keys(const HttpClient& client, const std::string& endpoint,
                                 const RoleRequest& role, const std::string& token_file,
                                 const std::string& source);

// The environment's web identity (AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN), or nothing
// when either is unset. `profile` may name the STS endpoint.
std::optional<Res<FoundKeys>> environment_web_identity(
    const AwsEnvironment& env, const std::map<std::string, std::string>& profile,
    const HttpClient& client, const std::string& region);

}  // namespace platform::remote
