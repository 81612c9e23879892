// Bearer tokens for the blob service, from each source of the chain, against the tests' HTTP
// server playing Entra ID, the instance metadata service, App Service's identity endpoint and a
// blob endpoint that accepts only the token handed out: the token request carries its secret in
// the form body (never the URL), the blob requests carry the token and the API version, tokens
// near their expiry are fetched again, and a source that fails is an error naming it without
// its secret.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/remote/azure/azure_store.hpp"
#include "tests/platform/remote/http_server_helper.hpp"
#include "tests/temp_path.hpp"

namespace platform::remote {
namespace {

using testing_http::Reply;
using testing_http::Request;
using Env = std::map<std::string, std::string>;

const std::string kBlob(300, 'z');

// Entra ID, the identity endpoints and the blob service, on one server. `token` is what the
// token endpoints hand out (a counter is appended when `numbered`).
struct Services {
  std::string token_answer_extra = ",\"expires_in\":3599";
  bool numbered = false;
  std::atomic<int> issued{0};
  std::string last_token;
  std::mutex mu;
  testing_http::TestServer server{[this](const Request& r) { return reply(r); }};

  bool is_token_request(const Request& r) const {
    return r.target.find("/oauth2/") != std::string::npos || r.target.rfind("/msi/token", 0) == 0;
  }

  Reply reply(const Request& r) {
    if (is_token_request(r)) {
      std::string token = "issued-token-" + std::to_string(numbered ? ++issued : 1);
      std::lock_guard<std::mutex> lock(mu);
      last_token = token;
      return Reply{200,
                   {{"Content-Type", "application/json"}},
                   "{\"token_type\":\"Bearer\",\"access_token\":\"" + token + "\"" +
                       token_answer_extra + "}"};
    }
    std::string expected;
    {
      std::lock_guard<std::mutex> lock(mu);
      expected = "Bearer " + last_token;
    }
    auto auth = r.headers.find("authorization");
    auto version = r.headers.find("x-ms-version");
    if (auth == r.headers.end() || auth->second != expected || version == r.headers.end() ||
        version->second < "2017-11-09")
      return Reply{403, {{"x-ms-error-code", "AuthenticationFailed"}}, ""};
    if (r.method == "HEAD") return Reply{200, {{"ETag", "\"v1\""}}, kBlob};
    return testing_http::range_reply(r, kBlob, "\"v1\"");
  }

  std::vector<Request> token_requests() const {
    std::vector<Request> out;
    for (const Request& r : server.requests())
      if (is_token_request(r)) out.push_back(r);
    return out;
  }

  AzureStore store(Env vars) const {
    AzureEnvironment env;
    env.vars = std::move(vars);
    env.vars["AZURE_STORAGE_ENDPOINT"] = server.url("/acct");
    env.vars["AZURE_STORAGE_ACCOUNT"] = "acct";
    if (!env.vars.count("PATH")) env.vars["PATH"] = "/nonexistent";
    if (!env.vars.count("AZURE_POD_IDENTITY_AUTHORITY_HOST"))
      env.vars["AZURE_POD_IDENTITY_AUTHORITY_HOST"] = "http://127.0.0.1:9";
    return AzureStore(env, HttpClient::shared());
  }
};

std::string write_file(const std::string& name, const std::string& text, bool executable) {
  const std::string path = testing_files::process_temp_path("azure_tokens_", name);
  std::ofstream(path) << text;
  if (executable) ::chmod(path.c_str(), 0700);
  return path;
}

// Reads the whole blob through the store; the error text when it fails.
std::string read_blob(AzureStore& store) {
  auto f = store.open("az://data/blob.bin");
  if (!f) return f.error().message();
  std::string got(kBlob.size(), '\0');
  if (auto s = (*f)->read_at(0, {reinterpret_cast<uint8_t*>(got.data()), got.size()}); !s)
    return s.error().message();
  return got == kBlob ? "" : "other bytes";
}

TEST(AzureTokenSources, EachSourceGivesTheTokenTheBlobServiceAccepts) {
  const std::string federated = write_file("federated", "federated-jwt-from-the-cluster\n", false);
  // A CLI of the test's own that answers only the exact command line of the Azure tools.
  const std::string cli_dir = testing_files::process_temp_path("azure_tokens_", "bin");
  std::filesystem::create_directories(cli_dir);
  {
    std::ofstream(cli_dir + "/az")
        << "#!/bin/sh\n"
           "[ \"$*\" = 'account get-access-token --resource https://storage.azure.com/ -o json' ]"
           " || { echo 'unexpected arguments' >&2; exit 2; }\n"
           "echo '{\"accessToken\": \"issued-token-1\", \"expires_on\": 4102444800}'\n";
  }
  ::chmod((cli_dir + "/az").c_str(), 0700);
  struct Case {
    std::string what;
    std::function<Env(const Services&)> env;
    std::string method, target_prefix;
    std::vector<std::string> in_body;            // form fields the token request must carry
    std::map<std::string, std::string> headers;  // and headers
    std::string secret;                          // never in the request's URL
  };
  const std::vector<Case> cases = {
      {"service principal",
       [](const Services& s) {
         return Env{{"AZURE_TENANT_ID", "tenant-1"},
                    {"AZURE_CLIENT_ID", "client-1"},
                    {"AZURE_CLIENT_SECRET", "client-secret-value"},
                    {"AZURE_AUTHORITY_HOST", s.server.url("/")}};
       },
       "POST",
       "/tenant-1/oauth2/v2.0/token",
       {"grant_type=client_credentials", "client_id=client-1", "client_secret=client-secret-value",
        "scope=https%3A%2F%2Fstorage.azure.com%2F.default"},
       {{"content-type", "application/x-www-form-urlencoded"}},
       "client-secret-value"},
      {"workload identity",
       [&](const Services& s) {
         return Env{{"AZURE_TENANT_ID", "tenant-2"},
                    {"AZURE_CLIENT_ID", "client-2"},
                    {"AZURE_FEDERATED_TOKEN_FILE", federated},
                    {"AZURE_AUTHORITY_HOST", s.server.url("")}};
       },
       "POST",
       "/tenant-2/oauth2/v2.0/token",
       {"grant_type=client_credentials", "client_id=client-2",
        "client_assertion_type=urn%3Aietf%3Aparams%3Aoauth%3Aclient-assertion-type%3Ajwt-bearer",
        "client_assertion=federated-jwt-from-the-cluster",
        "scope=https%3A%2F%2Fstorage.azure.com%2F.default"},
       {},
       "federated-jwt-from-the-cluster"},
      {"App Service managed identity",
       [](const Services& s) {
         return Env{{"IDENTITY_ENDPOINT", s.server.url("/msi/token")},
                    {"IDENTITY_HEADER", "identity-header-secret"}};
       },
       "GET",
       "/msi/token?api-version=2019-08-01&resource=https%3A%2F%2Fstorage.azure.com%2F",
       {},
       {{"x-identity-header", "identity-header-secret"}},
       "identity-header-secret"},
      {"instance metadata managed identity",
       [](const Services& s) {
         return Env{{"AZURE_POD_IDENTITY_AUTHORITY_HOST", s.server.url("")}};
       },
       "GET",
       "/metadata/identity/oauth2/token?api-version=2018-02-01&resource=https%3A%2F%2Fstorage."
       "azure.com%2F",
       {},
       {{"metadata", "true"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Services services;
    AzureStore store = services.store(c.env(services));
    EXPECT_EQ(read_blob(store), "");
    const auto tokens = services.token_requests();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].method, c.method);
    EXPECT_EQ(tokens[0].target.rfind(c.target_prefix, 0), 0u) << tokens[0].target;
    for (const std::string& field : c.in_body)
      EXPECT_NE(("&" + tokens[0].body + "&").find("&" + field + "&"), std::string::npos)
          << field << " in " << tokens[0].body;
    for (const auto& [name, value] : c.headers) {
      ASSERT_TRUE(tokens[0].headers.count(name)) << name;
      EXPECT_EQ(tokens[0].headers.at(name), value);
    }
    if (!c.secret.empty()) {
      EXPECT_EQ(tokens[0].target.find(c.secret), std::string::npos);
    }
  }
  {
    SCOPED_TRACE("the Azure CLI");
    Services services;
    {
      std::lock_guard<std::mutex> lock(services.mu);
      services.last_token = "issued-token-1";
    }
    AzureStore store = services.store({{"PATH", "/nonexistent:" + cli_dir}});
    EXPECT_EQ(read_blob(store), "");
    EXPECT_TRUE(services.token_requests().empty());
  }
  std::filesystem::remove_all(cli_dir);
}

TEST(AzureTokenSources, TokensNearTheirExpiryAreFetchedAgain) {
  Services services;
  services.numbered = true;
  // A minute of life is inside the renewal margin: every request asks for a new token, and the
  // blob service accepts only the newest.
  services.token_answer_extra = ",\"expires_in\":60";
  AzureStore store = services.store({{"AZURE_TENANT_ID", "t"},
                                     {"AZURE_CLIENT_ID", "c"},
                                     {"AZURE_CLIENT_SECRET", "client-secret-value"},
                                     {"AZURE_AUTHORITY_HOST", services.server.url("")}});
  EXPECT_EQ(read_blob(store), "");
  // The chain's first fetch, then one for the HEAD and one for the tail of the open.
  EXPECT_GE(services.issued.load(), 3);
}

TEST(AzureTokenSources, AFailingSourceIsAnErrorNamingItWithoutItsSecret) {
  struct Case {
    std::string what;
    int status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"refused", 401, "{\"error\":\"invalid_client\"}", "HTTP 401"},
      {"no token", 200, "{\"token_type\":\"Bearer\"}", "the answer has no access_token"},
      {"a token that would add a header", 200, "{\"access_token\":\"abcdefgh\\r\\nX-Injected: 1\"}",
       "holds a blank or a control"},
      {"not JSON", 200, "<html>", "JSON"},
      {"a token too long for a header", 200,
       "{\"access_token\":\"" + std::string(20'000, 't') + "\"}",
       "an access token longer than 16384 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_http::TestServer server([&](const Request&) { return Reply{c.status, {}, c.body}; });
    AzureEnvironment env;
    env.vars = {{"AZURE_STORAGE_ENDPOINT", server.url("/acct")},
                {"AZURE_STORAGE_ACCOUNT", "acct"},
                {"AZURE_TENANT_ID", "t"},
                {"AZURE_CLIENT_ID", "client-9"},
                {"AZURE_CLIENT_SECRET", "client-secret-value"},
                {"AZURE_AUTHORITY_HOST", server.url("")}};
    AzureStore store(env, HttpClient::shared());
    auto f = store.open("az://data/blob.bin");
    ASSERT_FALSE(f);
    const std::string m = f.error().message();
    EXPECT_NE(m.find("the service principal client-9"), std::string::npos) << m;
    EXPECT_NE(m.find(c.expected), std::string::npos) << m;
    EXPECT_EQ(m.find("client-secret-value"), std::string::npos) << m;
    // No blob request was made without the token.
    for (const Request& r : server.requests())
      EXPECT_NE(r.target.find("/oauth2/"), std::string::npos);
  }
}

}  // namespace
}  // namespace platform::remote

namespace platform::remote {
namespace {

// A server that echoes what it was sent has the token cut out of the message.
TEST(AzureTokenSources, ATokenEchoedByTheServerIsNotShown) {
  testing_http::TestServer server([](const Request& r) {
    if (r.target.find("/oauth2/") != std::string::npos)
      return Reply{200, {}, "{\"access_token\":\"echoed-token-0123456789\",\"expires_in\":3599}"};
    // The properties (a HEAD has no body to echo in), then a refusal of the read.
    if (r.method == "HEAD") return Reply{200, {{"ETag", "\"v1\""}}, kBlob};
    auto auth = r.headers.find("authorization");
    return Reply{403,
                 {{"Content-Type", "application/xml"}},
                 "<?xml version=\"1.0\"?><Error><Code>AuthenticationFailed</Code><Message>" +
                     (auth == r.headers.end() ? std::string() : auth->second) +
                     " is not valid</Message></Error>"};
  });
  AzureEnvironment env;
  env.vars = {{"AZURE_STORAGE_ENDPOINT", server.url("/acct")},
              {"AZURE_STORAGE_ACCOUNT", "acct"},
              {"AZURE_TENANT_ID", "t"},
              {"AZURE_CLIENT_ID", "c"},
              {"AZURE_CLIENT_SECRET", "client-secret-value"},
              {"AZURE_AUTHORITY_HOST", server.url("")}};
  AzureStore store(env, HttpClient::shared());
  auto f = store.open("az://data/blob.bin");
  ASSERT_FALSE(f);
  const std::string m = f.error().message();
  EXPECT_NE(m.find("AuthenticationFailed"), std::string::npos) << m;
  EXPECT_NE(m.find("from the service principal c (AZURE_CLIENT_SECRET)"), std::string::npos) << m;
  EXPECT_EQ(m.find("echoed-token-0123456789"), std::string::npos) << m;
}

// An instance metadata service that never answers is given up within its budget, and the blob
// of a public container is then read without credentials.
TEST(AzureTokenSources, ASilentInstanceMetadataServiceLeadsToAnonymousReads) {
  testing_http::TestServer imds([](const Request&) {
    Reply r;
    r.silent = true;
    r.hostile_ms = 10'000;
    return r;
  });
  testing_http::TestServer blobs([](const Request& r) {
    if (r.headers.count("authorization")) return Reply{400, {}, ""};
    if (r.method == "HEAD") return Reply{200, {{"ETag", "\"v1\""}}, kBlob};
    return testing_http::range_reply(r, kBlob, "\"v1\"");
  });
  AzureEnvironment env;
  env.vars = {{"AZURE_STORAGE_ENDPOINT", blobs.url("/acct")},
              {"AZURE_STORAGE_ACCOUNT", "acct"},
              {"AZURE_POD_IDENTITY_AUTHORITY_HOST", imds.url("")},
              {"PATH", "/nonexistent"}};
  AzureStore store(env, HttpClient::shared());
  EXPECT_EQ(read_blob(store), "");
  ASSERT_EQ(imds.requests().size(), 1u);
  EXPECT_EQ(imds.requests()[0].headers.at("metadata"), "true");
}

}  // namespace
}  // namespace platform::remote
