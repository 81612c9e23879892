// Azure locations and settings: each path form parsed into account, container, blob, service
// URL and SAS; names that would make another host or an unencoded request refused; connection
// strings read part by part; request URLs encode every byte of a name but '/'.
#include "platform/remote/azure/azure_path.hpp"

#include <gtest/gtest.h>

#include "platform/remote/azure/azure_config.hpp"
#include "platform/remote/locator.hpp"

namespace platform::remote {
namespace {

// Checks how Azure locations and settings turn into request targets, using literal strings and
// variable maps. config_of puts the variables through azure_config, and the parsing tests hand the
// resulting AzureConfig to is_azure_location and parse_azure_path together with a location. The
// later tests cover the other direction, from a parsed path to a request URL, and the text-level
// helpers join_location and is_listable, which take no config. When a config is refused, config_of
// records a non-fatal failure and returns a default one, so the calling test carries on.
AzureConfig config_of(std::map<std::string, std::string> vars) {
  AzureEnvironment env;
  env.vars = std::move(vars);
  auto c = azure_config(env);
  EXPECT_TRUE(c) << c.error().message();
  return c ? *c : AzureConfig{};
}

TEST(AzurePath, EachFormNamesItsAccountContainerAndBlob) {
  const AzureConfig plain = config_of({{"AZURE_STORAGE_ACCOUNT", "acct"}});
  const AzureConfig emulator =
      config_of({{"AZURE_STORAGE_ACCOUNT", "dev1"},
                 {"AZURE_STORAGE_ENDPOINT", "http://127.0.0.1:10000/dev1/"}});
  struct Case {
    std::string location;
    const AzureConfig* config;
    AzureBlobPath expected;
  };
  const std::vector<Case> cases = {
      {"az://data/a/b.parquet",
       &plain,
       {"acct", "data", "a/b.parquet", "https://acct.blob.core.windows.net", ""}},
      {"AZ://data", &plain, {"acct", "data", "", "https://acct.blob.core.windows.net", ""}},
      {"az://data/", &plain, {"acct", "data", "", "https://acct.blob.core.windows.net", ""}},
      {"abfss://data@other.dfs.core.windows.net/x%20y/",
       &plain,
       {"other", "data", "x%20y/", "https://other.blob.core.windows.net", ""}},
      {"abfs://data@other.blob.core.chinacloudapi.cn/t",
       &plain,
       {"other", "data", "t", "https://other.blob.core.chinacloudapi.cn", ""}},
      {"https://other.blob.core.windows.net/data/a%20b.parquet?sv=1&sig=abc",
       &plain,
       {"other", "data", "a b.parquet", "https://other.blob.core.windows.net", "sv=1&sig=abc"}},
      {"az://data/k", &emulator, {"dev1", "data", "k", "http://127.0.0.1:10000/dev1", ""}},
      {"abfss://data@dev1.dfs.core.windows.net/k",
       &emulator,
       {"dev1", "data", "k", "http://127.0.0.1:10000/dev1", ""}},
      {"http://127.0.0.1:10000/dev1/data/a%25b?sig=s",
       &emulator,
       {"dev1", "data", "a%b", "http://127.0.0.1:10000/dev1", "sig=s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // The fatal assertions end the whole test at the first bad case, which also keeps p from being
    // dereferenced when it holds an error.
    ASSERT_TRUE(is_azure_location(c.location, *c.config));
    auto p = parse_azure_path(c.location, *c.config);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->account, c.expected.account);
    EXPECT_EQ(p->container, c.expected.container);
    EXPECT_EQ(p->blob, c.expected.blob);
    EXPECT_EQ(p->service, c.expected.service);
    EXPECT_EQ(p->sas, c.expected.sas);
  }
}

TEST(AzurePath, OtherLocationsAreNotAzure) {
  const AzureConfig emulator =
      config_of({{"AZURE_STORAGE_ENDPOINT", "http://127.0.0.1:10000/dev1"}});
  for (const char* location : {"s3://b/k", "https://example.com/data.parquet",
                               "http://127.0.0.1:10000/dev10/c/k", "data/az://x", "gs://b/k"}) {
    SCOPED_TRACE(location);
    EXPECT_FALSE(is_azure_location(location, emulator));
  }
}

TEST(AzurePath, NamesOutsideAzuresRulesAreRefused) {
  const AzureConfig plain = config_of({{"AZURE_STORAGE_ACCOUNT", "acct"}});
  struct Case {
    std::string location;
    AzureConfig config;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"az://data/k", AzureConfig{}, "set AZURE_STORAGE_ACCOUNT"},
      {"az://data/k", config_of({{"AZURE_STORAGE_ACCOUNT", "evil.com#"}}), "is not lower-case"},
      {"az://Data/k", plain, "is not a container name"},
      {"az://a/k", plain, "is not a container name"},
      {"az://-ab/k", plain, "is not a container name"},
      {"abfss://data/k", plain, "CONTAINER@ACCOUNT.dfs.core.windows.net"},
      {"abfss://data@evil.com/k", plain, "CONTAINER@ACCOUNT.dfs.core.windows.net"},
      {"abfss://data@ev-il.dfs.core.windows.net/k", plain, "is not lower-case"},
      {"https://acct.blob.core.windows.net", plain, "names no container"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    auto p = parse_azure_path(c.location, c.config);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), Error::Kind::InvalidArgument);
    // Only a fragment of the message is compared, so the text around it can change without
    // touching the table.
    EXPECT_NE(p.error().message().find(c.expected), std::string::npos) << p.error().message();
  }
}

TEST(AzurePath, RequestUrlsEncodeNamesAndCarryTheSas) {
  AzureBlobPath p{"acct", "data", "", "https://acct.blob.core.windows.net", ""};
  EXPECT_EQ(blob_request_url(p, "dir/a b%+&?.parquet"),
            "https://acct.blob.core.windows.net/data/dir/a%20b%25%2B%26%3F.parquet");
  // A segment that is exactly "." or ".." gets its dots encoded, because URL handling would
  // otherwise collapse "a/../b" to "b" and address another blob. "..d" is an ordinary name and
  // stays as it is.
  EXPECT_EQ(blob_request_url(p, "a/../b/./c/..d"),
            "https://acct.blob.core.windows.net/data/a/%2E%2E/b/%2E/c/..d");
  // The SAS follows the request's own query, joined with '&'. An empty blob name addresses the
  // container itself, so no '/' comes after "data".
  p.sas = "sv=1&sig=x";
  EXPECT_EQ(blob_request_url(p, "", "restype=container&comp=list"),
            "https://acct.blob.core.windows.net/data?restype=container&comp=list&sv=1&sig=x");
}

TEST(AzureConfig, ConnectionStringsAreReadPartByPart) {
  // Covers the tolerant side of the reader: the space before a part is dropped, "HTTP" is accepted
  // in upper case, QueueEndpoint has no effect on the blob URL and the '?' before the SAS is
  // removed. Account and key are also set as single variables to show that the connection string
  // wins.
  const AzureConfig c =
      config_of({{"AZURE_STORAGE_CONNECTION_STRING",
                  " DefaultEndpointsProtocol=HTTP; AccountName=cs1;AccountKey=a2V5a2V5a2V5;"
                  "EndpointSuffix=core.usgovcloudapi.net;QueueEndpoint=http://q/;"
                  "SharedAccessSignature=?sv=1&sig=abcdefghij;"},
                 {"AZURE_STORAGE_ACCOUNT", "ignored"},
                 {"AZURE_STORAGE_KEY", "aWdub3JlZA=="}});
  EXPECT_EQ(c.account, "cs1");
  EXPECT_EQ(c.key, "a2V5a2V5a2V5");
  EXPECT_EQ(c.key_source, "AZURE_STORAGE_CONNECTION_STRING");
  EXPECT_EQ(c.sas, "sv=1&sig=abcdefghij");
  // Without a BlobEndpoint part, the URL is put together from protocol, account and suffix: "http"
  // + "cs1" + ".blob." + "core.usgovcloudapi.net".
  EXPECT_EQ(blob_service_url(c, "cs1"), "http://cs1.blob.core.usgovcloudapi.net");
  // The single variables fill what the connection string leaves out.
  const AzureConfig only_vars = config_of({{"AZURE_STORAGE_CONNECTION_STRING", "AccountName=cs2"},
                                           {"AZURE_STORAGE_KEY", "a2V5"},
                                           {"AZURE_STORAGE_SAS_TOKEN", "?sig=zzzzzzzzzz"}});
  EXPECT_EQ(only_vars.key_source, "AZURE_STORAGE_KEY");
  EXPECT_EQ(only_vars.sas, "sig=zzzzzzzzzz");
  // In order: a part without '=', a part with an empty name and a protocol other than http or
  // https.
  for (const char* bad : {"AccountName", "=x", "DefaultEndpointsProtocol=ftp"}) {
    SCOPED_TRACE(bad);
    AzureEnvironment env;
    // A key follows the bad part so that the last check means something: the error has to name the
    // variable without quoting its value.
    env.vars["AZURE_STORAGE_CONNECTION_STRING"] = std::string(bad) + ";AccountKey=c2VjcmV0c2VjcmV0";
    auto r = azure_config(env);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("AZURE_STORAGE_CONNECTION_STRING"), std::string::npos);
    EXPECT_EQ(r.error().message().find("c2VjcmV0c2VjcmV0"), std::string::npos);
  }
}

TEST(AzurePath, JoinedLocationsKeepTheQueryLast) {
  EXPECT_EQ(join_location("https://a.blob.core.windows.net/c/t/?sv=1&sig=x", "_delta_log/0.json"),
            "https://a.blob.core.windows.net/c/t/_delta_log/0.json?sv=1&sig=x");
  EXPECT_EQ(join_location("az://c/t", "/part-0.parquet"), "az://c/t/part-0.parquet");
  // A key or blob name may hold '?'.
  EXPECT_EQ(join_location("s3://b/we?ird/", "a.parquet"), "s3://b/we?ird/a.parquet");
  EXPECT_EQ(join_location("az://c/we?ird", "a.parquet"), "az://c/we?ird/a.parquet");
}

TEST(AzurePath, FoldersAndPatternsAreListableButNotAUrlWithItsOwnSas) {
  struct Case {
    std::string location;
    bool listable;
  };
  const std::vector<Case> cases = {
      {"s3://b/k?.parquet", true},
      {"az://c/part-?.parquet", true},
      {"abfss://c@a.dfs.core.windows.net/t/", true},
      {"https://a.blob.core.windows.net/c/t/", true},
      {"https://a.blob.core.windows.net/c/f.parquet?sv=1&sig=x", false},
      {"https://example.com/t/", false},
      {"data/t/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(is_listable(c.location), c.listable);
  }
}

}  // namespace
}  // namespace platform::remote
