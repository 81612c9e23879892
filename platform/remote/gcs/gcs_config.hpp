// Where GCS requests go and what token they carry: the XML API at kGcsEndpoint, or at
// STORAGE_EMULATOR_HOST (with its scheme, as Google's client libraries read it; "host:port"
// alone is taken as http://), with the token of the application default credentials
// (google_credentials.hpp), or none.
//
// Thread safety: the process's configuration is resolved once, on first use, and then only read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/remote/gcs/gcs_path.hpp"
#include "platform/remote/gcs/google_environment.hpp"
#include "platform/remote/http_client.hpp"
#include "platform/remote/remote_file.hpp"

namespace platform::remote {

struct GcsConfig {
  std::string endpoint = std::string(kGcsEndpoint);  // without a trailing '/'
  std::shared_ptr<const KeySource> token;            // none: requests without a token
  std::string credential_source;                     // where the token comes from
  std::vector<std::string> sources;                  // every place looked at, for messages
};

// The endpoint and credentials of `env`; the token requests use `client`, which must outlive
// the configuration.
GcsConfig resolve_gcs_config(const GoogleEnvironment& env,
                             const HttpClient& client = *HttpClient::shared());

// The process's configuration, resolved on first use.
const GcsConfig& process_gcs_config();

// The object as a RemoteTarget for RemoteFile (its reads carry If-Match with the ETag).
RemoteTarget gcs_target(const GcsConfig& config, const GcsPath& path);

// What a 401/403 answer adds to its message: where the token came from, or where none was found.
std::string gcs_refusal_note(const GcsConfig& config);

}  // namespace platform::remote
