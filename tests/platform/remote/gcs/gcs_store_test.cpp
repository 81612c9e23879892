// GCS locations, listings and object reads against the tests' XML API store: the two path forms
// (and signed URLs left as plain URLs), listings paged by marker with and without NextMarker,
// one level or all, a listing whose marker stands still refused, and an object replaced while
// it is read refused rather than mixed.
#include <gtest/gtest.h>

#include "platform/remote/gcs/gcs_config.hpp"
#include "platform/remote/gcs/gcs_listing.hpp"
#include "platform/remote/gcs/gcs_path.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/remote_file.hpp"
#include "tests/platform/remote/gcs/fake_gcs_helper.hpp"

namespace platform::remote {
namespace {

using testing_gcs::FakeGcs;

TEST(GcsPaths, BothFormsNameABucketAndObject) {
  struct Case {
    std::string location;
    bool gcs;
    std::string bucket, object;  // bucket empty: refused
    std::string url;             // at endpoint "E"
  };
  const std::vector<Case> cases = {
      {"gs://bkt/a/b.parquet", true, "bkt", "a/b.parquet", "E/bkt/a/b.parquet"},
      {"GS://bkt", true, "bkt", "", "E/bkt"},
      {"gs://my_bkt.example.com/x y%.parquet", true, "my_bkt.example.com", "x y%.parquet",
       "E/my_bkt.example.com/x%20y%25.parquet"},
      {"https://storage.googleapis.com/bkt/t/", true, "bkt", "t/", "E/bkt/t/"},
      {"HTTPS://Storage.GoogleAPIs.com/bkt/k", true, "bkt", "k", "E/bkt/k"},
      {"gs://Upper/x", true, "", "", ""},
      {"gs://ab/x", true, "", "", ""},
      {"gs:///x", true, "", "", ""},
      // A signed URL carries its own authority: fetched as given, never with a token.
      {"https://storage.googleapis.com/bkt/k?X-Goog-Signature=00ff", false, "", "", ""},
      {"https://example.com/bkt/k", false, "", "", ""},
      {"s3://bkt/k", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(is_gcs(c.location), c.gcs);
    EXPECT_EQ(is_listable(c.location), c.gcs || c.location.rfind("s3://", 0) == 0);
    EXPECT_TRUE(is_url(c.location));
    if (!c.gcs) continue;
    auto p = parse_gcs_path(c.location);
    ASSERT_EQ(bool(p), !c.bucket.empty());
    if (!p) {
      EXPECT_NE(p.error().message().find("does not name a valid bucket"), std::string::npos);
      continue;
    }
    EXPECT_EQ(p->bucket, c.bucket);
    EXPECT_EQ(p->object, c.object);
    EXPECT_EQ(gcs_url("E", *p), c.url);
  }
}

TEST(GcsListing, PagesByMarkerOneLevelOrAll) {
  FakeGcs store;
  for (const std::string name : {"bkt/ds/a=1/x y.parquet", "bkt/ds/a=1/z&w.parquet",
                                 "bkt/ds/a=2/p.parquet", "bkt/ds/b.parquet", "bkt/ds/c.parquet",
                                 "bkt/ds/d.parquet", "bkt/dsx/no.parquet", "bkt/other/no.parquet"})
    store.put(name, "bytes of " + name);
  store.put("bkt/ds/empty/", "");  // a "folder" marker
  struct Case {
    bool one_level;
    int page;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> all = {"ds/a=1/x y.parquet", "ds/a=1/z&w.parquet",
                                        "ds/a=2/p.parquet",   "ds/b.parquet",
                                        "ds/c.parquet",       "ds/d.parquet"};
  const std::vector<Case> cases = {
      {false, 2, all},
      {false, 1000, all},
      {true, 2, {"ds/b.parquet", "ds/c.parquet", "ds/d.parquet"}},
  };
  GcsConfig config;
  config.endpoint = store.endpoint();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.one_level) + " " + std::to_string(c.page));
    ListingStats stats;
    auto listed = list_gcs_objects(config, *HttpClient::shared(), "bkt", "ds/", &stats, c.page,
                                   ListingScope{c.one_level});
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> keys;
    for (const ListedObject& o : *listed) {
      keys.push_back(o.key);
      EXPECT_EQ(o.size, ("bytes of bkt/" + o.key).size());
      EXPECT_EQ(o.etag.front(), '"');
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(stats.requests > 1, c.page == 2) << stats.requests;
  }
}

TEST(GcsListing, AMarkerThatStandsStillIsRefused) {
  using testing_http::Reply;
  struct Case {
    std::string name;
    std::string page;
    std::string error;
  };
  const std::string head = "<ListBucketResult><IsTruncated>true</IsTruncated>";
  const std::vector<Case> cases = {
      {"the same NextMarker again",
       head + "<NextMarker>p/a</NextMarker><Contents><Key>p/a</Key><Size>1</Size></Contents>"
              "</ListBucketResult>",
       "would never end"},
      {"a truncated page without entries", head + "</ListBucketResult>", "would never end"},
      {"a key outside the prefix",
       head + "<Contents><Key>q/a</Key><Size>1</Size></Contents></ListBucketResult>",
       "does not start with the prefix"},
      {"a marker longer than any name",
       head + "<NextMarker>p/" + std::string(2000, 'm') + "</NextMarker></ListBucketResult>",
       "more than the 1024 an object name may have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_http::TestServer server([&](const testing_http::Request&) {
      Reply r;
      r.body = c.page;
      return r;
    });
    GcsConfig config;
    config.endpoint = "http://127.0.0.1:" + std::to_string(server.port());
    auto listed = list_gcs_objects(config, *HttpClient::shared(), "bkt", "p/");
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().message().find(c.error), std::string::npos)
        << listed.error().message();
    EXPECT_LE(server.requests().size(), 3u);
  }
}

TEST(GcsObjects, AnObjectReplacedWhileReadIsAnErrorNotMixedData) {
  FakeGcs store;
  const std::string first(600 * 1024, 'a'), second(600 * 1024, 'b');
  store.put("bkt/t/part.parquet", first);
  GcsConfig config;
  config.endpoint = store.endpoint();
  auto f =
      RemoteFile::open(gcs_target(config, GcsPath{"bkt", "t/part.parquet"}), HttpClient::shared());
  ASSERT_TRUE(f) << f.error().message();
  std::string out(100, '\0');
  ASSERT_TRUE((*f)->read_at(10, {reinterpret_cast<uint8_t*>(out.data()), out.size()}));
  EXPECT_EQ(out, first.substr(10, 100));
  store.put("bkt/t/part.parquet", second);
  auto s = (*f)->read_at(20, {reinterpret_cast<uint8_t*>(out.data()), out.size()});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("gs://bkt/t/part.parquet: the object changed while it was "
                                     "being read"),
            std::string::npos)
      << s.error().message();
  for (const std::string& t : store.targets()) EXPECT_EQ(t, "/bkt/t/part.parquet");
}

}  // namespace
}  // namespace platform::remote
