// What the AWS tools read their settings from: the process's AWS_* variables and home folder,
// and the profile files (AWS_SHARED_CREDENTIALS_FILE, default ~/.aws/credentials, sections
// "[NAME]"; AWS_CONFIG_FILE, default ~/.aws/config, sections "[profile NAME]", "[default]",
// "[sso-session NAME]"). Tests build their own environment instead of the process's.
//
// Files are read whole, up to kMaxProfileFileBytes; one that cannot be read counts as absent,
// as it does for the AWS tools.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::remote {

// A profile file holds a few settings per profile: even thousands of profiles fit in 4 MiB,
// and a larger file (a device, a mistake) is not held in memory.
inline constexpr size_t kMaxProfileFileBytes = 4 << 20;

struct AwsEnvironment {
  std::map<std::string, std::string> vars;  // the AWS_* variables
  std::string home;
  static AwsEnvironment from_process();
  std::string get(const std::string& name) const;  // empty when unset
};

using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// An INI file as the AWS tools read it: sections, `key = value`, and one level of nested keys
// (`s3 =` followed by indented `addressing_style = path`, stored as "s3.addressing_style").
IniSections parse_ini(const std::string& text);

// The two profile files of an environment, read once.
struct AwsProfiles {
  std::string credentials_file;  // the paths looked at (empty: no home to find them in)
  std::string config_file;
  IniSections credentials;
  IniSections config;

  static AwsProfiles load(const AwsEnvironment& env);
  // The profile's section of each file (empty when absent).
  std::map<std::string, std::string> credentials_section(const std::string& profile) const;
  std::map<std::string, std::string> config_section(const std::string& profile) const;
  bool has_profile(const std::string& profile) const;
  // "profile 'NAME' in FILE and FILE", for messages.
  std::string describe(const std::string& profile) const;
};

// A whole file up to `max_bytes`: nothing when it cannot be read, an error when it is larger.
Res<std::optional<std::string>> read_small_file(const std::string& path, size_t max_bytes);

// The value of `key` in `section`, or empty.
std::string setting(const std::map<std::string, std::string>& section, const std::string& key);

// The endpoint of an AWS service other than S3, as the AWS tools choose it:
// AWS_ENDPOINT_URL_<SERVICE>, AWS_ENDPOINT_URL, the profile's `<service> = endpoint_url`,
// its `endpoint_url`, else `fallback`; without a trailing '/'.
std::string service_endpoint(const AwsEnvironment& env,
                             const std::map<std::string, std::string>& profile,
                             const std::string& service, const std::string& fallback);

// An ISO 8601 time as the AWS services and tools write expirations: "2030-01-01T00:00:00Z",
// with an optional fraction, "Z", "UTC" or an offset "+02:00".
std::optional<std::chrono::system_clock::time_point> parse_aws_time(std::string_view text);

std::string trim_text(std::string_view s);
bool truthy(const std::string& v);

}  // namespace platform::remote
