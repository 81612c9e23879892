// Where S3 requests go and how they are signed, resolved the way the AWS tools resolve it:
//
// credentials  the AWS credential chain (credentials/credential_chain.hpp): the environment's
//              keys, web identity, the profile AWS_PROFILE (static keys, credential_process,
//              SSO, roles), container credentials, the instance metadata service; else none:
//              requests go unsigned (public buckets). Temporary keys are renewed before they
//              expire, inside the SigV4 value (SigV4::refresh); a configured source that fails
//              makes every signed request fail with its error.
// region       AWS_REGION, AWS_DEFAULT_REGION, the profile's `region`, else us-east-1.
// endpoint     AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the profile's `endpoint_url`; none: AWS.
// addressing   the profile's `s3 = addressing_style` (path / virtual); else path style with a
//              custom endpoint and virtual-hosted style on AWS.
//
// Secrets stay in S3Config::credentials and go only to curl; they are also remembered
// (presentable.hpp) so that a server echoing one has it cut out of every message.
// `credential_source` names where the keys came from (for a 403's message) and `sources`
// where they were looked for, without any value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

struct S3Config {
  std::optional<SigV4> credentials;  // region filled in; none: unsigned requests
  std::string credential_source;     // "environment", "profile 'x' (...)", "instance metadata"
  std::vector<std::string> sources;  // every place looked at, for messages
  std::string region = "us-east-1";
  std::string endpoint;  // custom endpoint without a trailing '/', or empty for AWS
  bool path_style = false;
};

// Where the environment and files are read from; tests give their own.
using S3Environment = AwsEnvironment;

// Resolves everything except the instance metadata step; the sources that make requests (STS,
// SSO, a container endpoint) use `client`, which must outlive the configuration.
S3Config resolve_s3_config(const S3Environment& env,
                           const HttpClient& client = *HttpClient::shared());
// The instance metadata step: called only when resolve_s3_config found no credentials.
void add_instance_credentials(S3Config& config, const S3Environment& env,
                              const HttpClient& client);

// The process's configuration, resolved once (instance metadata included) on first use.
const S3Config& process_s3_config();

}  // namespace platform::remote
