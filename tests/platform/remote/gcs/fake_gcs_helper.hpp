// What the GCS tests play against, on 127.0.0.1: a store answering as the XML API does (ranged
// GETs with ETags and If-Match, ListBucketResult pages by marker, 401 without an accepted
// bearer token), a token endpoint that verifies a service account's JWT with the public key of
// a key pair made for the test, or an authorized user's refresh token, and a metadata server.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/remote/http_server_helper.hpp"

namespace platform::remote::testing_gcs {

// An RSA key pair generated for the test run (never a real account's key).
struct TestKeyPair {
  std::string private_pem;
  EVP_PKEY* key = nullptr;  // for verifying; freed at exit
  static const TestKeyPair& get();
};

// The PEM of another RSA key, which the token endpoint does not know.
std::string unknown_private_pem();

// The store. Objects are "bucket/name" → bytes; an ETag per version.
class FakeGcs {
 public:
  FakeGcs();
  std::string endpoint() const;  // http://127.0.0.1:PORT
  void put(const std::string& bucket_and_name, const std::string& bytes);
  // Bearer tokens the store accepts; none: every request is served (a public bucket).
  void accept_tokens(std::set<std::string> tokens);
  // Every Authorization value and request target received, in order.
  std::vector<std::string> authorizations() const;
  std::vector<std::string> targets() const;
  // Puts each regular file below `folder` at "bucket/prefix<relative path>".
  void mirror(const std::string& folder, const std::string& bucket, const std::string& prefix);

 private:
  testing_http::Reply handle(const testing_http::Request& r);
  testing_http::Reply list(const std::string& bucket, const std::map<std::string, std::string>& q);

  mutable std::mutex mu_;
  std::map<std::string, std::pair<std::string, std::string>> objects_;  // bytes, etag
  std::set<std::string> tokens_;
  int versions_ = 0;
  std::unique_ptr<testing_http::TestServer> server_;
};

// The token endpoint (POST /token) and metadata server (GET /computeMetadata/...). Each grant
// that checks out is answered with `answer` when set, else with a new token "tok-N" lasting
// `expires_in` seconds.
struct TokenStub {
  std::string client_email = "reader@test-project.iam.gserviceaccount.com";
  std::string client_id = "test-client-id";
  std::string client_secret = "test-client-secret-7Hq2";
  std::string refresh_token = "1//test-refresh-token-9xZ";
  long expires_in = 3600;
  std::optional<testing_http::Reply> answer;
  bool flavor_header = true;          // the metadata answer's "Metadata-Flavor: Google"
  std::vector<std::string> refusals;  // why a grant was refused, for failing tests' messages
  int issued = 0;

  TokenStub();
  std::string url(const std::string& path) const { return server->url(path); }
  std::string host_port() const;
  std::unique_ptr<testing_http::TestServer> server;
  std::mutex mu;

 private:
  testing_http::Reply handle(const testing_http::Request& r);
  std::optional<std::string> check_assertion(const std::string& jwt);
};

// A service account key file's JSON whose token_uri is `token_uri`.
std::string service_account_json(const TokenStub& stub, const std::string& token_uri);
// An authorized user file's JSON.
std::string authorized_user_json(const TokenStub& stub);

}  // namespace platform::remote::testing_gcs
