// A Delta table on object storage (a bucket played by the tests' HTTP server): a point lookup
// and a partition equality each request exactly one data file, and none of the others is asked
// for at all, not even its footer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "src/main/describe/dataset_report.hpp"
#include "tests/platform/columnar/parquet/parquet_builder.hpp"
#include "tests/platform/remote/http_server_helper.hpp"

namespace gridpeek {
namespace {

// A bucket "bkt" answering ListObjectsV2 (path style) and range reads of the objects put in it.
// The process's S3 settings point at it: they are read once, so a process has one such bucket.
class Bucket {
 public:
  // The server starts with a handler that captures this, and the settings are then filled from its
  // address. They have to be in the environment before the first table is opened, because they are
  // read once.
  Bucket() : server_([this](const testing_http::Request& r) { return answer(r); }) {
    setenv("AWS_ENDPOINT_URL", server_.url("").c_str(), 1);
    setenv("AWS_REGION", "us-east-1", 1);
    setenv("AWS_ACCESS_KEY_ID", "test", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "test", 1);
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  }
  // Putting the same key again replaces the object. The lock is the one answer() takes, so a
  // request cannot meet a half-changed map.
  void put(const std::string& key, std::string bytes) {
    std::lock_guard lock(mu_);
    objects_[key] = std::move(bytes);
  }
  // The objects asked for by a read (not a listing), each once.
  std::set<std::string> read_keys() const {
    // Built from the server's request record and not from objects_, so a read answered with 404
    // counts too, and so do reads of the log. Several range reads of one object collapse into one
    // entry. "/bkt/t/region%3Deu/a.parquet" loses its first 5 characters and becomes
    // "t/region=eu/a.parquet".
    std::set<std::string> out;
    for (const auto& r : server_.requests())
      if (r.target.rfind("/bkt/", 0) == 0 && r.target.rfind("/bkt/?", 0) != 0)
        out.insert(decoded(r.target.substr(5)));
    return out;
  }

 private:
  static std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // An escape is taken only when two characters follow the percent sign: "%3D" gives "=",
      // while a percent sign in the last two places is copied as it is. The two characters must be
      // hex digits, since std::stoi throws when it can convert nothing.
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  testing_http::Reply answer(const testing_http::Request& r) {
    std::lock_guard lock(mu_);
    // The listing has to be tested first, because "/bkt/?" also begins with "/bkt/" and would
    // otherwise be looked up as an object.
    if (r.target.rfind("/bkt/?", 0) == 0) {
      const size_t at = r.target.find("prefix=");
      // In "/bkt/?prefix=t%2F&x" the name starts at 6 and the ampersand is at 17, so 17 - 6 - 7 =
      // 4 characters, "t%2F", are decoded to "t/". With no ampersand the count wraps to a huge
      // number and substr stops at the end of the text.
      const std::string prefix =
          at == std::string::npos
              ? ""
              : decoded(r.target.substr(at + 7, r.target.find('&', at) - at - 7));
      std::string xml = "<ListBucketResult><Name>bkt</Name><IsTruncated>false</IsTruncated>";
      // The map yields keys in byte order, and one reply holds the full listing, which is why
      // IsTruncated is fixed at false. Keys enter the XML unescaped, so they must not contain
      // markup characters.
      for (const auto& [key, bytes] : objects_)
        if (key.rfind(prefix, 0) == 0)
          xml += "<Contents><Key>" + key + "</Key><Size>" + std::to_string(bytes.size()) +
                 "</Size><ETag>\"e\"</ETag><LastModified>2024-01-01T00:00:00.000Z</LastModified>"
                 "</Contents>";
      return testing_http::Reply{.status = 200, .body = xml + "</ListBucketResult>"};
    }
    // A target outside the bucket is mapped to end(), so it shares the 404 reply with an unknown
    // key.
    const auto it = r.target.rfind("/bkt/", 0) == 0 ? objects_.find(decoded(r.target.substr(5)))
                                                    : objects_.end();
    if (it == objects_.end()) return testing_http::Reply{.status = 404};
    // The ETag is the same one the listing gives, so an object looks unchanged between being
    // listed and being read.
    return testing_http::range_reply(r, it->second, "\"e\"");
  }

  std::mutex mu_;
  std::map<std::string, std::string> objects_;
  // Declared last so that the mutex and the map exist before the server can call answer(), and are
  // destroyed only after the server is gone.
  testing_http::TestServer server_;
};

// Ten consecutive ids in one row group of one page: first = 10 gives 10 to 19. The test writes the
// same bounds into the log's statistics, so the two must change together.
std::string ids_file(int64_t first) {
  using namespace parquet_test;
  std::vector<int64_t> ids;
  for (int64_t i = 0; i < 10; ++i) ids.push_back(first + i);
  FileLayout layout;
  layout.columns = {ColumnLayout{"id", platform::parquet::PhysicalType::Int64,
                                 platform::parquet::Repetition::Required}};
  PageLayout page;
  page.num_values = 10;
  page.values = plain_int64(ids);
  layout.row_groups = {RowGroupLayout{10, {ChunkLayout{{page}}}}};
  const auto bytes = build_parquet(layout);
  return std::string(bytes.begin(), bytes.end());
}

TEST(RemotePruning, OnlyTheFileThatMayMatchIsRequested) {
  Bucket bucket;
  // One JSON action per line. The schema is JSON stored inside a JSON string, hence its escaped
  // quotes. It lists region, a column that the data files themselves do not hold.
  std::string log =
      R"({"protocol":{"minReaderVersion":1,"minWriterVersion":2}})"
      "\n"
      R"({"metaData":{"id":"t","format":{"provider":"parquet","options":{}},)"
      R"("partitionColumns":["region"],"configuration":{},"schemaString":)"
      R"("{\"type\":\"struct\",\"fields\":[{\"name\":\"id\",\"type\":\"long\",)"
      R"(\"nullable\":true,\"metadata\":{}},{\"name\":\"region\",\"type\":\"string\",)"
      R"(\"nullable\":true,\"metadata\":{}}]}"}})"
      "\n";
  // The id ranges 0 to 9, 10 to 19 and 20 to 29 do not overlap, so one id can match one file at
  // most.
  const std::vector<std::pair<std::string, int64_t>> files = {
      {"region=eu/a.parquet", 0}, {"region=eu/b.parquet", 10}, {"region=us/c.parquet", 20}};
  for (const auto& [path, first] : files) {
    const std::string bytes = ids_file(first);
    bucket.put("t/" + path, bytes);
    // The region is cut from the path: "region=" is 7 characters long, and the two after it are
    // "eu" or "us". The paths must keep that shape.
    log += R"({"add":{"path":")" + path + R"(","partitionValues":{"region":")" + path.substr(7, 2) +
           R"("},"size":)" + std::to_string(bytes.size()) +
           R"(,"modificationTime":1,"dataChange":true,"stats":"{\"numRecords\":10,)"
           R"(\"minValues\":{\"id\":)" +
           std::to_string(first) + R"(},\"maxValues\":{\"id\":)" + std::to_string(first + 9) +
           R"(}}"}})" + "\n";
  }
  bucket.put("t/_delta_log/00000000000000000000.json", log);
  // The first case can be decided by the minimum and maximum ids alone, the second by the
  // partition value alone.
  const struct {
    std::string where;
    std::string requested;
  } cases[] = {{"id = 13", "t/region=eu/b.parquet"}, {"region = 'us'", "t/region=us/c.parquet"}};
  // The server's record only grows, so each case looks at the keys added since the last one. A
  // file already requested is not counted again, which is why the cases have to expect different
  // files.
  std::set<std::string> before = bucket.read_keys();
  for (const auto& c : cases) {
    Args args;
    args.paths = {"s3://bkt/t/"};
    args.file = args.paths[0];
    args.where = c.where;
    auto table = open_table(args);
    ASSERT_TRUE(table) << c.where << ": " << table.error().message() << " "
                       << (table.error().causes().empty() ? "" : table.error().causes().back());
    ASSERT_EQ(table->dataset->parts().size(), 1u) << c.where;
    std::set<std::string> data;
    for (const std::string& key : bucket.read_keys())
      if (key.find(".parquet") != std::string::npos && !before.count(key)) data.insert(key);
    // Comparing whole sets fails both for an extra file and for a missing one. No rows are fetched
    // here: opening the table already requests the matching file.
    EXPECT_EQ(data, std::set<std::string>{c.requested}) << c.where;
    before = bucket.read_keys();
  }
}

}  // namespace
}  // namespace gridpeek
