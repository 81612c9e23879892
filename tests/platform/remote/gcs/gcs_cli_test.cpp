// The program reading gs:// and https://storage.googleapis.com/ locations from the tests' XML
// API store (STORAGE_EMULATOR_HOST), with a service account's token from the tests' token
// endpoint: an object, a hive dataset folder, a pattern, a Delta table (its files named
// relatively or by absolute gs:// URIs) and an Iceberg table export exactly as their local copies
// do, and no secret reaches the output.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/main/cli_run.hpp"
#include "tests/platform/remote/gcs/fake_gcs_helper.hpp"
#include "tests/temp_path.hpp"

namespace platform::remote {
namespace {

namespace fs = std::filesystem;

using cli_test::Outcome;
using cli_test::slurp;

// Runs gridpeek with `args` in the current environment (the tests set its variables).
Outcome gridpeek(const std::vector<std::string>& args) { return cli_test::run(args); }

TEST(GcsProgram, ObjectsDatasetsAndLakeTablesExportAsTheirLocalCopies) {
  const std::string fixtures = GRIDPEEK_SOURCE_DIR "/tests/fixtures/";
  const std::string delta =
      GRIDPEEK_SOURCE_DIR "/../shared/lake-corpus/delta/kd-basic_partitioned/table";
  const std::string iceberg =
      GRIDPEEK_SOURCE_DIR "/../shared/lake-corpus/iceberg/duckdb-multi_blob_deletion_vectors/table";
  testing_gcs::TokenStub stub;
  testing_gcs::FakeGcs store;
  // Each run of the program fetches a token of its own.
  std::set<std::string> issued;
  for (int i = 1; i <= 100; ++i) issued.insert("tok-" + std::to_string(i) + "-a7Kq");
  store.accept_tokens(issued);
  store.put("bkt/one/rows.parquet", slurp(fixtures + "rows_1025.parquet"));
  store.mirror(fixtures + "dataset_hive", "bkt", "ds/");
  store.mirror(delta, "bkt", "lake/basic/");
  store.mirror(iceberg, "bkt", "lake/ice/");
  // The same table whose log names its files by absolute, %-encoded gs:// URIs.
  store.mirror(delta, "bkt", "lake/absolute/");
  for (const char* commit : {"00000000000000000000.json", "00000000000000000001.json"}) {
    std::string log = slurp(delta + "/_delta_log/" + commit);
    for (size_t at = log.find("\"path\":\"letter="); at != std::string::npos;
         at = log.find("\"path\":\"letter=", at + 1))
      log.replace(at, 15, "\"path\":\"gs://bkt/lake/absolute/letter%3D");
    store.put("bkt/lake/absolute/_delta_log/" + std::string(commit), log);
  }
  const std::string key = testing_files::process_temp_path("gcs_", "sa.json");
  std::ofstream(key) << service_account_json(stub, stub.url("/token"));
  const std::string home = testing_files::process_temp_path("gcs_", "home");
  setenv("HOME", home.c_str(), 1);
  setenv("GOOGLE_APPLICATION_CREDENTIALS", key.c_str(), 1);
  setenv("STORAGE_EMULATOR_HOST", store.endpoint().c_str(), 1);
  setenv("NO_GCE_CHECK", "true", 1);
  unsetenv("CLOUDSDK_CONFIG");
  struct Case {
    std::string remote, local;
  };
  const std::vector<Case> cases = {
      {"gs://bkt/one/rows.parquet", fixtures + "rows_1025.parquet"},
      {"https://storage.googleapis.com/bkt/one/rows.parquet", fixtures + "rows_1025.parquet"},
      {"gs://bkt/ds/", fixtures + "dataset_hive"},
      {"gs://bkt/ds", fixtures + "dataset_hive"},
      {"https://storage.googleapis.com/bkt/ds/", fixtures + "dataset_hive"},
      {"gs://bkt/ds/**/*.parquet", fixtures + "dataset_hive/**/*.parquet"},
      {"gs://bkt/lake/basic/", delta},
      {"gs://bkt/lake/absolute/", delta},
      {"gs://bkt/lake/ice/", iceberg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    const Outcome local = gridpeek({"--export", "-", c.local});
    const Outcome remote = gridpeek({"--export", "-", c.remote});
    ASSERT_EQ(local.status, 0) << local.err;
    ASSERT_EQ(remote.status, 0) << remote.err;
    EXPECT_GT(remote.out.size(), 20u);
    EXPECT_TRUE(remote.out == local.out) << remote.out.substr(0, 300);
    for (const std::string& text : {remote.out, remote.err})
      for (const std::string& secret : {std::string("-a7Kq"), std::string("PRIVATE KEY")})
        EXPECT_EQ(text.find(secret), std::string::npos);
  }
  // Every request to the store carried a token the endpoint issued.
  for (const std::string& a : store.authorizations()) EXPECT_TRUE(issued.count(a.substr(7))) << a;
  EXPECT_TRUE(stub.refusals.empty()) << stub.refusals.front();
  const Outcome info = gridpeek({"--info", "gs://bkt/lake/basic/"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Delta Lake"), std::string::npos) << info.out;
  fs::remove_all(home);
}

}  // namespace
}  // namespace platform::remote
