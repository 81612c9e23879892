// The Azure tests' emulator helpers (see azurite_helper.hpp).
#include "tests/platform/remote/azure/azurite_helper.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/remote/azure/azure_store.hpp"
#include "platform/remote/azure/shared_key.hpp"
#include "platform/remote/http_client.hpp"
#include "tests/temp_path.hpp"

namespace testing_azure {

namespace fs = std::filesystem;
using namespace platform::remote;

// Connects the tests to a running emulator and to the built program. The emulator's address and
// key are read once and cached, and put_blob and account_sas both sign with that key, so callers
// look at Emulator::unavailable before using them. gridpeek runs the program as a child process
// whose output goes to temporary files, which slurp then reads back. slurp returns an empty string
// for a file it cannot open, just as for an empty one.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const Emulator& emulator() {
  // The lambda runs on the first call only, so a later change to the file is not seen by this
  // process.
  static const Emulator e = [] {
    Emulator out;
    std::ifstream in(std::string(GRIDPEEK_BINARY_DIR) + "/azure-server.env");
    if (!in) {
      out.unavailable =
          "no Azure emulator: run through ctest, whose fixture azure_server starts "
          "one (scripts/azure-server)";
      return out;
    }
    std::map<std::string, std::string> vars;
    std::string line;
    while (std::getline(in, line)) {
      // Splits at the first '=' only, since a base64 key may end in '=' itself: "K=ab==" gives K
      // the value "ab==".
      const size_t eq = line.find('=');
      if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    out.endpoint = vars["AZURE_TEST_ENDPOINT"];
    out.account = vars["AZURE_TEST_ACCOUNT"];
    out.key = vars["AZURE_TEST_KEY"];
    out.unavailable = vars["AZURE_UNAVAILABLE"];
    // A reason written in the file takes precedence; this text covers a file that gives neither a
    // reason nor an endpoint.
    if (out.unavailable.empty() && out.endpoint.empty())
      out.unavailable = "azure-server.env is empty";
    return out;
  }();
  return e;
}

long put_blob(const std::string& container, const std::string& blob, const std::string& body,
              const std::vector<std::string>& headers) {
  const Emulator& e = emulator();
  AzureBlobPath path{e.account, container, blob, e.endpoint, ""};
  AzureAuth auth;
  auth.kind = AzureAuth::Kind::SharedKey;
  auth.account = e.account;
  auth.key = e.key;
  auth.source = "the test";
  HttpRequest r;
  r.method = "PUT";
  r.url =
      blob.empty() ? blob_request_url(path, "", "restype=container") : blob_request_url(path, blob);
  r.body = body;
  if (!blob.empty()) {
    r.headers = {"x-ms-blob-type: BlockBlob", "Content-Type: application/octet-stream"};
    // With no body to send, the zero length is written out as a header, here and for a container.
    if (body.empty()) r.headers.push_back("Content-Length: 0");
  } else {
    r.headers = {"Content-Length: 0"};
  }
  // The caller's headers have to be in place before signing, because a Shared Key signature covers
  // the x-ms- headers.
  r.headers.insert(r.headers.end(), headers.begin(), headers.end());
  if (!authorize_azure_request(auth, r)) return -1;
  auto resp =
      HttpClient::shared()->perform(r, [](long, const auto&, const char*, size_t) { return true; });
  // -1 also stands for a request that could not be signed, so a caller expecting 201 fails in
  // either case.
  return resp && !resp->transport_failed ? resp->status : -1;
}

void put_folder(const std::string& container, const std::string& prefix,
                const std::string& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // For prefix "ds/", the file FOLDER/year=2023/a.parquet becomes the blob
    // "ds/year=2023/a.parquet".
    const std::string name = prefix + entry.path().lexically_relative(folder).generic_string();
    put_blob(container, name, slurp(entry.path().string()));
  }
}

std::string account_sas() {
  const Emulator& e = emulator();
  const std::string sv = "2021-08-06", ss = "b", srt = "sco", sp = "rl",
                    se = "2099-01-01T00:00:00Z";
  // The signed fields have a fixed order that differs from the query's, and each ends in a
  // newline. Unused ones stay as empty lines: start time after srt, IP range and protocol after
  // se, encryption scope after sv. Dropping one changes the signature.
  const std::string to_sign =
      e.account + "\n" + sp + "\n" + ss + "\n" + srt + "\n\n" + se + "\n\n\n" + sv + "\n\n";
  // The HMAC key is the decoded bytes, not the base64 text.
  const std::string key = *base64_decode(e.key);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(to_sign.data()), to_sign.size(), mac, &n);
  const std::string sig = base64_encode({reinterpret_cast<const char*>(mac), n});
  // The expiry is signed as plain text and encoded only here. sig stays last because the tests cut
  // it out as everything after "sig=".
  return "sv=" + sv + "&ss=" + ss + "&srt=" + srt + "&sp=" + sp + "&se=" + uri_encode(se, false) +
         "&sig=" + uri_encode(sig, false);
}

Outcome gridpeek(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  const std::string out = testing_files::process_temp_path("azure_", "out");
  const std::string err = testing_files::process_temp_path("azure_", "err");
  std::vector<std::string> argv = {std::string(GRIDPEEK_BINARY_DIR) + "/gridpeek"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> vars = {"HOME=/nonexistent", "PATH=/usr/bin:/bin",
                                   // No instance metadata service to wait for.
                                   "AZURE_POD_IDENTITY_AUTHORITY_HOST=http://127.0.0.1:9"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"})
    if (const char* v = std::getenv(keep)) vars.push_back(std::string(keep) + "=" + v);
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> a, v;
  // The pointers refer to the strings inside argv and vars, so neither vector may change from here
  // until the spawn.
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : vars) v.push_back(s.data());
  v.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Files instead of pipes let the child write any amount without blocking while the parent waits
  // for it.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome r;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), v.data()) == 0) {
    int status = 0;
    // Waits again when a signal interrupts the call.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal gives -1, as does a failed spawn, which leaves the default in
    // place.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace testing_azure
