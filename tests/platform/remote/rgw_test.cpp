// Against a real S3 server (Ceph RGW, started by scripts/s3-server through the CTest fixture
// s3_server): exports of objects equal the exports of the same local files byte for byte (a
// flat file, a nested one, a dataset with hive folders and special characters in keys, a
// pattern); --info costs one request; the server checks every signature (encoded keys, sorted
// queries, paging tokens); credentials from the environment, from profile files, or none; and
// no secret appears in any output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/remote/http_client.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/s3.hpp"
#include "platform/remote/s3_config.hpp"
#include "tests/platform/remote/http_server_helper.hpp"
#include "tests/temp_path.hpp"

namespace platform::remote {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for the comparisons and uploads below. A file that cannot be
// opened gives an empty string rather than an error, so a caller that depends on content has to
// check for it.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string fixture(const std::string& name) {
  return std::string(GRIDPEEK_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// The status starts at -1, which no normal exit can produce, so an Outcome that was never filled
// in matches neither the 0 nor the 1 that the tests expect.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs gridpeek with `args` (single-quoted; none holds a quote) in the current environment.
Outcome gridpeek(const std::vector<std::string>& args) {
  const std::string out = testing_files::process_temp_path("rgw_", "out");
  const std::string err = testing_files::process_temp_path("rgw_", "err");
  std::string cmd = "'" + std::string(GRIDPEEK_BINARY_DIR) + "/gridpeek'";
  for (const auto& a : args) cmd += " '" + a + "'";
  // Standard input comes from /dev/null so that a run cannot sit waiting for a terminal. The two
  // output streams go to separate files because the tests compare exported bytes in one and look
  // for error text in the other.
  cmd += " >'" + out + "' 2>'" + err + "' </dev/null";
  Outcome r;
  const int rc = std::system(cmd.c_str());
  // std::system returns a wait status, not an exit code; WEXITSTATUS extracts the code, but its
  // value means something only after WIFEXITED. Any other ending becomes -1 and so fails a check
  // for 0 as well as a check for 1.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Gives each test a bucket of its own and two ways to the server: put() and list_objects use
// config_, while gridpeek runs inherit the process environment. A test may therefore change or
// remove AWS variables to steer gridpeek and still upload through config_. The environment
// outlives a test, so SetUp sets the shared variables again each time.
class Rgw : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A file that is not there simply yields no lines. env_ then stays empty, and SetUp turns that
    // into a failure with an explanation.
    std::ifstream in(std::string(GRIDPEEK_BINARY_DIR) + "/s3-server.env");
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      // The split is at the first '=', so a value may hold more of them: A=b=c stores "b=c" under
      // "A". Lines without '=' are skipped.
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }

  void SetUp() override {
    // ctest's fixture s3_server starts the server and writes this file; without it these
    // tests fail rather than pass unchecked.
    ASSERT_FALSE(env_.empty()) << "no S3 server: run through ctest, whose fixture s3_server "
                                  "starts one (scripts/s3-server)";
    // The streamed message is evaluated only when the check fails. That matters because env_[...]
    // inserts a missing key: evaluated on success, it would make count() return 1 for the next
    // test in the suite.
    ASSERT_EQ(env_.count("S3_UNAVAILABLE"), 0u)
        << "no S3 server could be started: " << env_["S3_UNAVAILABLE"];
    // These could come from the developer's shell or from an earlier test in the same process: the
    // GCS test leaves AWS_REGION and AWS_ENDPOINT_URL_S3 set, and the profile test leaves
    // AWS_PROFILE set. Any of them could steer a run to other keys, another region or another
    // host.
    for (const char* v : {"AWS_PROFILE", "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_SESSION_TOKEN",
                          "AWS_ENDPOINT_URL_S3", "HTTPS_PROXY", "HTTP_PROXY", "http_proxy",
                          "https_proxy"})
      unsetenv(v);
    setenv("AWS_ENDPOINT_URL", env_["S3_ENDPOINT"].c_str(), 1);
    setenv("AWS_ACCESS_KEY_ID", env_["S3_ACCESS_KEY"].c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", env_["S3_SECRET_KEY"].c_str(), 1);
    // Together with the two paths that lead nowhere, this is there to keep credentials of the
    // machine running the tests out of the result. The "no credentials" case depends on it, and
    // the tests that use profile files replace the paths with their own.
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials", 1);
    setenv("AWS_CONFIG_FILE", "/nonexistent/config", 1);
    // The same server and keys as in the environment above, for calls made directly from the test.
    // Path style puts the bucket in the URL path, so no host name per bucket has to resolve.
    config_.endpoint = env_["S3_ENDPOINT"];
    config_.path_style = true;
    config_.region = "us-east-1";
    config_.credentials = SigV4{"us-east-1", env_["S3_ACCESS_KEY"], env_["S3_SECRET_KEY"], ""};
    // Process id and test name keep buckets of parallel or repeated runs apart. S3 allows 63
    // characters: "gp-", a seven-digit id and "-" leave 52 for the test name, and the longest one
    // here has 47. Keep that in mind when naming a new test.
    bucket_ = "gp-" + std::to_string(::getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
    // Bucket names must be lowercase, while test names are not. The cast to unsigned char is
    // needed because tolower is undefined for negative char values.
    for (char& c : bucket_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An empty key addresses the bucket itself, so this PUT creates it. It has to come last, since
    // put() needs config_ and bucket_ filled in.
    ASSERT_EQ(put("", ""), 200);
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, and some tests never call
    // place(), so local_ may still be empty here.
    if (!local_.empty()) fs::remove_all(local_);
  }

  // PUT of an object (key empty: the bucket). The HTTP status.
  long put(const std::string& key, const std::string& body) {
    HttpRequest r;
    r.method = "PUT";
    r.url = s3_url(config_, "us-east-1", S3Path{bucket_, key});
    r.body = body;
    // An object without content, such as a folder marker, states its zero length explicitly. The
    // PUT that creates the bucket goes without this header.
    if (body.empty() && !key.empty()) r.headers.push_back("Content-Length: 0");
    // A pointer into config_, which belongs to the fixture and so outlives the call. Changing the
    // AWS variables in a test has no effect on how uploads are signed.
    r.sign = &*config_.credentials;
    auto resp = HttpClient::shared()->perform(r, [](long, const auto&, const char*, size_t) {
      return true;
    });
    // A failed result and a transport failure both become -1, so comparing with 200 covers them
    // together with every HTTP error.
    return resp && !resp->transport_failed ? resp->status : -1;
  }

  // The same file at `key` on the server and below the local mirror folder.
  void place(const std::string& key, const std::string& fixture_name) {
    // An empty fixture name asks for an empty object, as used for _SUCCESS and for folder markers.
    const std::string bytes = fixture_name.empty() ? "" : slurp(fixture(fixture_name));
    // A fatal assertion returns only from place(), not from the calling test, which goes on but is
    // already marked as failed. GoogleTest allows ASSERT_ macros only in functions returning void,
    // so place() cannot return a value.
    ASSERT_EQ(put(key, bytes), 200) << key;
    // The mirror path is chosen on the first call, so a test must call place() before it builds
    // any path from local_.
    if (local_.empty()) local_ = testing_files::process_temp_path("rgw_", "mirror");
    const fs::path p = fs::path(local_) / key;
    // A key ending in '/' is an ordinary object on the server, but a file system has no file of
    // that name, so the mirror gets a directory instead.
    if (!key.empty() && key.back() == '/') {
      fs::create_directories(p);
      return;
    }
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // a gridpeek run opens the file.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // The key goes in raw, with spaces, '+', '&' or '%' as they are. Encoding it for the request is
  // left to the code under test.
  std::string s3(const std::string& key) const { return "s3://" + bucket_ + "/" + key; }

  // Besides the secret key itself, this looks for "Signature=", the last field of an AWS Signature
  // Version 4 Authorization header, so an output that prints the whole header fails too.
  void expect_no_secret(const Outcome& r) {
    for (const std::string& text : {r.out, r.err}) {
      EXPECT_EQ(text.find(env_["S3_SECRET_KEY"]), std::string::npos);
      EXPECT_EQ(text.find("Signature="), std::string::npos);
    }
  }

  static std::map<std::string, std::string> env_;
  S3Config config_;
  std::string bucket_;
  std::string local_;
};

std::map<std::string, std::string> Rgw::env_;

TEST_F(Rgw, ExportsEqualTheLocalExportsByteForByte) {
  place("flat/rows 1025.parquet", "rows_1025.parquet");
  place("nested/nested.parquet", "nested.parquet");
  place("ds/year=2024/month=01/a b.parquet", "rows_1025.parquet");
  place("ds/year=2024/month=02/c+d&e.parquet", "rows_1.parquet");
  place("ds/year=2025/month=01/part-0.parquet", "rows_1025.parquet");
  // This empty file and the hidden folder below exist on both sides. If listing a bucket and
  // walking a directory treated such names differently, the two exports would differ.
  place("ds/year=2025/month=01/_SUCCESS", "");
  place("ds/.hidden/x.parquet", "rows_1.parquet");
  place("ds/year=2025/month=02/", "");  // a "folder" marker key
  struct Case {
    std::string remote, local;
  };
  // Has to stay below the place() calls, because local_ is copied into the paths here and is empty
  // until the first of them.
  const std::vector<Case> cases = {
      {s3("flat/rows 1025.parquet"), local_ + "/flat/rows 1025.parquet"},
      {s3("nested/nested.parquet"), local_ + "/nested/nested.parquet"},
      {s3("ds/"), local_ + "/ds"},
      {s3("ds/year=*/**/*.parquet"), local_ + "/ds/year=*/**/*.parquet"},
      {s3("ds/year=2024/*/*.parquet"), local_ + "/ds/year=2024/*/*.parquet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    const Outcome remote = gridpeek({"--export", "-", c.remote});
    const Outcome local = gridpeek({"--export", "-", c.local});
    ASSERT_EQ(local.status, 0) << local.err;
    ASSERT_EQ(remote.status, 0) << remote.err;
    // Two empty exports would also be equal, so the size check makes sure there was something to
    // compare.
    EXPECT_GT(remote.out.size(), 20u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the first 300 bytes, not both exports
    // in full.
    EXPECT_TRUE(remote.out == local.out) << remote.out.substr(0, 300);
    expect_no_secret(remote);
  }
  // Mixed local and remote parts in one dataset.
  const Outcome mixed = gridpeek({"--export", "-", s3("flat/rows 1025.parquet"), fixture("rows_1.parquet")});
  const Outcome mixed_local = gridpeek({"--export", "-", fixture("rows_1025.parquet"), fixture("rows_1.parquet")});
  ASSERT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_TRUE(mixed.out == mixed_local.out);
}

TEST_F(Rgw, InfoTakesOneRequestAndShowsTheObject) {
  place("info/year=2024/rows.parquet", "rows_1025.parquet");
  const Outcome r = gridpeek({"--info", s3("info/year=2024/rows.parquet")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("URL             " + s3("info/year=2024/rows.parquet")), std::string::npos)
      << r.out;
  // The " (" after the number is part of the check: without it, a count of 10 or 12 would match as
  // well.
  EXPECT_NE(r.out.find("Requests        1 ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ETag            \""), std::string::npos) << r.out;
  const Outcome json = gridpeek({"--info", "--json", s3("info/year=2024/rows.parquet")});
  ASSERT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"requests\": 1"), std::string::npos) << json.out.substr(0, 400);
  expect_no_secret(r);

  // A folder: two listings find it is no lake table, one lists it, one request reads the footer.
  const Outcome folder = gridpeek({"--info", s3("info/")});
  ASSERT_EQ(folder.status, 0) << folder.err;
  const size_t at = folder.out.find("Requests");
  ASSERT_NE(at, std::string::npos) << folder.out;
  // Skips the 8 letters of "Requests" and the padding after them; stoi then stops at the first
  // character that is not a digit, so "Requests        4 (" gives 4.
  EXPECT_EQ(std::stoi(folder.out.substr(folder.out.find_first_not_of(' ', at + 8))), 4)
      << folder.out;
  const Outcome folder_json = gridpeek({"--info", "--json", s3("info/")});
  ASSERT_EQ(folder_json.status, 0) << folder_json.err;
  // With exceptions turned off, bad JSON comes back as a discarded value, and the next check can
  // print the output instead of the test ending in a throw.
  const auto doc = nlohmann::json::parse(folder_json.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << folder_json.out;
  EXPECT_EQ(doc["remote"]["requests"], 4) << folder_json.out;
  EXPECT_TRUE(doc["remote"]["bytes"].is_number_unsigned()) << folder_json.out;
}

TEST_F(Rgw, ServerErrorsAreNamedWithoutSecrets) {
  place("e/rows.parquet", "rows_1.parquet");
  struct Case {
    const char* name;
    std::string path;
    std::map<std::string, std::string> vars;
    std::string expected;
  };
  // The wrong secret is the real one behind a prefix, so it still contains the text
  // expect_no_secret looks for: an error message that echoed the configured secret would be caught
  // even in this case.
  const std::vector<Case> cases = {
      {"missing key", s3("e/none.parquet"), {}, "HTTP 404 (NoSuchKey"},
      {"missing bucket", "s3://gp-no-such-bucket-x/k.parquet", {}, "NoSuchBucket"},
      {"wrong secret", s3("e/rows.parquet"),
       {{"AWS_SECRET_ACCESS_KEY", "wrong-" + env_["S3_SECRET_KEY"]}},
       "HTTP 403 (SignatureDoesNotMatch"},
      {"no credentials", s3("e/rows.parquet"),
       {{"AWS_ACCESS_KEY_ID", ""}, {"AWS_SECRET_ACCESS_KEY", ""}},
       "no credentials were found (looked at: AWS_ACCESS_KEY_ID/AWS_SECRET_ACCESS_KEY"},
      {"empty folder", s3("nothing-here/"), {}, "no objects below this folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [k, v] : c.vars) setenv(k.c_str(), v.c_str(), 1);
    const Outcome r = gridpeek({"--export", "-", c.path});
    // Exactly 1, so that a run that ended abnormally (-1) does not pass as a reported error.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    expect_no_secret(r);
    // Puts the working keys back before the next case. Without this, "empty folder" would run with
    // the blank keys of "no credentials" and never get as far as listing.
    setenv("AWS_ACCESS_KEY_ID", env_["S3_ACCESS_KEY"].c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", env_["S3_SECRET_KEY"].c_str(), 1);
  }
}

TEST_F(Rgw, CredentialsAndEndpointFromProfileFiles) {
  place("p/rows.parquet", "rows_1025.parquet");
  const std::string creds = testing_files::process_temp_path("rgw_", "credentials");
  const std::string config = testing_files::process_temp_path("rgw_", "config");
  std::ofstream(creds) << "[other]\naws_access_key_id = " << env_["S3_ACCESS_KEY"]
                       << "\naws_secret_access_key = " << env_["S3_SECRET_KEY"] << "\n";
  // By AWS convention the config file writes the section as "profile other", while the credentials
  // file uses the bare name. The indented line is a nested setting that belongs to s3.
  std::ofstream(config) << "[profile other]\nregion = us-east-1\nendpoint_url = "
                        << env_["S3_ENDPOINT"] << "\ns3 =\n  addressing_style = path\n";
  // The keys and the endpoint have to leave the environment; otherwise the run could succeed with
  // them and prove nothing about the files.
  unsetenv("AWS_ACCESS_KEY_ID");
  unsetenv("AWS_SECRET_ACCESS_KEY");
  unsetenv("AWS_ENDPOINT_URL");
  setenv("AWS_SHARED_CREDENTIALS_FILE", creds.c_str(), 1);
  setenv("AWS_CONFIG_FILE", config.c_str(), 1);
  setenv("AWS_PROFILE", "other", 1);
  const Outcome r = gridpeek({"--export", "-", s3("p/rows.parquet")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == gridpeek({"--export", "-", fixture("rows_1025.parquet")}).out);
  expect_no_secret(r);
}

// GCS through its S3-compatible XML API: HMAC keys as AWS keys, the storage endpoint as
// AWS_ENDPOINT_URL_S3 and the region "auto", exactly as the README has it, with RGW standing in
// for storage.googleapis.com.
TEST_F(Rgw, GcsHmacKeysAsAwsKeys) {
  place("hmac/rows.parquet", "rows_1025.parquet");
  place("hmac/ds/year=2024/part-0.parquet", "rows_1.parquet");
  place("hmac/ds/year=2025/part-0.parquet", "rows_1025.parquet");
  // With the general endpoint gone, only the S3-specific variable leads to the test server. The
  // objects above were uploaded through config_, which still signs for us-east-1.
  unsetenv("AWS_ENDPOINT_URL");
  setenv("AWS_ENDPOINT_URL_S3", env_["S3_ENDPOINT"].c_str(), 1);
  setenv("AWS_REGION", "auto", 1);
  struct Case {
    std::string remote, local;
  };
  const std::vector<Case> cases = {
      {s3("hmac/rows.parquet"), local_ + "/hmac/rows.parquet"},
      {s3("hmac/ds/"), local_ + "/hmac/ds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    const Outcome remote = gridpeek({"--export", "-", c.remote});
    ASSERT_EQ(remote.status, 0) << remote.err;
    EXPECT_TRUE(remote.out == gridpeek({"--export", "-", c.local}).out);
    expect_no_secret(remote);
  }
}

// Keys that a profile's credential_process prints.
TEST_F(Rgw, CredentialsFromACredentialProcess) {
  place("c/rows.parquet", "rows_1025.parquet");
  // A local export needs no keys, so it can serve as the expected output whatever happens to the
  // credentials afterwards.
  const std::string expected = gridpeek({"--export", "-", fixture("rows_1025.parquet")}).out;
  unsetenv("AWS_ACCESS_KEY_ID");
  unsetenv("AWS_SECRET_ACCESS_KEY");

  const std::string helper = testing_files::process_temp_path("rgw_", "helper.sh");
  std::ofstream(helper) << "#!/bin/sh\necho '{\"Version\": 1, \"AccessKeyId\": \""
                        << env_["S3_ACCESS_KEY"] << "\", \"SecretAccessKey\": \""
                        << env_["S3_SECRET_KEY"] << "\"}'\n";
  // A file written through ofstream is not executable, and the profile names the script itself as
  // the command to run.
  ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
  const std::string config = testing_files::process_temp_path("rgw_", "process_config");
  std::ofstream(config) << "[profile proc]\ncredential_process = " << helper << "\n";
  setenv("AWS_CONFIG_FILE", config.c_str(), 1);
  setenv("AWS_PROFILE", "proc", 1);
  const Outcome from_process = gridpeek({"--export", "-", s3("c/rows.parquet")});
  EXPECT_EQ(from_process.status, 0) << from_process.err;
  EXPECT_TRUE(from_process.out == expected);
  expect_no_secret(from_process);
  unsetenv("AWS_PROFILE");
}

// Keys that STS gives for a web identity: RGW accepts a session token it never issued.
TEST_F(Rgw, CredentialsFromAWebIdentity) {
  place("c/rows.parquet", "rows_1025.parquet");
  const std::string expected = gridpeek({"--export", "-", fixture("rows_1025.parquet")}).out;
  unsetenv("AWS_ACCESS_KEY_ID");
  unsetenv("AWS_SECRET_ACCESS_KEY");
  const std::string token = "oidc-token-for-the-e2e-test";
  const std::string session = "sts-session-token-rgw-never-issued";
  // Plays the STS endpoint and hands out the real server's keys only if the body carries the token
  // from the file. A plain substring search is enough because the token has only letters, digits
  // and hyphens, which form encoding leaves unchanged.
  testing_http::TestServer sts([&](const testing_http::Request& r) {
    testing_http::Reply reply;
    if (r.body.find("WebIdentityToken=" + token) == std::string::npos) {
      reply.status = 403;
      return reply;
    }
    reply.body =
        "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>"
        "<Credentials><AccessKeyId>" +
        env_["S3_ACCESS_KEY"] + "</AccessKeyId><SecretAccessKey>" + env_["S3_SECRET_KEY"] +
        "</SecretAccessKey><SessionToken>" + session +
        "</SessionToken><Expiration>2100-01-01T00:00:00Z</Expiration></Credentials>"
        "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";
    return reply;
  });
  const std::string token_file = testing_files::process_temp_path("rgw_", "token");
  std::ofstream(token_file) << token;
  setenv("AWS_WEB_IDENTITY_TOKEN_FILE", token_file.c_str(), 1);
  setenv("AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/reader", 1);
  setenv("AWS_ENDPOINT_URL_STS", sts.url("").c_str(), 1);
  const Outcome from_sts = gridpeek({"--export", "-", s3("c/rows.parquet")});
  // SetUp does not clear these three variables, so they are removed as soon as the run is over;
  // otherwise later tests would inherit them.
  unsetenv("AWS_WEB_IDENTITY_TOKEN_FILE");
  unsetenv("AWS_ROLE_ARN");
  unsetenv("AWS_ENDPOINT_URL_STS");
  EXPECT_EQ(from_sts.status, 0) << from_sts.err;
  EXPECT_TRUE(from_sts.out == expected);
  // One token exchange has to serve the whole run, however many requests the export sends to the
  // bucket.
  EXPECT_EQ(sts.requests().size(), 1u);
  expect_no_secret(from_sts);
  for (const std::string& text : {from_sts.out, from_sts.err}) {
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(text.find(session), std::string::npos);
  }
}

// Delta and Iceberg tables read in place: every file of a corpus table is uploaded, and the
// table read from the bucket equals the table read from its folder (deletion vectors, position
// deletes, partitions, multi-part and v2 checkpoints with sidecars).
TEST_F(Rgw, LakeTablesReadInPlaceAsFromTheirFolders) {
  const std::string corpus = GRIDPEEK_SOURCE_DIR "/../shared/lake-corpus/";
  struct Case {
    std::string table;
    std::string format;
  };
  const std::vector<Case> cases = {
      {"delta/kd-table-with-dv-small", "Delta Lake"},
      {"delta/kd-basic_partitioned", "Delta Lake"},
      {"delta/kg-multi-part-checkpoint", "Delta Lake"},
      {"delta/kd-v2-checkpoints-parquet-with-sidecars", "Delta Lake"},
      {"iceberg/duckdb-generated_spec2_0_001", "Iceberg"},
      {"iceberg/duckdb-multi_blob_deletion_vectors", "Iceberg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const fs::path folder = corpus + c.table + "/table";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      // The key is the path below the table folder with '/' as separator, so the local "table"
      // level disappears: delta/kd-basic_partitioned/table/x.parquet is uploaded as
      // delta/kd-basic_partitioned/x.parquet.
      const std::string key = c.table + "/" + e.path().lexically_relative(folder).generic_string();
      // put() rather than place(): the corpus folder is itself the local side of the comparison,
      // so no mirror is needed.
      ASSERT_EQ(put(key, slurp(e.path().string())), 200) << key;
    }
    const Outcome local = gridpeek({"--export", "-", folder.string()});
    const Outcome remote = gridpeek({"--export", "-", s3(c.table + "/")});
    ASSERT_EQ(local.status, 0) << local.err;
    ASSERT_EQ(remote.status, 0) << remote.err;
    EXPECT_GT(remote.out.find('\n'), 0u);
    EXPECT_TRUE(remote.out == local.out) << remote.out.substr(0, 300);
    // Checks that the prefix was recognised as a table of this format, which equal rows alone do
    // not show.
    const Outcome info = gridpeek({"--info", s3(c.table + "/")});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(c.format), std::string::npos) << info.out;
    expect_no_secret(remote);
  }
  // An Iceberg metadata file named directly.
  const std::string entry = "iceberg/duckdb-multi_blob_deletion_vectors/metadata/00003-multi-blob.metadata.json";
  // The same file as the entry above. Only the local path has the "table" level, which the upload
  // left out of the keys.
  const std::string local_entry = corpus + "iceberg/duckdb-multi_blob_deletion_vectors/table/metadata/00003-multi-blob.metadata.json";
  const Outcome named = gridpeek({"--export", "-", s3(entry)});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(named.out == gridpeek({"--export", "-", local_entry}).out) << named.out;
  // A plain folder beside the tables is still a dataset.
  place("plain/part-0.parquet", "rows_1025.parquet");
  const Outcome plain = gridpeek({"--export", "-", s3("plain/")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(plain.out == gridpeek({"--export", "-", fixture("rows_1025.parquet")}).out);
}

TEST_F(Rgw, ListingFollowsContinuationTokensWithEncodedKeys) {
  // Written in byte order, the order in which S3 lists keys, so the comparison at the end checks
  // the order as well as the names. The space, '+', '%' and '~' each test the encoding of keys.
  const std::vector<std::string> keys = {"l/a=1/x y.parquet", "l/a=1/z+w.parquet", "l/b/%c.parquet",
                                         "l/b/d~e.parquet", "l/c.parquet"};
  // The four bytes of this body are the size expected of every listed object below.
  for (const auto& k : keys) ASSERT_EQ(put(k, "PAR1"), 200) << k;
  ASSERT_EQ(put("l/folder/", ""), 200);
  ListingStats stats;
  // Pages of two split the six keys as a=1/x y and a=1/z+w, then b/%c and b/d~e, then c.parquet
  // and folder/. The second and third pages can only be reached through a continuation token.
  auto listed = list_objects(config_, *HttpClient::shared(), bucket_, "l/", &stats, 2);
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> got;
  for (const auto& o : *listed) {
    got.push_back(o.key);
    EXPECT_EQ(o.size, 4u);
    EXPECT_FALSE(o.etag.empty());
  }
  EXPECT_EQ(got, keys);
  EXPECT_EQ(stats.requests, 3u);  // 6 keys (the folder marker left out), 2 a page
}

// A listed object opens with the listing's size and ETag: one request (none for an empty one),
// and a version replaced since the listing is refused, never read.
TEST_F(Rgw, ListedObjectsOpenAsTheListingFoundThem) {
  std::string bytes = slurp(fixture("rows_1025.parquet"));
  ASSERT_EQ(put("v/a.parquet", bytes), 200);
  ASSERT_EQ(put("v/empty.parquet", ""), 200);
  // open_location below gets nothing but a URL, yet has to know what this listing found. That
  // knowledge lives in the process, which is why this test calls the functions directly instead of
  // running gridpeek.
  auto listed = list_folder(s3("v/"));
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  // Keys are listed in order, so a.parquet comes before empty.parquet. The reference points into
  // the listing, which stays unchanged until its ETag is compared below.
  const ListedFile& a = (*listed)[0];
  ASSERT_EQ(a.relative, "a.parquet");

  auto f = open_location(s3("v/a.parquet"));
  ASSERT_TRUE(f) << f.error().message();
  auto stats = (*f)->remote_stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->requests, 1u);
  EXPECT_EQ((*f)->size(), bytes.size());
  EXPECT_EQ(stats->etag, a.etag);
  std::vector<uint8_t> head(4);
  ASSERT_TRUE((*f)->read_at(0, head));
  EXPECT_EQ(std::string(head.begin(), head.end()), "PAR1");

  auto empty = open_location(s3("v/empty.parquet"));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ((*empty)->size(), 0u);
  EXPECT_EQ((*empty)->remote_stats()->requests, 0u);

  // The same size, other bytes: only the ETag tells the versions apart.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
  // XOR with a non-zero value is certain to change the byte, and the length stays the same, so a
  // comparison of sizes alone would miss the replacement.
  ASSERT_EQ(put("v/a.parquet", bytes), 200);
  auto replaced = open_location(s3("v/a.parquet"));
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().message().find("changed since it was listed"), std::string::npos)
      << replaced.error().message();
  // Listed again, the new version opens.
  ASSERT_TRUE(list_folder(s3("v/")));
  EXPECT_TRUE(open_location(s3("v/a.parquet")));
}

// A folder named without its trailing '/' (no object has that key) opens as the folder: a
// dataset, or a lake table (--as-of included); a key with nothing below it is still a 404.
TEST_F(Rgw, AFolderNamedWithoutItsSlashOpensAsTheFolder) {
  place("f/plain/part-0.parquet", "rows_1025.parquet");
  const std::string corpus = GRIDPEEK_SOURCE_DIR "/../shared/lake-corpus/delta/";
  const fs::path folder = corpus + "kd-table-with-dv-small/table";
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string key = "f/dv/" + e.path().lexically_relative(folder).generic_string();
    ASSERT_EQ(put(key, slurp(e.path().string())), 200) << key;
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> same_as;  // the run it must equal
  };
  // The exports are compared with local runs, while the --schema case is compared with the same
  // remote folder named with its slash.
  const std::vector<Case> cases = {
      {{"--export", "-", s3("f/plain")}, {"--export", "-", fixture("rows_1025.parquet")}},
      {{"--schema", s3("f/plain")}, {"--schema", s3("f/plain/")}},
      {{"--export", "-", s3("f/dv")}, {"--export", "-", folder.string()}},
      {{"--export", "-", "--as-of", "0", s3("f/dv")},
       {"--export", "-", "--as-of", "0", folder.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = gridpeek(c.args);
    const Outcome expected = gridpeek(c.same_as);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(expected.status, 0) << expected.err;
    // Guards against two runs that both print nothing and would therefore count as equal.
    EXPECT_GT(r.out.size(), 0u);
    EXPECT_TRUE(r.out == expected.out) << r.out.substr(0, 300);
    expect_no_secret(r);
  }
  // Nothing lies at this key or below it, so the missing key must be the error reported, unlike a
  // name ending in '/', for which ServerErrorsAreNamedWithoutSecrets expects "no objects below
  // this folder".
  const Outcome missing = gridpeek({"--export", "-", s3("f/none")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("HTTP 404 (NoSuchKey"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace platform::remote
