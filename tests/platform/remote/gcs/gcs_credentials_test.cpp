// The GCS credential sources against the tests' token endpoint, metadata server and store: each
// source gives the token the store accepts (the service account's JWT verified with the test
// key pair's public key, its claims checked), the search order holds, tokens are kept until
// they near their expiry, hostile token answers and unusable files are errors naming their
// source, and a refusal names where the token came from. No secret appears in any message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/remote/gcs/gcs_config.hpp"
#include "platform/remote/gcs/gcs_listing.hpp"
#include "platform/remote/remote_file.hpp"
#include "tests/platform/remote/gcs/fake_gcs_helper.hpp"
#include "tests/temp_path.hpp"

namespace platform::remote {
namespace {

namespace fs = std::filesystem;
using testing_gcs::FakeGcs;
using testing_gcs::TokenStub;

// A home folder per test, removed afterwards.
struct TempHome {
  std::string dir = testing_files::process_temp_path("gcs_", "home");
  TempHome() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempHome() { fs::remove_all(dir); }
  std::string write(const std::string& relative, const std::string& text) const {
    const std::string path = dir + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// 300 KiB, so a read in its first half is not served from the tail the open fetched.
std::string object_bytes() {
  std::string bytes(300 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 977);
  return bytes;
}

// Opens bkt/data/part.bin through `config` and reads 1000 bytes from offset 5000.
Res<std::string> read_object(const GcsConfig& config, const HttpClient& client) {
  auto f = RemoteFile::open(gcs_target(config, GcsPath{"bkt", "data/part.bin"}),
                            std::shared_ptr<const HttpClient>(&client, [](const HttpClient*) {}));
  if (!f) return f.error();
  std::string out(1000, '\0');
  if (auto s = (*f)->read_at(5000, {reinterpret_cast<uint8_t*>(out.data()), out.size()}); !s)
    return s.error();
  return out;
}

void expect_no_secret(const std::string& text, const TokenStub& stub) {
  for (const std::string& secret :
       {stub.client_secret, stub.refresh_token, std::string("PRIVATE KEY"), std::string("MII")})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST(GcsCredentials, EachSourceGivesTheTokenTheStoreAccepts) {
  struct Case {
    std::string name;
    // Files written into the home and the variables set, given the token endpoint.
    std::function<GoogleEnvironment(const TempHome&, const TokenStub&)> env;
    std::string source;  // in the configuration's credential_source
  };
  const std::vector<Case> cases = {
      {"service account named by GOOGLE_APPLICATION_CREDENTIALS",
       [](const TempHome& h, const TokenStub& s) {
         GoogleEnvironment e;
         e.vars["GOOGLE_APPLICATION_CREDENTIALS"] =
             h.write("keys/sa.json", service_account_json(s, s.url("/token")));
         return e;
       },
       "service account reader@test-project.iam.gserviceaccount.com of the credentials file"},
      {"authorized user named by GOOGLE_APPLICATION_CREDENTIALS",
       [](const TempHome& h, const TokenStub& s) {
         GoogleEnvironment e;
         e.vars["GOOGLE_APPLICATION_CREDENTIALS"] =
             h.write("keys/user.json", authorized_user_json(s));
         e.vars["GRIDPEEK_TEST_GOOGLE_TOKEN_URL"] = s.url("/token");
         return e;
       },
       "the authorized user of the credentials file"},
      {"GOOGLE_APPLICATION_CREDENTIALS before gcloud's file",
       [](const TempHome& h, const TokenStub& s) {
         GoogleEnvironment e;
         e.home = h.dir;
         h.write(".config/gcloud/application_default_credentials.json", "{\"type\": \"x\"}");
         e.vars["GOOGLE_APPLICATION_CREDENTIALS"] =
             h.write("keys/sa.json", service_account_json(s, s.url("/token")));
         return e;
       },
       "(GOOGLE_APPLICATION_CREDENTIALS)"},
      {"service account in gcloud's folder moved by CLOUDSDK_CONFIG",
       [](const TempHome& h, const TokenStub& s) {
         GoogleEnvironment e;
         e.home = h.dir + "/elsewhere";
         e.vars["CLOUDSDK_CONFIG"] = h.dir + "/gcloud-config";
         h.write("gcloud-config/application_default_credentials.json",
                 service_account_json(s, s.url("/token")));
         return e;
       },
       "gcloud-config/application_default_credentials.json' (gcloud application default"},
      {"authorized user in ~/.config/gcloud",
       [](const TempHome& h, const TokenStub& s) {
         GoogleEnvironment e;
         e.home = h.dir;
         h.write(".config/gcloud/application_default_credentials.json", authorized_user_json(s));
         e.vars["GRIDPEEK_TEST_GOOGLE_TOKEN_URL"] = s.url("/token");
         return e;
       },
       "the authorized user of the credentials file '"},
      {"the metadata server at GCE_METADATA_HOST",
       [](const TempHome& h, const TokenStub& s) {
         GoogleEnvironment e;
         e.home = h.dir;
         e.vars["GCE_METADATA_HOST"] = s.host_port();
         return e;
       },
       "the metadata server at http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    TokenStub stub;
    FakeGcs store;
    store.put("bkt/data/part.bin", object_bytes());
    store.accept_tokens({"tok-1-a7Kq"});
    const HttpClient& client = *HttpClient::shared();
    GcsConfig config = resolve_gcs_config(c.env(home, stub), client);
    config.endpoint = store.endpoint();
    EXPECT_NE(config.credential_source.find(c.source), std::string::npos)
        << config.credential_source;
    auto got = read_object(config, client);
    ASSERT_TRUE(got) << got.error().message()
                     << " / refused: " << (stub.refusals.empty() ? "" : stub.refusals[0]);
    EXPECT_EQ(*got, object_bytes().substr(5000, 1000));
    for (const std::string& a : store.authorizations()) EXPECT_EQ(a, "Bearer tok-1-a7Kq");
  }
}

TEST(GcsCredentials, TokensAreKeptUntilTheyNearTheirExpiry) {
  struct Case {
    long expires_in;
    bool renewed;  // whether the later reads carry a new token
  };
  // Tokens are renewed five minutes before they expire: one lasting a minute is renewed at once.
  for (const Case& c : {Case{3600, false}, Case{60, true}}) {
    SCOPED_TRACE(c.expires_in);
    TempHome home;
    TokenStub stub;
    stub.expires_in = c.expires_in;
    FakeGcs store;
    store.put("bkt/data/part.bin", object_bytes());
    store.accept_tokens({"tok-1-a7Kq", "tok-2-a7Kq", "tok-3-a7Kq", "tok-4-a7Kq"});
    GoogleEnvironment env;
    env.vars["GOOGLE_APPLICATION_CREDENTIALS"] =
        home.write("sa.json", service_account_json(stub, stub.url("/token")));
    const HttpClient& client = *HttpClient::shared();
    GcsConfig config = resolve_gcs_config(env, client);
    config.endpoint = store.endpoint();
    ASSERT_TRUE(read_object(config, client));
    const std::vector<std::string> seen = store.authorizations();
    ASSERT_EQ(seen.size(), 2u);  // the open's tail and the read
    EXPECT_EQ(seen.front() != seen.back(), c.renewed) << seen.front() << " " << seen.back();
    EXPECT_EQ(stub.issued > 1, c.renewed) << stub.issued;
  }
}

TEST(GcsCredentials, UnusableSourcesAreErrorsNamingThem) {
  using testing_http::Reply;
  struct Case {
    std::string name;
    std::string file;             // the key file's text ("" : a service account's)
    std::optional<Reply> answer;  // the token endpoint's answer
    std::string error;            // in the read's message
  };
  auto json_reply = [](const std::string& body) {
    Reply r;
    r.body = body;
    return r;
  };
  Reply silent;
  silent.silent = true;
  silent.hostile_ms = 15'000;
  Reply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "/elsewhere"}};
  const std::vector<Case> cases = {
      {"another type",
       R"({"type": "external_account"})",
       {},
       "type 'external_account' are not supported"},
      {"not JSON", "type = service_account", {}, "is not JSON"},
      {"a file larger than any key file",
       std::string(70 * 1024, ' ') + "{}",
       {},
       "is larger than 65536 bytes"},
      {"a key that is no PEM",
       R"({"type": "service_account", "client_email": "a@b", "private_key": "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"})",
       {},
       "not an unencrypted PEM private key"},
      {"a key the token endpoint does not know",
       nlohmann::json{{"type", "service_account"},
                      {"client_email", "reader@test-project.iam.gserviceaccount.com"},
                      {"private_key", testing_gcs::unknown_private_pem()},
                      {"token_uri", "TOKEN_URI"}}
           .dump(),
       {},
       "HTTP 400 (invalid_grant: refused)"},
      {"a user without its refresh token",
       R"({"type": "authorized_user", "client_id": "a", "client_secret": "b"})",
       {},
       "without client_id, client_secret or refresh_token"},
      {"a token with a line break", "",
       json_reply(R"({"access_token": "tok-x\r\nX-Injected: yes", "expires_in": 3600})"),
       "control characters"},
      {"an answer without end", "", json_reply(std::string(70 * 1024, ' ') + "{}"),
       "exceeds 65536 bytes"},
      {"a token longer than any", "",
       json_reply(R"({"access_token": ")" + std::string(9000, 'k') + R"("})"),
       "more than the 8192 a token may have"},
      {"no token", "", json_reply(R"({"expires_in": 3600})"), "holds no access_token"},
      {"another token type", "",
       json_reply(R"({"access_token": "tok-mac-9Lp2", "token_type": "MAC"})"),
       "another type than Bearer"},
      {"an expiry that is no number", "",
       json_reply(R"({"access_token": "tok-when-9Lp2", "expires_in": "soon"})"),
       "expires_in is not a whole number"},
      {"a redirect", "", redirect, "HTTP 302"},
      {"an answer that never comes", "", silent, "no answer within 10000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    TokenStub stub;
    stub.answer = c.answer;
    FakeGcs store;
    store.put("bkt/data/part.bin", object_bytes());
    store.accept_tokens({"tok-1-a7Kq"});
    GoogleEnvironment env;
    std::string file = c.file.empty() ? service_account_json(stub, stub.url("/token")) : c.file;
    if (const size_t at = file.find("TOKEN_URI"); at != std::string::npos)
      file.replace(at, 9, stub.url("/token"));
    const std::string path = home.write("sa.json", file);
    env.vars["GOOGLE_APPLICATION_CREDENTIALS"] = path;
    const HttpClient& client = *HttpClient::shared();
    GcsConfig config = resolve_gcs_config(env, client);
    config.endpoint = store.endpoint();
    auto got = read_object(config, client);
    ASSERT_FALSE(got);
    const std::string& message = got.error().message();
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
    EXPECT_NE(message.find("'" + path + "'"), std::string::npos) << message;
    expect_no_secret(message, stub);
    EXPECT_EQ(message.find("X-Injected"), std::string::npos) << message;
    // Nothing reached the store: a source that fails never sends a request without a token.
    EXPECT_TRUE(store.authorizations().empty());
  }
}

TEST(GcsCredentials, TheMetadataServerCountsOnlyWhenItIsOne) {
  using testing_http::Reply;
  struct Case {
    std::string name;
    bool flavor_header;
    long delay_ms;
    std::string no_gce_check;
    bool token;  // whether its token is used
    bool asked;  // whether it was asked at all
  };
  const std::vector<Case> cases = {
      {"a metadata server", true, 0, "", true, true},
      {"an answer without Metadata-Flavor", false, 0, "", false, true},
      {"no answer within the budget", true, 3000, "", false, true},
      {"NO_GCE_CHECK", true, 0, "true", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    TokenStub stub;
    stub.flavor_header = c.flavor_header;
    if (c.delay_ms) {
      Reply slow;
      slow.delay_ms = c.delay_ms;
      slow.body = R"({"access_token": "tok-slow-9Lp2", "expires_in": 3600})";
      stub.answer = slow;
    }
    GoogleEnvironment env;
    env.home = home.dir;
    env.vars["GCE_METADATA_HOST"] = stub.host_port();
    if (!c.no_gce_check.empty()) env.vars["NO_GCE_CHECK"] = c.no_gce_check;
    const HttpClient& client = *HttpClient::shared();
    GcsConfig config = resolve_gcs_config(env, client);
    EXPECT_EQ(config.token != nullptr, c.token) << config.credential_source;
    EXPECT_EQ(!stub.server->requests().empty(), c.asked);
  }
}

TEST(GcsCredentials, RefusalsNameWhereTheTokenCameFrom) {
  TempHome home;
  TokenStub stub;
  FakeGcs store;
  store.put("bkt/data/part.bin", object_bytes());
  store.accept_tokens({"tok-of-another-account"});
  struct Case {
    std::string name;
    GoogleEnvironment env;
    std::vector<std::string> said;
  };
  GoogleEnvironment with_key;
  const std::string key = home.write("sa.json", service_account_json(stub, stub.url("/token")));
  with_key.vars["GOOGLE_APPLICATION_CREDENTIALS"] = key;
  GoogleEnvironment none;
  none.home = home.dir;
  none.vars["NO_GCE_CHECK"] = "true";
  const std::vector<Case> cases = {
      {"a token the store refuses",
       with_key,
       {"HTTP 403 (AccessDenied", "credentials from service account reader@", "'" + key + "'"}},
      {"no token",
       none,
       {"HTTP 401 (AuthenticationRequired",
        "no credentials were found (looked at: "
        "GOOGLE_APPLICATION_CREDENTIALS, '" +
            home.dir + "/.config/gcloud/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpClient& client = *HttpClient::shared();
    GcsConfig config = resolve_gcs_config(c.env, client);
    config.endpoint = store.endpoint();
    auto read = read_object(config, client);
    auto listed = list_gcs_objects(config, client, "bkt", "data/");
    ASSERT_FALSE(read);
    ASSERT_FALSE(listed);
    for (const std::string& message : {read.error().message(), listed.error().message()}) {
      for (const std::string& part : c.said)
        EXPECT_NE(message.find(part), std::string::npos) << message;
      expect_no_secret(message, stub);
      EXPECT_EQ(message.find("tok-1-a7Kq"), std::string::npos) << message;
    }
  }
}

TEST(GcsCredentials, AServerEchoingTheTokenHasItMasked) {
  TempHome home;
  TokenStub stub;
  testing_http::TestServer echo([](const testing_http::Request& r) {
    testing_http::Reply no;
    no.status = 403;
    no.body = "<Error><Code>AccessDenied</Code><Message>" + r.headers.at("authorization") +
              " is not allowed</Message></Error>";
    return no;
  });
  GoogleEnvironment env;
  env.vars["GOOGLE_APPLICATION_CREDENTIALS"] =
      home.write("sa.json", service_account_json(stub, stub.url("/token")));
  GcsConfig config = resolve_gcs_config(env, *HttpClient::shared());
  config.endpoint = "http://127.0.0.1:" + std::to_string(echo.port());
  auto read = read_object(config, *HttpClient::shared());
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("Bearer *** is not allowed"), std::string::npos)
      << read.error().message();
}

TEST(GcsCredentials, TheTokenGoesToTheStoresHostOnly) {
  TempHome home;
  TokenStub stub;
  FakeGcs store;
  store.put("bkt/data/part.bin", object_bytes());
  testing_http::TestServer elsewhere([&](const testing_http::Request& r) {
    return testing_http::range_reply(r, object_bytes(), "\"v1\"");
  });
  // The store's front answers every request with a redirect to another host.
  testing_http::TestServer front([&](const testing_http::Request& r) {
    testing_http::Reply moved;
    moved.status = 307;
    moved.headers = {{"Location", elsewhere.url(r.target)}};
    return moved;
  });
  GoogleEnvironment env;
  env.vars["GOOGLE_APPLICATION_CREDENTIALS"] =
      home.write("sa.json", service_account_json(stub, stub.url("/token")));
  const HttpClient& client = *HttpClient::shared();
  GcsConfig config = resolve_gcs_config(env, client);
  config.endpoint = "http://127.0.0.1:" + std::to_string(front.port());
  ASSERT_TRUE(read_object(config, client));
  ASSERT_FALSE(front.requests().empty());
  for (const auto& r : front.requests())
    EXPECT_EQ(r.headers.at("authorization"), "Bearer tok-1-a7Kq");
  ASSERT_FALSE(elsewhere.requests().empty());
  for (const auto& r : elsewhere.requests()) EXPECT_EQ(r.headers.count("authorization"), 0u);
}

}  // namespace
}  // namespace platform::remote
