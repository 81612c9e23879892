// Credentials of the EC2 instance's role from the instance metadata service (IMDSv2: a session
// token first, then the role's name and its keys), at AWS_EC2_METADATA_SERVICE_ENDPOINT or
// http://169.254.169.254. Off an instance nothing answers there, so the whole exchange has
// kInstanceMetadataBudgetMs; the keys are renewed before they expire like any temporary ones.
#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/credentials/refreshing_keys.hpp"

namespace platform::remote {

// The whole exchange with the metadata service: on an instance it answers in milliseconds.
inline constexpr long kInstanceMetadataBudgetMs = 1000;
// An answer of the metadata service (a token, a role name, a credentials document).
inline constexpr size_t kMaxInstanceMetadataBytes = 64 * 1024;

// The service's address, without a trailing '/'.
std::string instance_metadata_address(const AwsEnvironment& env);

// One exchange: the role's keys, or why there are none.
Res<AccessKeys> fetch_instance_keys(const std::string& address, const HttpClient& client);

// The source: an error when the service gives no keys now.
Res<FoundKeys> instance_metadata_keys(const AwsEnvironment& env, const HttpClient& client);

}  // namespace platform::remote
