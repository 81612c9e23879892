// The Azure tests' side of the emulator: the address and key that scripts/azure-server (through
// the CTest fixture azure_server) wrote, containers made and blobs uploaded with the program's
// own Shared Key signer, SAS tokens made for the account, and runs of the built program with
// an environment of the test's choosing.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_azure {

struct Emulator {
  std::string endpoint;  // "http://127.0.0.1:PORT/ACCOUNT"
  std::string account;
  std::string key;
  std::string unavailable;  // why there is none, when there is none
};

// The emulator of this run (read once from the build folder's azure-server.env).
const Emulator& emulator();

// PUT of a container (blob empty) or a block blob; the HTTP status (-1: no answer).
long put_blob(const std::string& container, const std::string& blob, const std::string& body,
              const std::vector<std::string>& headers = {});
// Every file below the local `folder` uploaded below `prefix` ('/'-terminated or empty).
void put_folder(const std::string& container, const std::string& prefix, const std::string& folder);
// An account SAS (read and list, blobs, containers and objects) valid until 2099.
std::string account_sas();

struct Outcome {
  int status = -1;
  std::string out, err;
};
// Runs the built gridpeek with `args` and exactly the variables of `env` (plus HOME=/nonexistent
// and a PATH without an Azure CLI), no shell in between.
Outcome gridpeek(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env);

std::string slurp(const std::string& path);

}  // namespace testing_azure
