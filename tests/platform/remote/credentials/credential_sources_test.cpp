// Each credential source against stubs on 127.0.0.1 playing STS, the SSO portal and a container
// endpoint: what they are sent (the web identity token, the role and its SigV4 signature by the
// source's keys, the bearer token, the Authorization header), what they answer, and the errors
// of misconfigured or failing sources, none of which shows a secret.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/remote/credentials/container.hpp"
#include "platform/remote/credentials/credential_process.hpp"
#include "platform/remote/credentials/sso.hpp"
#include "platform/remote/credentials/sts.hpp"
#include "platform/remote/s3_config.hpp"
#include "tests/platform/remote/credentials/credential_stubs.hpp"

namespace platform::remote {
namespace {

using namespace testing_credentials;
using testing_http::Reply;
using testing_http::Request;
using testing_http::TestServer;

// The error a configuration's signing keys give (they must come from a source that failed).
std::string key_error(const S3Config& c) {
  // Reports the message of a failed lookup, which needs `credentials` set with a refresh source
  // attached. A configuration with neither gives "(no failing source)", so a test looking for a
  // specific error text fails instead of passing by accident.
  if (!c.credentials || !c.credentials->refresh) return "(no failing source)";
  auto k = c.credentials->refresh->current();
  // Only the fact that keys were given is reported, not their values, so a failing assertion
  // prints no key.
  return k ? "(keys were given)" : k.error().message();
}

// The stub answers only a POST whose form names the right action, and the test then reads the
// recorded request to see what was sent. The token must travel in the form body, never in the
// target.
TEST(WebIdentity, ExchangesTheTokenFileForTheRoleAtSts) {
  TempHome home("web_identity");
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.web-identity-token.sig";
  // The file ends in a newline but the stub must receive `token` without it, so this also pins the
  // trimming of the token file.
  const std::string token_file = home.write("token", token + "\n");
  TestServer sts([](const Request& r) {
    Reply reply;
    // Anything else gets a 400, so a wrong method or action shows up as missing keys rather than
    // as a passing exchange.
    if (r.method != "POST" || form_value(r.body, "Action") != "AssumeRoleWithWebIdentity") {
      reply.status = 400;
      return reply;
    }
    reply.body = sts_xml("AssumeRoleWithWebIdentity", "ASIAWEBKEY", "web-secret-key-1",
                         "web-session-token-1", iso_in(std::chrono::minutes(60)));
    return reply;
  });
  // home.env() points the profile files into the temporary home, and AWS_ENDPOINT_URL_STS sends
  // the exchange to the stub instead of the regional STS host.
  const S3Config c = resolve_s3_config(home.env({{"AWS_WEB_IDENTITY_TOKEN_FILE", token_file},
                                                 {"AWS_ROLE_ARN", "arn:aws:iam::1:role/reader"},
                                                 {"AWS_ROLE_SESSION_NAME", "pod-7"},
                                                 {"AWS_ENDPOINT_URL_STS", sts.url("")}}));
  ASSERT_TRUE(c.credentials) << key_error(c);
  EXPECT_EQ(c.credentials->access_key, "ASIAWEBKEY");
  EXPECT_EQ(c.credentials->session_token, "web-session-token-1");
  // The keys last an hour, so the refresh source has to stay attached after the first exchange for
  // them to be renewed.
  EXPECT_TRUE(c.credentials->refresh);
  EXPECT_NE(c.credential_source.find("web identity (role arn:aws:iam::1:role/reader"),
            std::string::npos);
  const auto requests = sts.requests();
  // An assertion that stops the test, because the lines below index requests[0]. It also pins that
  // resolving the configuration exchanges the token exactly once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(form_value(requests[0].body, "WebIdentityToken"), token);
  EXPECT_EQ(form_value(requests[0].body, "RoleArn"), "arn:aws:iam::1:role/reader");
  EXPECT_EQ(form_value(requests[0].body, "RoleSessionName"), "pod-7");
  EXPECT_EQ(requests[0].target.find("Token"), std::string::npos);  // never in a URL
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);       // the call is unsigned
  expect_secret_free(c.credential_source, {token, "web-secret-key-1", "web-session-token-1"});
}

// Profile `top` takes its keys from `base`, which takes them from the static `keys`. Resolving
// `top` must therefore make two calls in this order: role/first signed by AKIASOURCE, then
// role/second signed by ASIAFIRST.
TEST(AssumeRole, SignsWithTheSourceKeysAndChainsRoles) {
  TempHome home("assume_role");
  home.write(".aws/credentials",
             "[keys]\naws_access_key_id = AKIASOURCE\naws_secret_access_key = source-secret-1\n");
  // Only `base` sets external_id, duration_seconds and role_session_name, so these values are
  // expected in the first request, the one for role/first.
  home.write(".aws/config",
             "[profile base]\nrole_arn = arn:aws:iam::1:role/first\nsource_profile = keys\n"
             "external_id = ext-42\nduration_seconds = 900\nrole_session_name = s-base\n"
             "[profile top]\nrole_arn = arn:aws:iam::2:role/second\nsource_profile = base\n");
  TestServer sts([](const Request& r) {
    Reply reply;
    // Cuts off the path up to the question mark. With no question mark, npos + 1 wraps to 0 and
    // the whole target is searched.
    const std::string query = r.target.substr(r.target.find('?') + 1);
    const std::string role = form_value(query, "RoleArn");
    // The role is asked for by GET with its parameters in the query, which is the shape
    // signed_by() can recompute: it assumes an empty body.
    if (r.method != "GET" || form_value(query, "Action") != "AssumeRole") {
      reply.status = 400;
    } else if (role == "arn:aws:iam::1:role/first") {
      reply.body = sts_xml("AssumeRole", "ASIAFIRST", "first-secret-1", "first-token-1",
                           iso_in(std::chrono::minutes(60)));
    } else {
      // Each role gets keys of its own, so the key id that comes out tells which step of the chain
      // produced it.
      reply.body = sts_xml("AssumeRole", "ASIASECOND", "second-secret-1", "second-token-1",
                           iso_in(std::chrono::minutes(60)));
    }
    return reply;
  });
  const S3Config c = resolve_s3_config(home.env({{"AWS_PROFILE", "top"},
                                                 {"AWS_REGION", "eu-west-1"},
                                                 {"AWS_ENDPOINT_URL_STS", sts.url("")}}));
  ASSERT_TRUE(c.credentials);
  // The configuration must end with the keys of the last role, not with those of the intermediate
  // one.
  EXPECT_EQ(c.credentials->access_key, "ASIASECOND");
  EXPECT_NE(c.credential_source.find("role arn:aws:iam::2:role/second"), std::string::npos);
  const auto requests = sts.requests();
  // Two roles mean two calls. The order matters below: index 0 is the inner role and index 1 the
  // role built on it.
  ASSERT_EQ(requests.size(), 2u);
  const std::string first = requests[0].target.substr(requests[0].target.find('?') + 1);
  EXPECT_EQ(form_value(first, "RoleArn"), "arn:aws:iam::1:role/first");
  EXPECT_EQ(form_value(first, "ExternalId"), "ext-42");
  EXPECT_EQ(form_value(first, "DurationSeconds"), "900");
  EXPECT_EQ(form_value(first, "RoleSessionName"), "s-base");
  // The region of the signature scope comes from AWS_REGION, even though the endpoint is a
  // loopback address that names no region.
  EXPECT_TRUE(signed_by(requests[0], "AKIASOURCE", "source-secret-1", "eu-west-1", "sts"));
  // The static source keys have no session token, so the header must be absent rather than sent
  // empty.
  EXPECT_EQ(requests[0].headers.count("x-amz-security-token"), 0u);
  // The second role is assumed with the first role's keys, their session token signed along.
  EXPECT_TRUE(signed_by(requests[1], "ASIAFIRST", "first-secret-1", "eu-west-1", "sts"));
  EXPECT_EQ(requests[1].headers.at("x-amz-security-token"), "first-token-1");
  expect_secret_free(c.credential_source,
                     {"source-secret-1", "first-secret-1", "first-token-1", "second-secret-1"});
}

// Each case selects profile p0 from a config with one mistake, then looks for the reason in the
// error its keys give. The request count at the end shows that no case got as far as calling STS.
TEST(AssumeRole, MisconfiguredRolesAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    // A std::string rather than a literal, because the long chain is built at run time.
    std::string config;
    // A part of the error message, not the whole of it, so the surrounding wording may change.
    const char* expected;
  };
  std::string deep;
  // Builds p0 to p6, each sourcing the next and p6 sourcing `keys`. That is seven roles in a row,
  // over the limit of 5, with no loop, so the length alone is the mistake.
  for (int i = 0; i < 7; ++i)
    deep += "[profile p" + std::to_string(i) + "]\nrole_arn = arn:aws:iam::1:role/r" +
            std::to_string(i) +
            "\nsource_profile = " + (i == 6 ? "keys" : "p" + std::to_string(i + 1)) + "\n";
  const Case cases[] = {
      {"mfa_serial",
       "[profile p0]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = keys\n"
       "mfa_serial = arn:aws:iam::1:mfa/me\n",
       "MFA code (mfa_serial), which cannot be asked for"},
      {"profiles sourcing each other",
       "[profile p0]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = p1\n"
       "[profile p1]\nrole_arn = arn:aws:iam::1:role/b\nsource_profile = p0\n",
       "is its own source through other profiles"},
      {"too long a chain", deep, "assumes more than 5 roles one from another"},
      {"unknown credential_source",
       "[profile p0]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Somewhere\n",
       "credential_source 'Somewhere' is not one of"},
      {"no source at all", "[profile p0]\nrole_arn = arn:aws:iam::1:role/r\n",
       "has role_arn but no source_profile"},
      {"source without keys",
       "[profile p0]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = empty\n[profile empty]\n",
       "source_profile 'empty' gives no credentials"},
      {"Environment without keys",
       "[profile p0]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Environment\n",
       "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set"},
  };
  // One stub serves every case, so its request count after the loop covers them all. Its reply
  // does not matter, since none should be asked for.
  TestServer sts([](const Request&) { return Reply{}; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name is reused in each round. TempHome empties the folder when built and removes it
    // when destroyed, so no case sees the config of the one before.
    TempHome home("bad_role");
    // Written for every case, so a usable key pair exists wherever a config names `keys`, and its
    // secret is the text the errors are searched for.
    home.write(".aws/credentials",
               "[keys]\naws_access_key_id = AKIASOURCE\naws_secret_access_key = source-secret-2\n");
    home.write(".aws/config", c.config);
    // A bad profile does not stop the resolution itself. The reason is carried by the credentials
    // and read out through key_error().
    const S3Config got =
        resolve_s3_config(home.env({{"AWS_PROFILE", "p0"}, {"AWS_ENDPOINT_URL_STS", sts.url("")}}));
    const std::string error = key_error(got);
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(error.find("source-secret-2"), std::string::npos) << error;
  }
  EXPECT_EQ(sts.requests().size(), 0u);  // refused before any role is asked for
}

// The same login is described in two ways, by an sso-session section and by the older keys inside
// the profile. Both must find their cache file and send the same portal request; only the config
// text and the cache file name differ.
TEST(Sso, GetsTheRoleCredentialsWithTheCachedLogin) {
  struct Case {
    const char* name;
    std::string config;
    const char* cache_name;  // SHA-1 of the session name, or of the legacy start URL
  };
  const Case cases[] = {
      {"sso-session",
       "[profile dev]\nsso_session = corp\nsso_account_id = 111122223333\n"
       "sso_role_name = ReadOnly\n[sso-session corp]\n"
       "sso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n",
       "ee0bfd2552fbd840c02cc48b6e823320543c450f"},
      {"legacy",
       "[profile dev]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n"
       "sso_account_id = 111122223333\nsso_role_name = ReadOnly\n",
       "a51746d4aa793ae07b25e90c3a5db96fc7832bd7"},
  };
  const std::string token = "sso-access-token-value-1";
  // The handler holds `token` by reference, so `token` has to be declared before the server and
  // outlive it.
  TestServer portal([&](const Request& r) {
    Reply reply;
    auto bearer = r.headers.find("x-amz-sso_bearer_token");
    // The target is compared as a whole, so the order of the query parameters counts: account_id
    // first, then role_name.
    if (r.target != "/federation/credentials?account_id=111122223333&role_name=ReadOnly" ||
        bearer == r.headers.end() || bearer->second != token) {
      // A wrong target and a wrong token get the same 401, so the failure message of the test
      // tells which request went wrong only through key_error().
      reply.status = 401;
      reply.body = R"({"message":"Session token not found or invalid"})";
      return reply;
    }
    // The expiration is a JSON number here, unlike the ISO 8601 text in the STS answers and in the
    // login cache.
    reply.body = R"({"roleCredentials":{"accessKeyId":"ASIASSO","secretAccessKey":"sso-secret-1",)"
                 R"("sessionToken":"sso-session-1","expiration":4102444800000}})";
    return reply;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home("sso");
    home.write(".aws/config", c.config);
    // The file name is what ties the profile to its login. A name computed from the wrong text
    // would find no file, and the case would fail as if nobody had signed in.
    home.write(std::string(".aws/sso/cache/") + c.cache_name + ".json",
               R"({"startUrl":"https://corp.awsapps.com/start","region":"eu-west-1",)"
               R"("accessToken":")" +
                   token + R"(","expiresAt":")" + iso_in(std::chrono::minutes(30)) + R"("})");
    const S3Config got = resolve_s3_config(
        home.env({{"AWS_PROFILE", "dev"}, {"AWS_ENDPOINT_URL_SSO", portal.url("")}}));
    ASSERT_TRUE(got.credentials) << key_error(got);
    // Checked as well as the assertion above, because a failing source also leaves `credentials`
    // set; only the key id proves that the portal's answer was used.
    EXPECT_EQ(got.credentials->access_key, "ASIASSO") << key_error(got);
    EXPECT_EQ(got.credentials->session_token, "sso-session-1");
    EXPECT_NE(got.credential_source.find("SSO, account 111122223333, role ReadOnly"),
              std::string::npos);
    expect_secret_free(got.credential_source, {token, "sso-secret-1", "sso-session-1"});
  }
}

// Walks through the ways a cached login can be unusable: absent, expired, refused by the portal,
// or unreadable. Every message must name its cause, and no cached token may appear in it.
TEST(Sso, AMissingOrExpiredLoginSaysToSignInAgain) {
  const std::string config =
      "[profile dev]\nsso_session = corp\nsso_account_id = 111122223333\n"
      "sso_role_name = ReadOnly\n[sso-session corp]\n"
      "sso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n";
  const std::string cache = ".aws/sso/cache/ee0bfd2552fbd840c02cc48b6e823320543c450f.json";
  struct Case {
    const char* name;
    std::string cached;  // empty: no file
    const char* expected;
  };
  // The revoked case holds a login good for another 30 minutes, so its error has to come from the
  // portal's 401 and not from the expiry check.
  const Case cases[] = {
      {"no login", "", "no SSO login is cached for profile 'dev'"},
      {"expired",
       R"({"accessToken":"sso-old-token-1","expiresAt":")" + iso_in(std::chrono::minutes(-5)) +
           R"("})",
       "the SSO login of profile 'dev' has expired"},
      {"legacy UTC suffix, expired",
       R"({"accessToken":"sso-old-token-2","expiresAt":)"
       R"("2020-01-01T00:00:00UTC"})",
       "has expired (at 2020-01-01T00:00:00UTC)"},
      {"revoked at the portal",
       R"({"accessToken":"sso-revoked-token-3","expiresAt":")" + iso_in(std::chrono::minutes(30)) +
           R"("})",
       "was refused"},
      {"not JSON", "sso-garbage-token-4", "is not JSON"},
  };
  // Refuses every request, so no case can obtain keys by reaching the portal.
  TestServer portal([](const Request&) {
    Reply reply;
    reply.status = 401;
    reply.body = R"({"message":"Session token not found or invalid"})";
    return reply;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home("sso_errors");
    home.write(".aws/config", config);
    // The cache folder itself exists already, made by TempHome, so the first case tests a missing
    // file in an existing folder.
    if (!c.cached.empty()) home.write(cache, c.cached);
    const S3Config got = resolve_s3_config(
        home.env({{"AWS_PROFILE", "dev"}, {"AWS_ENDPOINT_URL_SSO", portal.url("")}}));
    const std::string error = key_error(got);
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    // The case with unreadable JSON is held only to its own message; the others must also give the
    // command to run, with the profile name filled in.
    if (std::string(c.name) != "not JSON") {
      EXPECT_NE(error.find("run 'aws sso login --profile dev'"), std::string::npos) << error;
    }
    // All four tokens are looked for in every case, which saves pairing each case with its own.
    for (const char* t :
         {"sso-old-token-1", "sso-old-token-2", "sso-revoked-token-3", "sso-garbage-token-4"})
      EXPECT_EQ(error.find(t), std::string::npos) << error;
  }
}

// Builds up the order of precedence step by step: the regional default, then the profile's
// sts.endpoint_url, then AWS_ENDPOINT_URL, then AWS_ENDPOINT_URL_STS over that.
TEST(ServiceEndpoints, FollowTheRegionUnlessNamed) {
  AwsEnvironment env;
  EXPECT_EQ(sts_endpoint(env, {}, "eu-west-3"), "https://sts.eu-west-3.amazonaws.com");
  EXPECT_EQ(service_endpoint(env, {}, "sso", "https://portal.sso.ap-south-1.amazonaws.com"),
            "https://portal.sso.ap-south-1.amazonaws.com");
  EXPECT_EQ(sts_endpoint(env, {{"sts.endpoint_url", "http://p:1/"}}, "eu-west-3"), "http://p:1");
  env.vars = {{"AWS_ENDPOINT_URL", "http://all:2"}};
  // The general variable of the environment wins over the STS entry of the profile, although that
  // entry is the more specific one.
  EXPECT_EQ(sts_endpoint(env, {{"sts.endpoint_url", "http://p:1"}}, "eu-west-3"), "http://all:2");
  // AWS_ENDPOINT_URL is still set at this point, so the next line shows the variable for STS
  // beating the general one.
  env.vars["AWS_ENDPOINT_URL_STS"] = "http://sts:3/";
  EXPECT_EQ(sts_endpoint(env, {}, "eu-west-3"), "http://sts:3");
}

}  // namespace
}  // namespace platform::remote
