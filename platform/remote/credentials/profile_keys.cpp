// A profile's credentials: roles, SSO, static keys and credential_process (see profile_keys.hpp).
#include "platform/remote/credentials/profile_keys.hpp"

#include <algorithm>

#include "platform/remote/credentials/container.hpp"
#include "platform/remote/credentials/credential_process.hpp"
#include "platform/remote/credentials/instance_metadata.hpp"
#include "platform/remote/credentials/sso.hpp"
#include "platform/remote/credentials/sts.hpp"
#include "platform/remote/credentials/web_identity.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

using Section = std::map<std::string, std::string>;

// Turns a named profile into keys, following role profiles from one to the next until a source
// that holds keys itself is reached. resolve picks one kind of credentials for a profile; for a
// role it goes through role_keys to role_source, which may call resolve again for the source
// profile. That recursion shares the vector chain, the role profiles being worked on right now,
// which is what ends loops and overlong chains. An empty optional means that a profile names no
// credentials, while an error means that it names some that cannot be had.
std::optional<FoundKeys> static_keys(const Section& section, const std::string& source) {
  const std::string ak = setting(section, "aws_access_key_id");
  const std::string sk = setting(section, "aws_secret_access_key");
  // Half a pair counts as no keys at all: a section with aws_access_key_id alone gives nullopt,
  // and the caller goes on to its next choice or reports the lack.
  if (ak.empty() || sk.empty()) return std::nullopt;
  AccessKeys k{ak, sk, setting(section, "aws_session_token"), std::nullopt};
  remember_keys(k);
  return FoundKeys{source, std::move(k), nullptr};
}

// Both files' settings for one profile as a single section. The credentials file is laid over the
// config file, so a name present in both takes its value from the credentials file, while a region
// set only in the config file stays.
Section merged(const AwsProfiles& profiles, const std::string& profile) {
  Section s = profiles.config_section(profile);
  for (const auto& [k, v] : profiles.credentials_section(profile)) s[k] = v;
  return s;
}

// Declared ahead because the calls form a circle: resolve calls role_keys, that calls role_source,
// and that calls resolve for a source_profile.
std::optional<Res<FoundKeys>> resolve(const CredentialContext& c, const std::string& profile,
                                      std::vector<std::string>& chain);

// The keys a role is assumed with.
Res<FoundKeys> role_source(const CredentialContext& c, const std::string& profile, const Section& s,
                           std::vector<std::string>& chain) {
  const std::string named = "profile '" + profile + "'";
  const std::string source_profile = setting(s, "source_profile");
  const std::string credential_source = setting(s, "credential_source");
  if (!source_profile.empty() && !credential_source.empty())
    return Error::invalid_argument(named + " has both source_profile and credential_source");
  if (!source_profile.empty()) {
    // Handled before the recursion, since resolve would find this profile in chain already and
    // report a loop. The keys are taken from the merged section, so either file may hold them.
    if (source_profile == profile) {
      // A profile may hold the keys its own role is assumed with.
      auto own = static_keys(s, named);
      if (!own)
        return Error::invalid_argument(named + " is its own source_profile but holds no keys");
      return *own;
    }
    // The source may be a role itself; chain goes along so that loops and depth are judged over
    // the whole path, not per profile.
    auto found = resolve(c, source_profile, chain);
    if (!found)
      return Error::not_found(named + ": its source_profile '" + source_profile +
                              "' gives no credentials");
    return *found;
  }
  if (credential_source == "Environment") {
    const std::string ak = c.env.get("AWS_ACCESS_KEY_ID"), sk = c.env.get("AWS_SECRET_ACCESS_KEY");
    if (ak.empty() || sk.empty())
      return Error::not_found(named +
                              ": credential_source Environment, but AWS_ACCESS_KEY_ID "
                              "and AWS_SECRET_ACCESS_KEY are not set");
    // Read once and given no refresh, so later renewals of the role sign with these same values
    // even if the environment changes.
    AccessKeys k{ak, sk, c.env.get("AWS_SESSION_TOKEN"), std::nullopt};
    remember_keys(k);
    return FoundKeys{"environment", std::move(k), nullptr};
  }
  if (credential_source == "Ec2InstanceMetadata") return instance_metadata_keys(c.env, c.client);
  if (credential_source == "EcsContainer") {
    auto found = container_keys(c.env, c.client);
    if (!found)
      return Error::not_found(named +
                              ": credential_source EcsContainer, but neither "
                              "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI nor "
                              "AWS_CONTAINER_CREDENTIALS_FULL_URI is set");
    return *found;
  }
  if (!credential_source.empty())
    return Error::invalid_argument(named + ": credential_source '" + credential_source +
                                   "' is not one of Environment, Ec2InstanceMetadata, "
                                   "EcsContainer");
  return Error::invalid_argument(named +
                                 " has role_arn but no source_profile, "
                                 "credential_source or web_identity_token_file");
}

// Prepares the AssumeRole call of one profile. Settings that can be judged locally are checked
// first, so a bad one fails before any source is asked for keys. A web_identity_token_file wins
// over source_profile and credential_source, which are then not looked at.
Res<FoundKeys> role_keys(const CredentialContext& c, const std::string& profile, const Section& s,
                         std::vector<std::string>& chain) {
  const std::string named = "profile '" + profile + "'";
  if (!setting(s, "mfa_serial").empty())
    return Error::not_supported(named +
                                " assumes its role with an MFA code (mfa_serial), which "
                                "cannot be asked for here; use keys from 'aws sts "
                                "get-session-token' or a profile without mfa_serial");
  RoleRequest role{setting(s, "role_arn"), setting(s, "role_session_name"),
                   setting(s, "external_id"), setting(s, "duration_seconds")};
  // An empty value passes and leaves the choice to STS. "3600" passes, "1h" and "-5" are refused;
  // the range itself is not checked here.
  if (!role.duration_seconds.empty() &&
      !std::all_of(role.duration_seconds.begin(), role.duration_seconds.end(),
                   [](char ch) { return ch >= '0' && ch <= '9'; }))
    return Error::invalid_argument(named + ": duration_seconds '" + role.duration_seconds +
                                   "' is not a number of seconds");
  // The profile's own region wins over the context's. The one chosen serves both the endpoint and
  // the signature, which have to agree.
  const std::string region = setting(s, "region").empty() ? c.region : setting(s, "region");
  const std::string endpoint = sts_endpoint(c.env, s, region);
  const std::string token_file = setting(s, "web_identity_token_file");
  if (!token_file.empty())
    return web_identity_keys(c.client, endpoint, role, token_file,
                             named + " (web identity, role " + role.role_arn + ")");
  auto source = role_source(c, profile, s, chain);
  if (!source) return source.error();
  const HttpClient& client = c.client;
  // Runs at every renewal, possibly long after this function has returned, so all but the client
  // is captured by value. The copied source shares its refresh object with the original, and
  // keys_now renews the source's keys first when they are near expiry: in a chain of roles a
  // renewal reaches inwards as far as needed.
  auto fetch = [&client, endpoint, region, role, source = *source]() -> Res<AccessKeys> {
    auto keys = keys_now(source);
    if (!keys) return keys.error();
    return assume_role(client, endpoint, region, *keys, role);
  };
  // Fetches once at once, so a refused role is reported while the profile is resolved and not at
  // the first read.
  return refreshing_source(
      named + " (role " + role.role_arn + ", assumed with " + source->source + ")",
      std::move(fetch));
}

// The order of the tests is the precedence: a role_arn hides SSO settings and static keys in the
// same profile. Only role profiles enter chain, so a final profile with static keys does not count
// towards the limit.
std::optional<Res<FoundKeys>> resolve(const CredentialContext& c, const std::string& profile,
                                      std::vector<std::string>& chain) {
  const Section s = merged(c.profiles, profile);
  const std::string named = "profile '" + profile + "'";
  if (!setting(s, "role_arn").empty()) {
    // With a sourced from b and b from a, chain is [a, b] when a comes up again, and the message
    // names a ... b.
    if (std::find(chain.begin(), chain.end(), profile) != chain.end())
      return Res<FoundKeys>(Error::invalid_argument(
          named + " is its own source through other profiles (" + chain.front() + " ... " +
          chain.back() + "): its roles would never be assumed"));
    // Tested before the push: with a limit of 5, the fifth role finds four entries and goes on, a
    // sixth finds five and is refused.
    if (static_cast<int>(chain.size()) >= kMaxRoleChainDepth)
      return Res<FoundKeys>(Error::invalid_argument(
          "profile '" + chain.front() + "' assumes more than " +
          std::to_string(kMaxRoleChainDepth) + " roles one from another (the limit)"));
    chain.push_back(profile);
    auto r = role_keys(c, profile, s, chain);
    chain.pop_back();
    return r;
  }
  if (uses_sso(s)) return sso_keys(c.env, c.profiles, profile, c.client);
  // The two files are asked separately here, not through the merged section, because
  // credential_process ranks between them.
  if (auto k = static_keys(c.profiles.credentials_section(profile), named)) return *k;
  const std::string process = setting(s, "credential_process");
  if (!process.empty()) return credential_process_keys(process, profile);
  if (auto k = static_keys(c.profiles.config_section(profile), named)) return *k;
  return std::nullopt;
}

}  // namespace

// Starts each lookup with an empty chain, so nothing carries over from one profile asked for to
// another.
std::optional<Res<FoundKeys>> profile_keys(const CredentialContext& context,
                                           const std::string& profile) {
  std::vector<std::string> chain;
  return resolve(context, profile, chain);
}

}  // namespace platform::remote
