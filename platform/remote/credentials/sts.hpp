// The two STS calls of the credential chain, on the query API (answers in XML):
// AssumeRoleWithWebIdentity (unsigned; the token goes in the POST body, never in a URL) and
// AssumeRole (a GET signed with SigV4 for service "sts" with the source's keys).
//
// The endpoint follows the region (https://sts.{region}.amazonaws.com) unless
// AWS_ENDPOINT_URL_STS, AWS_ENDPOINT_URL or the profile names another (aws_environment.hpp).
#pragma once

#include <map>
#include <string>

#include "platform/error.hpp"
#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

// The STS endpoint for `region`, as `profile` and the environment choose it.
std::string sts_endpoint(const AwsEnvironment& env,
                         const std::map<std::string, std::string>& profile,
                         const std::string& region);

struct RoleRequest {
  std::string role_arn;
  std::string session_name;      // empty: a name made from the time
  std::string external_id;       // AssumeRole only; empty: none
  std::string duration_seconds;  // empty: STS's default (one hour)
};

Res<AccessKeys> assume_role_with_web_identity(const HttpClient& client, const std::string& endpoint,
                                              const RoleRequest& role, const std::string& token);

Res<AccessKeys> assume_role(const HttpClient& client, const std::string& endpoint,
                            const std::string& region, const AccessKeys& source,
                            const RoleRequest& role);

// The <Credentials> of an STS answer to `action` ("AssumeRole"...). `what` names it in errors.
Res<AccessKeys> parse_sts_credentials(const std::string& body, const std::string& action,
                                      const std::string& what);

}  // namespace platform::remote
