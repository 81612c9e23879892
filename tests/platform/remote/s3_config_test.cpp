// The credential chain, region, endpoint and addressing rules, profile files, the instance
// metadata stub; and the S3 request pieces SigV4 depends on (encoded keys, canonical queries),
// plus the masking of presigned URLs.
#include "platform/remote/s3_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/remote/presentable.hpp"
#include "platform/remote/s3.hpp"
#include "tests/platform/remote/http_server_helper.hpp"
#include "tests/temp_path.hpp"

namespace platform::remote {
namespace {

// Checks how S3 settings are gathered and how requests are spelled, without a real S3 service.
// Variables are passed as a map in S3Environment rather than set in the process, and profile files
// are written to temporary paths that the map points to. resolve_s3_config() works from these
// first; add_instance_credentials() is a separate second step that asks a metadata service, here a
// local stub server. The S3Requests tests compare URLs, query strings, times and masked addresses
// with fixed expected values.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = testing_files::process_temp_path("s3cfg_", name);
  std::ofstream(path) << text;
  return path;
}

TEST(S3Config, IniKeepsNestedS3Settings) {
  // "s3 =" with no value opens a nested block, whose indented settings are stored with the prefix
  // "s3.". The line "output = json" is not indented, so it closes the block and belongs to the
  // profile again.
  auto ini = parse_ini(
      "[default]\nregion = eu-west-1\n[profile dev]\n# comment\nregion=us-west-2\n"
      "s3 =\n  addressing_style = path\n  endpoint_url = http://s3.local:9000\n"
      "output = json\n");
  EXPECT_EQ(ini["default"]["region"], "eu-west-1");
  EXPECT_EQ(ini["profile dev"]["region"], "us-west-2");
  EXPECT_EQ(ini["profile dev"]["s3.addressing_style"], "path");
  EXPECT_EQ(ini["profile dev"]["s3.endpoint_url"], "http://s3.local:9000");
  EXPECT_EQ(ini["profile dev"]["output"], "json");
  // Shows that the setting after the nested block was not filed under the prefix as well.
  EXPECT_EQ(ini["profile dev"].count("s3.output"), 0u);
}

TEST(S3Config, ResolvesSourcesInTheAwsToolsOrder) {
  const std::string creds = write_file(
      "credentials",
      "[default]\naws_access_key_id = PROFILEKEY\naws_secret_access_key = profilesecret\n"
      "[dev]\naws_access_key_id = DEVKEY\naws_secret_access_key = devsecret\n"
      "aws_session_token = devtoken\n");
  const std::string config = write_file(
      "config",
      "[default]\nregion = eu-central-1\n[profile dev]\nregion = ap-south-1\n"
      "endpoint_url = http://127.0.0.1:9/\ns3 =\n  addressing_style = virtual\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* key;  // "" for none
    const char* token;
    const char* region;
    const char* endpoint;
    bool path_style;
  };
  const std::map<std::string, std::string> files = {{"AWS_SHARED_CREDENTIALS_FILE", creds},
                                                    {"AWS_CONFIG_FILE", config}};
  auto with = [&](std::map<std::string, std::string> extra) {
    auto v = files;
    v.insert(extra.begin(), extra.end());
    return v;
  };
  const Case cases[] = {
      {"environment first",
       with({{"AWS_ACCESS_KEY_ID", "ENVKEY"}, {"AWS_SECRET_ACCESS_KEY", "envsecret"},
             {"AWS_SESSION_TOKEN", "envtoken"}, {"AWS_REGION", "us-east-2"}}),
       "ENVKEY", "envtoken", "us-east-2", "", false},
      {"default profile", files, "PROFILEKEY", "", "eu-central-1", "", false},
      {"named profile with endpoint", with({{"AWS_PROFILE", "dev"}}), "DEVKEY", "devtoken",
       "ap-south-1", "http://127.0.0.1:9", false},
      {"env endpoint beats profile, path style by default",
       with({{"AWS_ENDPOINT_URL_S3", "http://a:1"}, {"AWS_ENDPOINT_URL", "http://b:2"}}),
       "PROFILEKEY", "", "eu-central-1", "http://a:1", true},
      {"AWS_DEFAULT_REGION after AWS_REGION",
       with({{"AWS_DEFAULT_REGION", "sa-east-1"}}), "PROFILEKEY", "", "sa-east-1", "", false},
      {"nothing: unsigned, us-east-1", {{"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/c"},
                                       {"AWS_CONFIG_FILE", "/nonexistent/d"}},
       "", "", "us-east-1", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3Environment env;
    env.vars = c.vars;
    const S3Config got = resolve_s3_config(env);
    if (*c.key) {
      ASSERT_TRUE(got.credentials);
      EXPECT_EQ(got.credentials->access_key, c.key);
      EXPECT_EQ(got.credentials->session_token, c.token);
      EXPECT_EQ(got.credentials->region, c.region);
      // Remembered where they were loaded, so that no message can show them.
      EXPECT_EQ(scrub_secrets(got.credentials->secret_key), "***");
      if (*c.token) {
        EXPECT_EQ(scrub_secrets(c.token), "***");
      }
    } else {
      EXPECT_FALSE(got.credentials);
      ASSERT_GE(got.sources.size(), 2u);
      EXPECT_NE(got.sources[1].find("/nonexistent/c"), std::string::npos);
    }
    EXPECT_EQ(got.region, c.region);
    EXPECT_EQ(got.endpoint, c.endpoint);
    EXPECT_EQ(got.path_style, c.path_style);
    // The values, not the word: the files' own paths may hold "secret".
    for (const std::string& s : got.sources)
      for (const char* secret : {"envsecret", "profilesecret", "devsecret", "devtoken"})
        EXPECT_EQ(s.find(secret), std::string::npos) << s;
  }
}

TEST(S3Config, InstanceMetadataGivesCredentialsWithATokenAndIsSkippedWhenDisabled) {
  testing_http::TestServer imds([](const testing_http::Request& r) {
    testing_http::Reply reply;
    if (r.method == "PUT" && r.target == "/latest/api/token") {
      reply.body = "imds-session";
    } else if (r.headers.count("x-aws-ec2-metadata-token") == 0 ||
               r.headers.at("x-aws-ec2-metadata-token") != "imds-session") {
      reply.status = 401;
    } else if (r.target == "/latest/meta-data/iam/security-credentials/") {
      reply.body = "role-a\n";
    } else if (r.target == "/latest/meta-data/iam/security-credentials/role-a") {
      reply.body = R"({"Code":"Success","AccessKeyId":"IMDSKEY","SecretAccessKey":"imds\/secret",)"
                   R"("Token":"imdstoken","Expiration":"2030-01-01T00:00:00Z"})";
    } else {
      reply.status = 404;
    }
    return reply;
  });
  S3Environment env;
  env.vars = {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.url("")},
              {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/c"},
              {"AWS_CONFIG_FILE", "/nonexistent/d"}};
  S3Config c = resolve_s3_config(env);
  add_instance_credentials(c, env, *HttpClient::shared());
  ASSERT_TRUE(c.credentials);
  EXPECT_EQ(c.credentials->access_key, "IMDSKEY");
  EXPECT_EQ(c.credentials->secret_key, "imds/secret");
  EXPECT_EQ(c.credentials->session_token, "imdstoken");
  EXPECT_EQ(c.credential_source, "instance metadata");
  EXPECT_EQ(imds.requests().size(), 3u);
  EXPECT_EQ(scrub_secrets("imds/secret, imdstoken, imds-session"), "***, ***, ***");

  env.vars["AWS_EC2_METADATA_DISABLED"] = "true";
  S3Config off = resolve_s3_config(env);
  add_instance_credentials(off, env, *HttpClient::shared());
  EXPECT_FALSE(off.credentials);
  EXPECT_EQ(imds.requests().size(), 3u);
}

TEST(S3Config, SilentMetadataAddressCostsAtMostItsBudget) {
  testing_http::TestServer silent([](const testing_http::Request&) {
    testing_http::Reply r;
    r.delay_ms = 3000;
    return r;
  });
  S3Environment env;
  env.vars = {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", silent.url("")},
              {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/c"}};
  S3Config c = resolve_s3_config(env);
  // The clock starts after resolve_s3_config(), so only the metadata lookup is timed, and a steady
  // clock can't jump when the system time is set.
  const auto t0 = std::chrono::steady_clock::now();
  add_instance_credentials(c, env, *HttpClient::shared());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
  EXPECT_FALSE(c.credentials);
  // The limit lies between the two: it leaves a slow machine 1.5 s beyond the budget, yet waiting
  // for even one reply would take 3 s and fail.
  EXPECT_LT(ms, 2500);  // the 1 s budget, not the server's 3 s delay
}

TEST(S3Requests, KeysAreEncodedPerSegmentAndQueriesSorted) {
  S3Config custom;
  custom.endpoint = "http://127.0.0.1:9000";
  custom.path_style = true;
  // Within a key '/' stays a separator, while '=' becomes %3D, a space %20 and '+' %2B. A space
  // must not turn into '+', because SigV4 signs the %20 form.
  EXPECT_EQ(s3_url(custom, "us-east-1", {"bkt", "sales/year=2024/a b+c.parquet"}),
            "http://127.0.0.1:9000/bkt/sales/year%3D2024/a%20b%2Bc.parquet");
  S3Config aws;
  EXPECT_EQ(s3_url(aws, "eu-west-1", {"bkt", "k/x.parquet"}),
            "https://bkt.s3.eu-west-1.amazonaws.com/k/x.parquet");
  // A bucket name with a dot goes into the path. As part of the host it would add a further label,
  // which the wildcard certificate of the S3 host does not cover.
  EXPECT_EQ(s3_url(aws, "eu-west-1", {"my.bkt", "k"}),
            "https://s3.eu-west-1.amazonaws.com/my.bkt/k");
  // Parameters are sorted by name whatever order they are given in, and here '/' is encoded too,
  // unlike in a key. The server builds the same string to check the signature, so any difference
  // would be refused.
  EXPECT_EQ(canonical_query({{"prefix", "dir/sub dir/"},
                             {"list-type", "2"},
                             {"continuation-token", "1/a+b=="}}),
            "continuation-token=1%2Fa%2Bb%3D%3D&list-type=2&prefix=dir%2Fsub%20dir%2F");
  EXPECT_FALSE(parse_s3_path("s3://"));
  EXPECT_FALSE(parse_s3_path("s3://a/b"));  // a bucket name has at least 3 characters
  auto p = parse_s3_path("s3://bucket/a/b/");
  ASSERT_TRUE(p);
  // The trailing slash is kept, since it tells a folder from an object.
  EXPECT_EQ(p->key, "a/b/");
}

TEST(S3Requests, ListingTimesAreReadAsUtcMilliseconds) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // The fraction is read as a decimal part of a second, so ".5" is 500 ms and not 5. The last
  // second of 29 February 2024 is 1709251199 s, or 1709251199123 ms with ".123". A time without
  // 'T' or 'Z', or with hour 24, gives no value rather than a guess.
  const Case cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2024-02-29T23:59:59.123Z", 1709251199123},
      {"2024-02-29T23:59:59Z", 1709251199000},
      {"2024-02-29T23:59:59.5Z", 1709251199500},
      {"2023-02-29T00:00:00.000Z", std::nullopt},  // no such day
      {"2024-02-29 23:59:59Z", std::nullopt},
      {"2024-02-29T23:59:59.123", std::nullopt},  // no zone
      {"2024-02-29T24:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_s3_time(c.text), c.ms) << c.text;
}

TEST(S3Requests, PresignedUrlsAreShownWithTheirSignaturesMasked) {
  EXPECT_EQ(presentable_url("https://b.s3.amazonaws.com/k.parquet?X-Amz-Algorithm=AWS4-HMAC-SHA256&"
                            "X-Amz-Credential=AKID%2F2026&X-Amz-Signature=abcdef&"
                            "X-Amz-Security-Token=tok&x=1"),
            "https://b.s3.amazonaws.com/k.parquet?X-Amz-Algorithm=AWS4-HMAC-SHA256&"
            "X-Amz-Credential=***&X-Amz-Signature=***&X-Amz-Security-Token=***&x=1");
  EXPECT_EQ(presentable_url("https://user:pw@host/x?sig=zzz"), "https://user:***@host/x?sig=***");
  EXPECT_EQ(presentable_url("https://host/plain.parquet"), "https://host/plain.parquet");
}

}  // namespace
}  // namespace platform::remote
