// The GCS endpoint and token (see gcs_config.hpp).
#include "platform/remote/gcs/gcs_config.hpp"

#include <mutex>

#include "platform/remote/gcs/google_credentials.hpp"

namespace platform::remote {

namespace {

// Settles where GCS requests go and which token they carry, then packs both into a RemoteTarget.
// resolve_gcs_config builds a GcsConfig from an environment, process_gcs_config keeps one for the
// whole process, and gcs_target and gcs_refusal_note read it to address an object and to explain a
// refusal.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& s : parts) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

GcsConfig resolve_gcs_config(const GoogleEnvironment& env, const HttpClient& client) {
  GcsConfig c;
  std::string emulator = env.get("STORAGE_EMULATOR_HOST");
  if (!emulator.empty()) {
    if (emulator.find("://") == std::string::npos) emulator = "http://" + emulator;
    while (!emulator.empty() && emulator.back() == '/') emulator.pop_back();
    c.endpoint = emulator;
  }
  GoogleCredentials found = find_google_credentials(env, client);
  c.token = std::move(found.token);
  c.credential_source = std::move(found.source);
  c.sources = std::move(found.looked_at);
  return c;
}

const GcsConfig& process_gcs_config() {
  static std::once_flag once;
  static GcsConfig config;
  // Threads arriving during the first call wait here until config is filled, so none sees it half
  // built.
  std::call_once(once, [] {
    config = resolve_gcs_config(GoogleEnvironment::from_process(), *HttpClient::shared());
  });
  return config;
}

RemoteTarget gcs_target(const GcsConfig& config, const GcsPath& path) {
  RemoteTarget t;
  t.shown = gcs_location(path);
  // Endpoint and path are copied into the closure, so the target stays usable after config and
  // path are gone.
  t.url_for = [endpoint = config.endpoint, path](const std::string&) {
    return gcs_url(endpoint, path);
  };
  t.bearer = config.token;
  t.credential_source = config.credential_source;
  t.sources = joined(config.sources);
  return t;
}

std::string gcs_refusal_note(const GcsConfig& config) {
  if (config.token) return "; with credentials from " + config.credential_source;
  return "; no credentials were found (looked at: " + joined(config.sources) + ")";
}

}  // namespace platform::remote
