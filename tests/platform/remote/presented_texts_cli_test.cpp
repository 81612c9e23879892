// gridpeek against the tests' HTTP server playing a hostile store: its 403 answers echo the
// secret key, the session token, the Authorization value and the request's query back in their
// Message, and its ETag repeats a presigned URL's signature. Whatever is asked (opening for the
// viewer, --info, --info --json), nothing printed holds a secret, and the path is shown masked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/main/cli_run.hpp"
#include "tests/platform/remote/http_server_helper.hpp"

namespace {

using testing_http::Reply;
using testing_http::Request;
using testing_http::TestServer;

using cli_test::slurp;

using cli_test::Outcome;

// Runs gridpeek with `args` and exactly the environment `env`.
Outcome gridpeek(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  return cli_test::run_in_env(args, env_text);
}

const std::string kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYzzSECRETKEY";
const std::string kSessionToken = "IQoJb3JpZ2luX2VjEJr-session-token-value";
const std::string kSignature = "5d672d79c15b13162d9279b88f4e2fc17e1f7cd1eb8fa8d7a0cbfd5f3c5e6d2a";
const std::string kCredential = "AKIDPRESIGNED%2F20270103%2Fus-east-1%2Fs3%2Faws4_request";
const std::string kPresignedToken = "FwoGZXIvYXdzEJr-presigned-token";
const std::string kPassword = "hunter2-password";

class PresentedTexts : public testing::Test {
 protected:
  PresentedTexts()
      : server_([this](const Request& r) { return answer(r); }),
        env_{{"AWS_ACCESS_KEY_ID", "AKIDENVIRONMENT"},
             {"AWS_SECRET_ACCESS_KEY", kSecretKey},
             {"AWS_SESSION_TOKEN", kSessionToken},
             {"AWS_REGION", "us-east-1"},
             {"AWS_ENDPOINT_URL_S3", server_.url("")},
             {"AWS_EC2_METADATA_DISABLED", "true"},
             {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials"},
             {"AWS_CONFIG_FILE", "/nonexistent/config"},
             {"NO_PROXY", "127.0.0.1"},
             {"TMPDIR", GRIDPEEK_BINARY_DIR}} {}

  // /ok.parquet is a real file whose ETag repeats the signature; anything else is refused with
  // a Message that echoes every secret the request carried.
  Reply answer(const Request& r) {
    if (r.target.rfind("/ok.parquet", 0) == 0)
      return testing_http::range_reply(r, fixture_, "\"" + kSignature + "\"");
    auto header = [&](const char* name) {
      auto it = r.headers.find(name);
      return it == r.headers.end() ? std::string() : it->second;
    };
    // A signed request's server knows the secret key; any server knows what it was sent.
    const std::string auth = header("authorization");
    std::string echo = "echo";
    for (const std::string& part : {auth, header("x-amz-security-token"),
                                    auth.rfind("AWS4", 0) == 0 ? kSecretKey : "", r.target})
      if (!part.empty()) echo += (echo == "echo" ? " " : " | ") + part;
    Reply denied;
    denied.status = 403;
    denied.body = "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>" + echo +
                  "</Message></Error>";
    return denied;
  }

  std::string presigned(const std::string& path, const std::string& signature_name) const {
    return "http://ann:" + kPassword + "@127.0.0.1:" + std::to_string(server_.port()) + path +
           "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=" + kCredential +
           "&X-Amz-Security-Token=" + kPresignedToken + "&" + signature_name + "=" + kSignature;
  }

  // No secret the run knew, nor any Authorization value the server saw, nor its signature.
  void expect_no_secret(const Outcome& r) {
    std::vector<std::string> secrets = {
        kSecretKey,      kSessionToken, kSignature, kCredential, "AKIDPRESIGNED/20270103",
        kPresignedToken, kPassword};
    for (const Request& q : server_.requests()) {
      auto it = q.headers.find("authorization");
      if (it == q.headers.end()) continue;
      secrets.push_back(it->second);
      secrets.push_back(it->second.substr(it->second.find("Signature=") + 10));
    }
    for (const std::string& secret : secrets) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << "\n" << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
    }
  }

  std::string fixture_ = slurp(std::string(GRIDPEEK_SOURCE_DIR) + "/tests/fixtures/rows_1.parquet");
  TestServer server_;
  std::map<std::string, std::string> env_;
};

const std::vector<std::vector<std::string>> kModes = {{}, {"--info"}, {"--info", "--json"}};

TEST_F(PresentedTexts, ARefusedSignedRequestShowsTheServersWordsWithoutSecrets) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.empty() ? "open" : mode.back());
    std::vector<std::string> args = mode;
    args.push_back("s3://bucket/denied.parquet");
    const Outcome r = gridpeek(args, env_);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: Failed to open parquet file 's3://bucket/denied.parquet'"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("HTTP 403 (AccessDenied: echo *** | *** | *** | /bucket/denied.parquet"),
              std::string::npos)
        << r.err;
    expect_no_secret(r);
  }
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_NE(server_.requests()[0].headers.count("authorization"), 0u);  // the echo was real
}

TEST_F(PresentedTexts, APresignedUrlIsShownMaskedEverywhere) {
  // The signature's parameter as written, percent-encoded and in another case.
  for (const std::string name : {"X-Amz-Signature", "X%2DAmz%2DSignature", "x-amz-SIGNATURE"}) {
    SCOPED_TRACE(name);
    const std::string masked_query =
        "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=***&"
        "X-Amz-Security-Token=***&" +
        name + "=***";
    const std::string authority = "http://ann:***@127.0.0.1:" + std::to_string(server_.port());
    for (const auto& mode : kModes) {
      SCOPED_TRACE(mode.empty() ? "open" : mode.back());
      std::vector<std::string> args = mode;
      args.push_back(presigned("/denied.parquet", name));
      const Outcome r = gridpeek(args, env_);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("Error: Failed to open parquet file '" + authority + "/denied.parquet" +
                           masked_query + "'"),
                std::string::npos)
          << r.err;
      // The password went as a Basic Authorization value; the query's secrets as written.
      EXPECT_NE(
          r.err.find("HTTP 403 (AccessDenied: echo *** | /denied.parquet" + masked_query + ")"),
          std::string::npos)
          << r.err;
      expect_no_secret(r);
    }
    const std::string shown = authority + "/ok.parquet" + masked_query;
    const Outcome info = gridpeek({"--info", presigned("/ok.parquet", name)}, env_);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("File            " + shown + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("URL             " + shown + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("ETag            \"***\"\n"), std::string::npos) << info.out;
    expect_no_secret(info);
    const Outcome json = gridpeek({"--info", "--json", presigned("/ok.parquet", name)}, env_);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"file\": \"" + shown + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"url\": \"" + shown + "\""), std::string::npos) << json.out;
    expect_no_secret(json);
  }
}

TEST_F(PresentedTexts, ADatasetOfPresignedUrlsIsReportedMasked) {
  const std::vector<std::string> parts = {presigned("/ok.parquet", "X-Amz-Signature"),
                                          presigned("/ok.parquet/second", "X-Amz-Signature")};
  const std::string shown = "http://ann:***@127.0.0.1:" + std::to_string(server_.port()) +
                            "/ok.parquet?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=***&"
                            "X-Amz-Security-Token=***&X-Amz-Signature=***";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> args = {"--info"};
    if (json) args.push_back("--json");
    args.insert(args.end(), parts.begin(), parts.end());
    const Outcome r = gridpeek(args, env_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The inputs, the parts and the column's first part each show the URL masked.
    size_t masked = 0;
    for (size_t at = r.out.find(shown); at != std::string::npos; at = r.out.find(shown, at + 1))
      ++masked;
    EXPECT_GE(masked, 3u) << r.out;
    expect_no_secret(r);
  }
  std::vector<std::string> args = parts;
  args.push_back(presigned("/denied.parquet", "X-Amz-Signature"));
  const Outcome denied = gridpeek(args, env_);
  EXPECT_EQ(denied.status, 1);
  EXPECT_NE(denied.err.find("Error: Failed to open parquet file 'http://ann:***@"),
            std::string::npos)
      << denied.err;
  expect_no_secret(denied);
}

}  // namespace
