// Container credentials, as on ECS and with EKS Pod Identity: a JSON document
// {"AccessKeyId", "SecretAccessKey", "Token", "Expiration"} from
//   AWS_CONTAINER_CREDENTIALS_RELATIVE_URI  on http://169.254.170.2 (ECS), or
//   AWS_CONTAINER_CREDENTIALS_FULL_URI      any https URL; over http only a loopback host or
//                                           the agents' link-local addresses (169.254.170.2,
//                                           169.254.170.23, [fd00:ec2::23]), so that a
//                                           variable cannot send the token across a network
// with the Authorization header from AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE (read at every
// renewal: the agent rotates it) or AWS_CONTAINER_AUTHORIZATION_TOKEN. The token is remembered
// as a secret.
#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/credentials/refreshing_keys.hpp"

namespace platform::remote {

// The ECS agent's address for a relative URI.
inline constexpr const char* kEcsCredentialsHost = "http://169.254.170.2";
// An authorization token is a few hundred bytes.
inline constexpr size_t kMaxContainerTokenBytes = 16 * 1024;

// Whether a full URI may be asked for credentials: nothing when it may, else why not.
std::optional<std::string> refused_container_uri(const std::string& uri);

// The environment's container credentials, or nothing when neither URI variable is set.
std::optional<Res<FoundKeys>> container_keys(const AwsEnvironment& env, const HttpClient& client);

}  // namespace platform::remote
