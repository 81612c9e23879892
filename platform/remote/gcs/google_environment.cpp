// The process's Google settings (see google_environment.hpp).
#include "platform/remote/gcs/google_environment.hpp"

#include <cstdlib>

namespace platform::remote {

// Copies the few variables the Google code uses, and HOME, into a value that is then read through
// get, so later changes to the process environment have no effect on it.
GoogleEnvironment GoogleEnvironment::from_process() {
  GoogleEnvironment env;
  for (const char* name :
       {"GOOGLE_APPLICATION_CREDENTIALS", "CLOUDSDK_CONFIG", "GCE_METADATA_HOST", "NO_GCE_CHECK",
        "STORAGE_EMULATOR_HOST", "GRIDPEEK_TEST_GOOGLE_TOKEN_URL"})
    if (const char* v = std::getenv(name)) env.vars[name] = v;
  if (const char* h = std::getenv("HOME")) env.home = h;
  return env;
}

// A variable set to an empty string and one not set at all look the same to callers.
std::string GoogleEnvironment::get(const std::string& name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

}  // namespace platform::remote
