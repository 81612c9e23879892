// The order of the credential sources (see credential_chain.hpp).
#include "platform/remote/credentials/credential_chain.hpp"

#include "platform/remote/credentials/container.hpp"
#include "platform/remote/credentials/instance_metadata.hpp"
#include "platform/remote/credentials/profile_keys.hpp"
#include "platform/remote/credentials/web_identity.hpp"

namespace platform::remote {

namespace {

// A source's outcome into the search: found, or its error.
CredentialSearch settle(CredentialSearch s, Res<FoundKeys> r) {
  // One of found and error gets set, never both.
  if (r) {
    s.found = std::move(*r);
  } else {
    s.error = r.error();
  }
  return s;
}

}  // namespace

CredentialSearch search_credentials(const AwsEnvironment& env, const AwsProfiles& profiles,
                                    const HttpClient& client, const std::string& region) {
  CredentialSearch s;
  s.looked_at.push_back("AWS_ACCESS_KEY_ID/AWS_SECRET_ACCESS_KEY");
  const std::string ak = env.get("AWS_ACCESS_KEY_ID"), sk = env.get("AWS_SECRET_ACCESS_KEY");
  // Both halves are needed: an access key without its secret is passed over and the search goes on
  // to the next source.
  if (!ak.empty() && !sk.empty()) {
    AccessKeys k{ak, sk, env.get("AWS_SESSION_TOKEN"), std::nullopt};
    remember_keys(k);
    s.found = FoundKeys{"environment", std::move(k), nullptr};
    return s;
  }
  const std::string profile = env.get("AWS_PROFILE").empty() ? "default" : env.get("AWS_PROFILE");
  // Each source from here on answers in two layers. An empty optional means it is not configured
  // and the search moves on; a Res inside, even one holding an error, ends the search through
  // settle.
  if (auto r = environment_web_identity(env, profiles.config_section(profile), client, region))
    return settle(std::move(s), std::move(*r));
  s.looked_at.push_back(profiles.describe(profile));
  const CredentialContext context{env, profiles, client, region};
  if (auto r = profile_keys(context, profile)) return settle(std::move(s), std::move(*r));
  if (auto r = container_keys(env, client)) return settle(std::move(s), std::move(*r));
  // Reached with neither found nor error set, which tells the caller that no source was
  // configured; looked_at then serves the message.
  return s;
}

std::optional<FoundKeys> search_instance_metadata(const AwsEnvironment& env,
                                                  const HttpClient& client) {
  if (truthy(env.get("AWS_EC2_METADATA_DISABLED"))) return std::nullopt;
  auto r = instance_metadata_keys(env, client);
  // The error is dropped on purpose: on a machine outside EC2 a timeout here is the normal
  // outcome, not a failure.
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace platform::remote
