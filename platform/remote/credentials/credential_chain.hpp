// The AWS credential chain, in the AWS tools' order; the first source that is configured wins,
// and a configured source that fails is an error rather than a step to the next:
//   1. the environment: AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN)
//   2. web identity: AWS_WEB_IDENTITY_TOKEN_FILE + AWS_ROLE_ARN (web_identity.hpp)
//   3. the profile AWS_PROFILE (default "default") (profile_keys.hpp)
//   4. container credentials: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI / _FULL_URI (container.hpp)
//   5. the instance metadata service, unless AWS_EC2_METADATA_DISABLED is true
//      (instance_metadata.hpp); its silence only means "no credentials"
// Temporary keys come with a RefreshingKeys that renews them; every secret is remembered
// (presentable.hpp). The client must outlive the keys returned.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/credentials/refreshing_keys.hpp"

namespace platform::remote {

struct CredentialSearch {
  std::optional<FoundKeys> found;
  std::optional<Error> error;  // a configured source that could not give keys
  // The places looked at without finding any, for a message: "AWS_ACCESS_KEY_ID/..."
  std::vector<std::string> looked_at;
};

// Steps 1 to 4 (the instance metadata is step 5, below: only it may be skipped or silent).
// `region` is the one STS is asked in unless a profile names its own.
CredentialSearch search_credentials(const AwsEnvironment& env, const AwsProfiles& profiles,
                                    const HttpClient& client, const std::string& region);

// Step 5: nothing when disabled or when the service gives no keys.
std::optional<FoundKeys> search_instance_metadata(const AwsEnvironment& env,
                                                  const HttpClient& client);

}  // namespace platform::remote
