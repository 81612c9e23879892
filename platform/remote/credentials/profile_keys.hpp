// The credentials of a profile, in the AWS tools' order within it:
//   role_arn      STS AssumeRole, signed with the keys of source_profile (which may itself
//                 assume a role, up to kMaxRoleChainDepth roles), of credential_source
//                 (Environment, Ec2InstanceMetadata, EcsContainer), or exchanged for a
//                 web_identity_token_file; with external_id, role_session_name and
//                 duration_seconds. mfa_serial is refused: no code can be asked for here.
//   SSO           sso_session or sso_start_url (sso.hpp)
//   static keys   aws_access_key_id and aws_secret_access_key (+ aws_session_token) in the
//                 credentials file
//   credential_process  (credential_process.hpp)
//   static keys   in the config file
// The client must outlive the keys returned: renewals use it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/credentials/refreshing_keys.hpp"

namespace platform::remote {

// Roles assumed one from another's keys: real setups chain two or three; a longer chain is a
// mistake (or a loop of profiles naming each other) and each link is an STS call at every
// renewal.
inline constexpr int kMaxRoleChainDepth = 5;

struct CredentialContext {
  const AwsEnvironment& env;
  const AwsProfiles& profiles;
  const HttpClient& client;
  std::string region;  // the region STS is asked in, unless the profile names its own
};

// The profile's keys; nothing when the profile names none (or does not exist); an error when
// it names a source that cannot give them.
std::optional<Res<FoundKeys>> profile_keys(const CredentialContext& context,
                                           const std::string& profile);

}  // namespace platform::remote
