// What Google's tools read their settings from: a few variables of the process and its home
// folder. Tests build their own environment instead of the process's.
//
//   GOOGLE_APPLICATION_CREDENTIALS  a service account key or authorized user file
//   CLOUDSDK_CONFIG                 gcloud's folder (default ~/.config/gcloud), which holds the
//                                   application default credentials file
//   GCE_METADATA_HOST               the metadata server's host:port (metadata.google.internal)
//   NO_GCE_CHECK                    true: the metadata server is not asked
//   STORAGE_EMULATOR_HOST           another endpoint for the storage API, with its scheme
//   GRIDPEEK_TEST_GOOGLE_TOKEN_URL  for tests only: where an authorized user's refresh token is
//                                   exchanged (Google's tools use a fixed address)
#pragma once

#include <map>
#include <string>

namespace platform::remote {

struct GoogleEnvironment {
  std::map<std::string, std::string> vars;
  std::string home;
  static GoogleEnvironment from_process();
  std::string get(const std::string& name) const;  // empty when unset
};

}  // namespace platform::remote
