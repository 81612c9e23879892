// Against Azurite, Microsoft's Azure storage emulator (started by scripts/azure-server through
// the CTest fixture azure_server), which checks every Shared Key and SAS signature: a blob read
// by each path form and each credential equals the local file's export byte for byte (names
// with a space, '+' and '%' in them); a hive dataset and Delta and Iceberg tables read from a
// container equal their local exports; a wrong key or a missing blob is an error naming the
// credential's source and never showing it; a blob replaced between reads is an error, never mixed
// data; listings page by marker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/remote/azure/azure_store.hpp"
#include "platform/remote/http_client.hpp"
#include "tests/platform/remote/azure/azurite_helper.hpp"

namespace platform::remote {
namespace {

using testing_azure::emulator;
using testing_azure::gridpeek;
using testing_azure::Outcome;
using testing_azure::put_blob;
using Env = std::map<std::string, std::string>;

// Compares what the program reads from the emulator with what it reads from local copies. Each
// test starts in a new container made by SetUp and uploads its input there. Most then run the
// built program as a child process, first on the local file and then on the remote location, and
// compare the two exports. The AzuriteStore tests call the store in-process instead, because they
// have to change blobs between two calls or count requests. Credentials reach the child only
// through the Env map given to each run.
std::string fixture(const std::string& name) {
  return std::string(GRIDPEEK_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// Base of the emulator tests: it decides whether they can run, gives each one its own container
// and offers the checks they share. The test body does not run when SetUp skips or fails.
class Azurite : public testing::Test {
 protected:
  void SetUp() override {
    if (!emulator().unavailable.empty()) {
      // Without an emulator the tests are skipped, unless GRIDPEEK_REQUIRE_AZURE is "1". Then its
      // absence is a failure, so a run that depends on these tests cannot pass by skipping them.
      if (const char* r = std::getenv("GRIDPEEK_REQUIRE_AZURE"); r && std::string(r) == "1")
        FAIL() << emulator().unavailable;
      GTEST_SKIP() << emulator().unavailable;
    }
    static int serial = 0;
    // The process id separates test processes running side by side and the counter separates tests
    // within one, for example "gp-4711-1" and "gp-4711-2". Lower-case letters, digits and hyphens
    // keep the name within Azure's container rules.
    container_ = "gp-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    // 201 means the container was created now; one that already existed would answer 409 and stop
    // the test here.
    ASSERT_EQ(put_blob(container_, "", ""), 201);
  }

  // The environment of a process that reads the emulator with the account key.
  Env key_env() const {
    return {{"AZURE_STORAGE_ENDPOINT", emulator().endpoint},
            {"AZURE_STORAGE_ACCOUNT", emulator().account},
            {"AZURE_STORAGE_KEY", emulator().key}};
  }

  std::string az(const std::string& blob) const { return "az://" + container_ + "/" + blob; }

  void expect_no_secret(const Outcome& r) const {
    // Both streams are searched for the account key, for the scheme word that an Authorization
    // header would carry, and for the SAS signature in its percent-encoded form.
    for (const std::string& text : {r.out, r.err}) {
      EXPECT_EQ(text.find(emulator().key), std::string::npos) << text;
      EXPECT_EQ(text.find("SharedKey"), std::string::npos) << text;
      EXPECT_EQ(text.find("sig=" + account_sas_sig()), std::string::npos) << text;
    }
  }

  static std::string account_sas_sig() {
    // The SAS has fixed dates and permissions, so computing it again gives the same signature the
    // test handed to the program.
    const std::string sas = testing_azure::account_sas();
    // Relies on sig being the last parameter; the 4 skips "sig=" itself.
    return sas.substr(sas.find("sig=") + 4);
  }

  std::string container_;
};

TEST_F(Azurite, EachPathFormAndCredentialReadsTheBlob) {
  const std::string blob = "dir/rows 1025+%.parquet";
  ASSERT_EQ(put_blob(container_, blob, testing_azure::slurp(fixture("rows_1025.parquet"))), 201);
  // The local run gets no Azure settings, and its output is the reference for all the cases below.
  const Outcome local = gridpeek({"--export", "-", fixture("rows_1025.parquet")}, {});
  ASSERT_EQ(local.status, 0) << local.err;
  const std::string& e = emulator().endpoint;
  const std::string& account = emulator().account;
  const std::string sas = testing_azure::account_sas();
  const std::string url = e + "/" + container_ + "/" + uri_encode(blob, true);
  struct Case {
    std::string what, location;
    Env env;
  };
  const std::vector<Case> cases = {
      {"az:// with the account key", az(blob), key_env()},
      {"abfss:// with the account key",
       "abfss://" + container_ + "@" + account + ".dfs.core.windows.net/" + blob, key_env()},
      {"the endpoint's URL with its own SAS",
       url + "?" + sas,
       {{"AZURE_STORAGE_ENDPOINT", e}, {"AZURE_STORAGE_ACCOUNT", account}}},
      {"az:// with AZURE_STORAGE_SAS_TOKEN",
       az(blob),
       {{"AZURE_STORAGE_ENDPOINT", e},
        {"AZURE_STORAGE_ACCOUNT", account},
        {"AZURE_STORAGE_SAS_TOKEN", "?" + sas}}},
      {"az:// with a connection string's key",
       az(blob),
       {{"AZURE_STORAGE_CONNECTION_STRING", "DefaultEndpointsProtocol=http;AccountName=" + account +
                                                ";AccountKey=" + emulator().key +
                                                ";BlobEndpoint=" + e + ";"}}},
      {"az:// with a connection string's SAS",
       az(blob),
       {{"AZURE_STORAGE_CONNECTION_STRING",
         "BlobEndpoint=" + e + ";AccountName=" + account + ";SharedAccessSignature=" + sas}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome remote = gridpeek({"--export", "-", c.location}, c.env);
    ASSERT_EQ(remote.status, 0) << remote.err;
    // Comparing inside EXPECT_TRUE keeps a failure message to the first 300 characters instead of
    // printing two whole exports.
    EXPECT_TRUE(remote.out == local.out) << remote.out.substr(0, 300);
    expect_no_secret(remote);
  }
  // The blob's properties, then its tail: two requests, both counted.
  const Outcome info = gridpeek({"--info", az(blob)}, key_env());
  ASSERT_EQ(info.status, 0) << info.err;
  // The padding between label and value is part of the searched text, so a new column layout for
  // --info has to be carried over here.
  EXPECT_NE(info.out.find("Requests        2 ("), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("ETag            \""), std::string::npos) << info.out;
}

TEST_F(Azurite, FoldersDatasetsAndLakeTablesReadAsTheirLocalCopies) {
  testing_azure::put_folder(container_, "ds/", fixture("dataset_hive"));
  // The lake tables lie beside the source folder, not among its own fixtures.
  const std::string corpus = std::string(GRIDPEEK_SOURCE_DIR) + "/../shared/lake-corpus/";
  struct Case {
    std::string remote, local, format;
  };
  // "ds" without a trailing '/' has to be found as a folder too. The last two cases use the same
  // pattern remotely and locally, so '*' and '?' must select the same files on both sides.
  std::vector<Case> cases = {
      {az("ds/"), fixture("dataset_hive"), ""},
      {az("ds"), fixture("dataset_hive"), ""},
      {"abfss://" + container_ + "@" + emulator().account + ".dfs.core.windows.net/ds/",
       fixture("dataset_hive"), ""},
      {az("ds/year=2023/*/*.parquet"), fixture("dataset_hive") + "/year=2023/*/*.parquet", ""},
      {az("ds/year=202?/region=north/*.parquet"),
       fixture("dataset_hive") + "/year=202?/region=north/*.parquet", ""},
  };
  for (const std::string table : {"delta/kd-table-with-dv-small", "delta/kd-basic_partitioned",
                                  "iceberg/duckdb-generated_spec2_0_001"}) {
    testing_azure::put_folder(container_, table + "/", corpus + table + "/table");
    // The first letter tells the two kinds apart: "delta/..." expects "Delta Lake" and
    // "iceberg/..." expects "Iceberg". The dataset cases above leave the format empty, which skips
    // the --info run.
    cases.push_back(
        {az(table + "/"), corpus + table + "/table", table[0] == 'd' ? "Delta Lake" : "Iceberg"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    const Outcome local = gridpeek({"--export", "-", c.local}, {});
    ASSERT_EQ(local.status, 0) << local.err;
    const Outcome remote = gridpeek({"--export", "-", c.remote}, key_env());
    ASSERT_EQ(remote.status, 0) << remote.err;
    // Guards against two empty or nearly empty exports passing as equal.
    EXPECT_GT(remote.out.size(), 20u);
    EXPECT_TRUE(remote.out == local.out) << remote.out.substr(0, 300) << "\n---\n"
                                         << local.out.substr(0, 300);
    if (!c.format.empty()) {
      const Outcome info = gridpeek({"--info", c.remote}, key_env());
      ASSERT_EQ(info.status, 0) << info.err;
      EXPECT_NE(info.out.find(c.format), std::string::npos) << info.out;
    }
  }
}

TEST_F(Azurite, RefusalsNameTheCredentialAndShowNoSecret) {
  ASSERT_EQ(put_blob(container_, "a.parquet", testing_azure::slurp(fixture("rows_1.parquet"))),
            201);
  const std::string& e = emulator().endpoint;
  const std::string& account = emulator().account;
  // Another key of the right length: the emulator refuses its signatures.
  const std::string wrong = std::string(emulator().key.size() - 4, 'A') + "AA==";
  struct Case {
    std::string what, location;
    Env env;
    std::string expected;
  };
  // Each case looks for one fragment, so the wrong key appears twice: once for the HTTP status and
  // once for the credential's source. az("") names the container alone and so takes the listing
  // path rather than the blob path.
  const std::vector<Case> cases = {
      {"a wrong key",
       az("a.parquet"),
       {{"AZURE_STORAGE_ENDPOINT", e},
        {"AZURE_STORAGE_ACCOUNT", account},
        {"AZURE_STORAGE_KEY", wrong}},
       "HTTP 403"},
      {"a wrong key, named by its source",
       az("a.parquet"),
       {{"AZURE_STORAGE_ENDPOINT", e},
        {"AZURE_STORAGE_ACCOUNT", account},
        {"AZURE_STORAGE_KEY", wrong}},
       "signed with the account key from AZURE_STORAGE_KEY"},
      {"a wrong connection string key",
       az("a.parquet"),
       {{"AZURE_STORAGE_CONNECTION_STRING",
         "AccountName=" + account + ";AccountKey=" + wrong + ";BlobEndpoint=" + e}},
       "from AZURE_STORAGE_CONNECTION_STRING"},
      {"a wrong key on a listing",
       az(""),
       {{"AZURE_STORAGE_ENDPOINT", e},
        {"AZURE_STORAGE_ACCOUNT", account},
        {"AZURE_STORAGE_KEY", wrong}},
       "signed with the account key from AZURE_STORAGE_KEY"},
      {"no credentials on a private container",
       az("a.parquet"),
       {{"AZURE_STORAGE_ENDPOINT", e}, {"AZURE_STORAGE_ACCOUNT", account}},
       "no credentials were found (looked at: AZURE_STORAGE_SAS_TOKEN"},
      {"a missing blob", az("missing.parquet"), key_env(), "HTTP 404"},
      {"a key that is not base64",
       az("a.parquet"),
       {{"AZURE_STORAGE_ENDPOINT", e},
        {"AZURE_STORAGE_ACCOUNT", account},
        {"AZURE_STORAGE_KEY", "not base64!"}},
       "the account key in AZURE_STORAGE_KEY is not base64"},
      {"az:// without an account",
       az("a.parquet"),
       {{"AZURE_STORAGE_ENDPOINT", e}},
       "set AZURE_STORAGE_ACCOUNT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = gridpeek({"--export", "-", c.location}, c.env);
    // Exactly 1 is the program's own error exit; a crash by signal would come back as -1.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    // expect_no_secret knows only the real key, so the wrong one needs its own check.
    EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
    expect_no_secret(r);
  }
}

TEST_F(Azurite, PublicContainersReadWithoutCredentials) {
  const std::string name = container_ + "-public";
  // The "container" access level allows anonymous listing as well as reading. The folder location
  // below needs that; the "blob" level would allow only the single blob.
  ASSERT_EQ(testing_azure::put_blob(name, "", "", {"x-ms-blob-public-access: container"}), 201);
  ASSERT_EQ(put_blob(name, "p/a.parquet", testing_azure::slurp(fixture("rows_1.parquet"))), 201);
  // Holds an endpoint and an account but no key or SAS, so the requests go out unsigned.
  const Env anonymous = {{"AZURE_STORAGE_ENDPOINT", emulator().endpoint},
                         {"AZURE_STORAGE_ACCOUNT", emulator().account}};
  const Outcome local = gridpeek({"--export", "-", fixture("rows_1.parquet")}, {});
  for (const std::string& location : {"az://" + name + "/p/a.parquet", "az://" + name + "/p/"}) {
    SCOPED_TRACE(location);
    const Outcome r = gridpeek({"--export", "-", location}, anonymous);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == local.out) << r.out;
  }
}

// Adds direct access to AzureStore, using the same variables that the child processes get.
class AzuriteStore : public Azurite {
 protected:
  // Each call builds a new store, so what one store remembers from a listing does not carry over
  // to the next.
  AzureStore store() const {
    AzureEnvironment env;
    env.vars = key_env();
    return AzureStore(env, HttpClient::shared());
  }
};

TEST_F(AzuriteStore, ABlobReplacedBetweenReadsIsAnError) {
  // Both versions are 614400 bytes long, so a comparison of sizes alone could not tell them apart.
  std::string first(600 * 1024, 'a'), second(600 * 1024, 'b');
  ASSERT_EQ(put_blob(container_, "changing.bin", first), 201);
  AzureStore s = store();
  auto f = s.open(az("changing.bin"));
  ASSERT_TRUE(f) << f.error().message();
  std::vector<uint8_t> head(100);
  ASSERT_TRUE((*f)->read_at(0, head));
  EXPECT_EQ(head[0], 'a');
  ASSERT_EQ(put_blob(container_, "changing.bin", second), 201);
  // Asks for bytes 100 to 199 through the file opened before the replacement. Success would join
  // the 'a' bytes already read to 'b' bytes from the new blob.
  auto again = (*f)->read_at(100, head);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("changed while it was being read"), std::string::npos)
      << again.error().message();

  // Listed, then replaced before it is opened.
  auto listed = s.list(az(""), {});
  ASSERT_TRUE(listed) << listed.error().message();
  // Writing the first content back still counts as a change, because the blob was written again
  // after the listing. The open below has to go through the same store that made the listing.
  ASSERT_EQ(put_blob(container_, "changing.bin", first), 201);
  auto stale = s.open(az("changing.bin"));
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().message().find("changed since it was listed"), std::string::npos)
      << stale.error().message();
}

TEST_F(AzuriteStore, ListingsPageByMarker) {
  // Listed in byte order (space, '%', '+', digits, then "sub/"), the order in which the results
  // are compared.
  const std::vector<std::string> names = {"b 0", "b%1", "b+2", "b3", "b4", "sub/b5", "sub/deep/b6"};
  // Each blob holds its own name as content, so the size check at the end can derive the expected
  // size from the name.
  for (const std::string& n : names) ASSERT_EQ(put_blob(container_, "many/" + n, n), 201);
  // Shares the text "many" with the folder, so listing "many" without its '/' must not pick it up.
  ASSERT_EQ(put_blob(container_, "many-not/x", "x"), 201);
  ASSERT_EQ(put_blob(container_, "other/y", "y"), 201);
  struct Case {
    std::string folder;
    bool one_level;
    std::vector<std::string> expected;
    uint64_t requests;
  };
  // With pages of two, the 7 names need 2 + 2 + 2 + 1, which is 4 requests. On one level, "sub/"
  // comes back as a single entry beside the 5 blobs, and 6 entries make 3 requests even though the
  // folder is not in the result.
  const std::vector<Case> cases = {
      {az("many/"), false, names, 4},
      {az("many"), false, names, 4},
      {az("many/"), true, {"b 0", "b%1", "b+2", "b3", "b4"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + (c.one_level ? " one level" : ""));
    // A new store and new stats for each case keep the request counts independent.
    AzureStore s = store();
    ListingStats stats;
    auto listed = s.list(c.folder, {.one_level = c.one_level}, 2, {}, &stats);
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> got;
    for (const auto& f : *listed) got.push_back(f.relative);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(stats.requests, c.requests);
    for (const auto& f : *listed) EXPECT_EQ(f.size, f.relative.size()) << f.relative;
  }
}

}  // namespace
}  // namespace platform::remote
