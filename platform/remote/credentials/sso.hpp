// IAM Identity Center (SSO) credentials of a profile, from the login `aws sso login` made:
//
//   [profile dev]                       [profile old]            (the legacy form)
//   sso_session = corp                  sso_start_url = https://corp.awsapps.com/start
//   sso_account_id = 111122223333       sso_region = eu-west-1
//   sso_role_name = ReadOnly            sso_account_id = ...  sso_role_name = ...
//   [sso-session corp]
//   sso_start_url = https://corp.awsapps.com/start
//   sso_region = eu-west-1
//
// The access token is read from ~/.aws/sso/cache/<SHA-1 of the session name, or of the start
// URL in the legacy form>.json, its expiresAt checked, and exchanged at the SSO portal
// (https://portal.sso.{sso_region}.amazonaws.com, or AWS_ENDPOINT_URL_SSO) by GetRoleCredentials
// for the role's keys. A missing or expired token is an error that says to run
// `aws sso login --profile NAME`; the token is never refreshed here (that is the AWS tools'
// login) and is remembered as a secret.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "platform/error.hpp"
#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/credentials/refreshing_keys.hpp"

namespace platform::remote {

// The cached login is a small JSON document (a token of about a KiB and a few fields).
inline constexpr size_t kMaxSsoCacheBytes = 64 * 1024;

// Whether the profile's section asks for SSO.
bool uses_sso(const std::map<std::string, std::string>& profile);

// The hex SHA-1 of `text`: the cache file's name.
std::string sha1_hex(const std::string& text);

Res<FoundKeys> sso_keys(const AwsEnvironment& env, const AwsProfiles& profiles,
                        const std::string& profile, const HttpClient& client);

}  // namespace platform::remote
