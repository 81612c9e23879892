// The chain's order (a table of environments and the source that wins), container credentials
// and the hosts a full URI may name, and the renewal of temporary keys before they expire:
// with a clock of the test's, and against a stub STS whose keys expire soon, counting requests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/remote/credentials/container.hpp"
#include "platform/remote/credentials/refreshing_keys.hpp"
#include "platform/remote/remote_file.hpp"
#include "platform/remote/s3.hpp"
#include "platform/remote/s3_config.hpp"
#include "tests/platform/remote/credentials/credential_stubs.hpp"

namespace platform::remote {
namespace {

using namespace testing_credentials;
using testing_http::Reply;
using testing_http::Request;
using testing_http::TestServer;

// STS (POST /) and a container endpoint (GET /creds, Authorization "ctr-auth-token-1") at once.
Reply sts_and_container(const Request& r) {
  Reply reply;
  // The method alone selects the STS answer; neither the target nor the form sent is looked at.
  // The container branch needs the exact header value, so a missing or different token ends in the
  // 403 below.
  if (r.method == "POST") {
    reply.body = sts_xml("AssumeRoleWithWebIdentity", "ASIAWEB", "web-secret-9", "web-token-9",
                         iso_in(std::chrono::minutes(60)));
  } else if (r.target == "/creds" && r.headers.count("authorization") &&
             r.headers.at("authorization") == "ctr-auth-token-1") {
    // The adjacent raw literals join into one JSON object, and the expiry computed at each request
    // is spliced in before the closing quote and brace.
    reply.body =
        R"({"AccessKeyId":"ASIACTR","SecretAccessKey":"ctr-secret-9","Token":"ctr-token-9",)"
        R"("Expiration":")" +
        iso_in(std::chrono::minutes(60)) + R"("})";
  } else {
    reply.status = 403;
  }
  return reply;
}

// Each case sets up several sources at once and checks that the earlier one in the chain supplies
// the key. Removing the winner from one case to the next exposes the source behind it, down to no
// credentials.
TEST(CredentialChain, TheFirstConfiguredSourceWins) {
  TestServer server(sts_and_container);
  TempHome home("chain");
  // This file is on disk during every case, so the default profile is a candidate even where the
  // environment map doesn't mention it.
  home.write(".aws/credentials",
             "[default]\naws_access_key_id = AKIAPROFILE\naws_secret_access_key = prof-secret-9\n");
  const std::map<std::string, std::string> env_keys = {{"AWS_ACCESS_KEY_ID", "AKIAENV"},
                                                       {"AWS_SECRET_ACCESS_KEY", "env-secret-9"}};
  const std::map<std::string, std::string> web = {
      {"AWS_WEB_IDENTITY_TOKEN_FILE", home.write("token", "oidc-token-9")},
      {"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"},
      {"AWS_ENDPOINT_URL_STS", server.url("")}};
  const std::map<std::string, std::string> container = {
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url("/creds")},
      {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "ctr-auth-token-1"}};
  // Naming a profile that the credentials file doesn't hold takes the profile out of the chain;
  // without it, AKIAPROFILE would win before the container is asked.
  const std::map<std::string, std::string> no_profile = {{"AWS_PROFILE", "absent"}};
  auto all = [](std::initializer_list<std::map<std::string, std::string>> parts) {
    std::map<std::string, std::string> out;
    // map::insert keeps the entry already present, so on a duplicate name the earlier part would
    // win. The parts combined below share no names.
    for (const auto& p : parts) out.insert(p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* key;  // "": unsigned
    const char* source;
  };
  const Case cases[] = {
      {"environment before everything", all({env_keys, web, container}), "AKIAENV", "environment"},
      {"web identity before the profile", all({web, container}), "ASIAWEB", "web identity"},
      {"the profile before the container", container, "AKIAPROFILE", "profile 'default'"},
      {"the container when nothing else", all({container, no_profile}), "ASIACTR",
       "container credentials at http://127.0.0.1"},
      {"nothing: unsigned", no_profile, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const S3Config got = resolve_s3_config(home.env(c.vars));
    // An empty key marks the unsigned case, which must leave before the dereferences below.
    if (!*c.key) {
      EXPECT_FALSE(got.credentials);
      continue;
    }
    ASSERT_TRUE(got.credentials);
    EXPECT_EQ(got.credentials->access_key, c.key);
    // rfind with position 0 matches only at the start, which makes this a prefix test. The
    // container's source goes on past the address in the table with parts of a URL known only once
    // the server runs.
    EXPECT_EQ(got.credential_source.rfind(c.source, 0), 0u) << got.credential_source;
    std::string shown = got.credential_source;
    // The credential source and the notes on where settings came from are joined, so that one
    // check covers both for leaked secrets.
    for (const auto& s : got.sources) shown += " " + s;
    expect_secret_free(shown, {std::string(c.key) == "AKIAENV"   ? "env-secret-9"
                               : std::string(c.key) == "ASIAWEB" ? "web-secret-9"
                               : std::string(c.key) == "ASIACTR" ? "ctr-secret-9"
                                                                 : "prof-secret-9"});
  }
  // The container was asked once, with its token; the token was remembered.
  EXPECT_EQ(scrub_secrets("ctr-auth-token-1"), "***");
}

TEST(ContainerCredentials, OverHttpOnlyLoopbackAndTheAgentsAddressesAreAsked) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:51679/creds", true},  {"http://127.1.2.3/x", true},
      {"http://localhost:8080/v2", true},      {"http://[::1]:80/v1", true},
      {"http://169.254.170.2/v2/creds", true}, {"http://169.254.170.23/v1/credentials", true},
      {"http://[fd00:ec2::23]/v1", true},      {"https://creds.example.com/v1", true},
      {"http://10.0.0.1/creds", false},        {"http://169.254.169.254/latest", false},
      {"http://example.com/creds", false},     {"http://127.0.0.1.example.com/x", false},
      {"ftp://127.0.0.1/creds", false},        {"not a url", false},
  };
  // The function's result is truthy for a refusal, hence the negation before comparing with
  // allowed.
  for (const Case& c : cases) EXPECT_EQ(!refused_container_uri(c.uri), c.allowed) << c.uri;

  TestServer server(sts_and_container);
  // The redirect leads to an endpoint that would accept the token sent in the last bad case.
  // Following it would therefore produce keys and fail the test, not pass unnoticed. The handler
  // holds a reference to server, which must be declared first to outlive it.
  TestServer redirecting([&](const Request&) {
    Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", server.url("/creds")}};
    return reply;
  });
  TempHome home("container");
  struct Bad {
    std::map<std::string, std::string> vars;
    const char* expected;
  };
  const Bad bad[] = {
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/creds"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "ctr-auth-token-2"}},
       "'http://192.0.2.1/creds' is not asked for credentials: over http only a loopback host"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url("/creds")},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", home.write("bad", "ctr-auth\r\nX-Evil: 1")}},
       "holds a line break"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url("/creds")},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "ctr-wrong-token-3"}},
       "HTTP 403"},
      // A redirect would carry the token to another host: it is the answer, not followed.
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", redirecting.url("/creds")},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "ctr-auth-token-1"}},
       "HTTP 302"},
  };
  for (const Bad& b : bad) {
    auto vars = b.vars;
    // Keeps the profile step from ending the chain, so each case gets as far as the container.
    vars["AWS_PROFILE"] = "absent";
    const S3Config got = resolve_s3_config(home.env(vars));
    // A container that fails still leaves credentials with a refresh source in the config. The
    // failure is reported when keys are asked for, so the error has to be taken from current().
    ASSERT_TRUE(got.credentials && got.credentials->refresh);
    // The request count after the loop holds only if resolving and this call together send the
    // wrong token to the server once.
    auto keys = got.credentials->refresh->current();
    ASSERT_FALSE(keys);
    EXPECT_NE(keys.error().message().find(b.expected), std::string::npos) << keys.error().message();
    for (const char* token : {"ctr-auth-token-2", "ctr-wrong-token-3"})
      EXPECT_EQ(keys.error().message().find(token), std::string::npos) << keys.error().message();
  }
  // Only the wrong token reached the server: the forbidden host, the header break and the
  // redirect did not.
  EXPECT_EQ(server.requests().size(), 1u);

  // The token file is read as the agent rotates it, and sent as the Authorization header.
  const S3Config good = resolve_s3_config(home.env(
      {{"AWS_PROFILE", "absent"},
       {"AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url("/creds")},
       {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", home.write("token", "ctr-auth-token-1\n")}}));
  ASSERT_TRUE(good.credentials);
  EXPECT_EQ(good.credentials->access_key, "ASIACTR");
  // The file holds the token followed by a newline, yet the header must equal the bare token: a
  // line ending at the end is dropped, whereas the break inside the earlier bad token was refused.
  EXPECT_EQ(server.requests().back().headers.at("authorization"), "ctr-auth-token-1");
}

// A refusal says which keys were refused, whether an object is read or a prefix listed.
TEST(CredentialChain, ARefusalNamesTheSourceOfTheKeys) {
  // The same refusal answers every request, so the object read and the listing below meet
  // identical conditions and differ only in the path that builds the error.
  TestServer bucket([](const Request&) {
    Reply reply;
    reply.status = 403;
    reply.body = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
    return reply;
  });
  TempHome home("refusal");
  S3Config c = resolve_s3_config(home.env({{"AWS_ACCESS_KEY_ID", "AKIAENV"},
                                           {"AWS_SECRET_ACCESS_KEY", "env-secret-403"},
                                           {"AWS_ENDPOINT_URL", bucket.url("")}}));
  auto file = RemoteFile::open(s3_target(c, S3Path{"bkt", "k.parquet"}), HttpClient::shared());
  ASSERT_FALSE(file);
  // The expected text combines three things: the HTTP status, the Code and Message taken from the
  // XML body, and the source recorded when the config was resolved.
  EXPECT_NE(file.error().message().find("HTTP 403 (AccessDenied: Access Denied); signed with "
                                        "credentials from environment"),
            std::string::npos)
      << file.error().message();
  auto listed = list_objects(c, *HttpClient::shared(), "bkt", "dir/");
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().message().find("; signed with credentials from environment"),
            std::string::npos)
      << listed.error().message();
  expect_secret_free(file.error().message() + listed.error().message(), {"env-secret-403"});
}

TEST(RefreshingKeys, RenewsBeforeTheExpiryAndKeepsValidKeysWhenRenewalFails) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  // A fixed start makes the steps independent of the real clock; they cover nearly two hours
  // without waiting.
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(500'000));
  auto now = t0;
  int fetches = 0;
  bool failing = false;
  // Both lambdas capture by reference, so the loop steers the fetches and the clock by assigning
  // to now and failing. Those variables must outlive keys.
  RefreshingKeys keys(
      "test source",
      [&]() -> Res<AccessKeys> {
        // Failed attempts count too, which is why the key after AKID2 is AKID6: attempts 3, 4 and
        // 5 returned errors.
        ++fetches;
        if (failing) return Error::io("the service is down");
        return AccessKeys{"AKID" + std::to_string(fetches),
                          "refresh-secret-" + std::to_string(fetches), "", now + minutes(60)};
      },
      [&] { return now; });
  struct Step {
    std::chrono::seconds at;  // after t0
    bool failing;
    const char* key;  // "" for an error
    int fetches;
  };
  // The first keys expire at minute 60, so the five-minute margin starts at 55: minute 54 reuses
  // them and 56 fetches. The second expire at 116. The attempt at 112 fails and ten seconds later
  // none is made, but after 31 seconds one is. Minute 117 is past the expiry, so the failure
  // surfaces. The last step fetches just one second after that failure: the 30-second pause does
  // not hold back a caller who has no valid keys.
  const Step steps[] = {
      {seconds(0), false, "AKID1", 1},
      {minutes(54), false, "AKID1", 1},                // still six minutes before the renewal
      {minutes(56), false, "AKID2", 2},                // within five minutes of the expiry
      {minutes(56) + minutes(56), true, "AKID2", 3},   // renewal fails: the valid keys serve
      {minutes(112) + seconds(10), true, "AKID2", 3},  // and no new attempt for 30 s
      {minutes(112) + seconds(31), true, "AKID2", 4},
      {minutes(117), true, "", 5},  // expired and not renewed: the error
      {minutes(117) + seconds(1), false, "AKID6", 6},
  };
  for (const Step& s : steps) {
    // The clock and the failure flag must be set before current(), which reads both during the
    // call.
    now = t0 + s.at;
    failing = s.failing;
    auto k = keys.current();
    SCOPED_TRACE(s.at.count());
    if (*s.key) {
      ASSERT_TRUE(k) << k.error().message();
      EXPECT_EQ(k->access_key, s.key);
    } else {
      ASSERT_FALSE(k);
      // The name given to the constructor is put in front of the fetch's own message, so the
      // reader learns which source failed.
      EXPECT_EQ(k.error().message(), "credentials from test source: the service is down");
    }
    EXPECT_EQ(fetches, s.fetches);
  }
  // The secret stays known to the scrubber even though AKID6 has replaced these keys.
  EXPECT_EQ(scrub_secrets("refresh-secret-2"), "***");
}

TEST(RefreshingKeys, KeysThatWouldBreakARequestAreRefused) {
  struct Case {
    AccessKeys keys;
    const char* expected;
  };
  // Each entry spoils one field, in the order key id, secret, session token, expiration. The line
  // break in the token would otherwise end its header and begin a Host header of its own.
  const Case cases[] = {
      {{"ASIAOK", "bad-secret-1", "tok\r\nHost: elsewhere", std::nullopt}, "control characters"},
      {{"ASIAOK", "bad-secret-2\n", "", std::nullopt}, "control characters"},
      {{"ASIA:OK", "bad-secret-3", "", std::nullopt}, "key id given holds a ':'"},
  };
  for (const Case& c : cases) {
    // The fetch itself succeeds here, so the error can only come from the check made on the keys
    // it returned.
    RefreshingKeys keys("test source", [&]() -> Res<AccessKeys> { return c.keys; });
    auto k = keys.current();
    ASSERT_FALSE(k);
    EXPECT_NE(k.error().message().find(c.expected), std::string::npos) << k.error().message();
  }
}

TEST(RefreshingKeys, ThreadsNeedingKeysShareOneFetch) {
  std::atomic<int> fetches{0};
  RefreshingKeys keys("test source", [&]() -> Res<AccessKeys> {
    ++fetches;
    // The pause keeps the first fetch running while the other threads arrive, giving them the
    // chance to start a second one if nothing held them back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Without an expiry the keys never come due for renewal, so a thread that starts late is
    // served the stored ones and the count stays at one.
    return AccessKeys{"AKIDSHARED", "shared-secret-1", "", std::nullopt};
  });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (auto k = keys.current(); k && k->access_key == "AKIDSHARED") ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(fetches.load(), 1);
}

// Signed requests take their keys from the source at each request: keys that expire within the
// renewal margin are fetched again, keys with an hour left are not.
TEST(RefreshingKeys, SignedRequestsUseRenewedKeys) {
  // Two minutes lies inside the five-minute renewal margin from the moment of issue, so such keys
  // are always due; sixty minutes lies well outside it.
  for (const int lifetime : {2, 60}) {
    SCOPED_TRACE(lifetime);
    std::atomic<int> issued{0};
    TestServer sts([&](const Request&) {
      Reply reply;
      // Numbering the id, secret and token alike lets the bucket's recorded requests show which
      // issue signed them.
      const std::string n = std::to_string(++issued);
      reply.body = sts_xml("AssumeRoleWithWebIdentity", "ASIA" + n, "renew-secret-" + n,
                           "renew-token-" + n, iso_in(std::chrono::minutes(lifetime)));
      return reply;
    });
    TestServer bucket([](const Request&) { return Reply{}; });
    TempHome home("renew");
    const S3Config c = resolve_s3_config(
        home.env({{"AWS_WEB_IDENTITY_TOKEN_FILE", home.write("token", "oidc-token-renew")},
                  {"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"},
                  {"AWS_ENDPOINT_URL_STS", sts.url("")},
                  {"AWS_PROFILE", "absent"}}));
    ASSERT_TRUE(c.credentials);
    for (int i = 0; i < 3; ++i) {
      HttpRequest r;
      r.url = bucket.url("/b/k");
      // The request points at the config's credentials instead of copying them, so c must live
      // until perform returns. All three requests share that one object and its refresh source.
      r.sign = &*c.credentials;
      auto resp = HttpClient::shared()->perform(
          r, [](long, const auto&, const char*, size_t) { return true; });
      ASSERT_TRUE(resp);
    }
    const auto seen = bucket.requests();
    ASSERT_EQ(seen.size(), 3u);
    // Resolving the config takes issue 1, then the three requests take 2, 3 and 4, so the last one
    // must carry token 4. Checking the signature with secret 4 as well shows that id, secret and
    // token were replaced together, not mixed from two issues.
    if (lifetime == 2) {
      EXPECT_EQ(issued.load(), 4);  // the first keys, then one renewal per request
      EXPECT_EQ(seen[2].headers.at("x-amz-security-token"), "renew-token-4");
      EXPECT_TRUE(signed_by(seen[2], "ASIA4", "renew-secret-4", "us-east-1", "s3"));
    } else {
      // The keys fetched while resolving serve all three requests, so the third still carries the
      // first token.
      EXPECT_EQ(issued.load(), 1);
      EXPECT_EQ(seen[2].headers.at("x-amz-security-token"), "renew-token-1");
    }
  }
}

}  // namespace
}  // namespace platform::remote
