// Where S3 requests go and how they are signed, resolved the way the AWS tools resolve it:
//
// credentials  AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN); else the
//              profile AWS_PROFILE (default "default") in AWS_SHARED_CREDENTIALS_FILE
//              (~/.aws/credentials) or AWS_CONFIG_FILE (~/.aws/config, "[profile NAME]");
//              else, unless AWS_EC2_METADATA_DISABLED is true, the instance metadata service
//              (IMDSv2, 1 s in all; AWS_EC2_METADATA_SERVICE_ENDPOINT overrides the address);
//              else none: requests go unsigned (public buckets).
// region       AWS_REGION, AWS_DEFAULT_REGION, the profile's `region`, else us-east-1.
// endpoint     AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the profile's `endpoint_url`; none: AWS.
// addressing   the profile's `s3 = addressing_style` (path / virtual); else path style with a
//              custom endpoint and virtual-hosted style on AWS.
//
// Secrets stay in S3Config::credentials and go only to curl; they are also remembered
// (presentable.hpp) so that a server echoing one has it cut out of every message. `sources`
// names where they were looked for (for a 403's message) without any value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

struct S3Config {
  std::optional<SigV4> credentials;  // region filled in; none: unsigned requests
  std::string credential_source;     // "environment", "profile 'x' in FILE", "instance metadata"
  std::vector<std::string> sources;  // every place looked at, for messages
  std::string region = "us-east-1";
  std::string endpoint;  // custom endpoint without a trailing '/', or empty for AWS
  bool path_style = false;
};

// Where the environment and files are read from; tests give their own.
struct S3Environment {
  std::map<std::string, std::string> vars;
  std::string home;
  static S3Environment from_process();
  std::string get(const std::string& name) const;
};

// Resolves everything except the instance metadata step.
S3Config resolve_s3_config(const S3Environment& env);
// The instance metadata step: called only when resolve_s3_config found no credentials.
void add_instance_credentials(S3Config& config, const S3Environment& env,
                              const HttpClient& client);

// The process's configuration, resolved once (instance metadata included) on first use.
const S3Config& process_s3_config();

// An INI file as the AWS tools read it: sections, `key = value`, and one level of nested keys
// (`s3 =` followed by indented `addressing_style = path`, stored as "s3.addressing_style").
std::map<std::string, std::map<std::string, std::string>> parse_ini(const std::string& text);

}  // namespace platform::remote
