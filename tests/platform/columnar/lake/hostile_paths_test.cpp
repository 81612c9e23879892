// Paths a table names are opened only inside the table and only as regular files: the one check
// (remote::check_table_path) on its own; Delta data files, sidecars and deletion vectors stored
// by path, and Iceberg manifest lists, manifests, data and delete files that lead outside the
// table or to a FIFO, each refused with an error naming the path and why; an Iceberg table on a
// server whose data file is a local path; the spellings real tables use, which keep opening;
// removed files outside a Delta table, never looked for; log files that are not regular files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/columnar/dataset/dataset_reader.hpp"
#include "platform/columnar/lake/delta/deletion_vector.hpp"
#include "platform/columnar/lake/delta/delta_log.hpp"
#include "platform/columnar/lake/lake_reader.hpp"
#include "platform/columnar/lake/lake_table.hpp"
#include "platform/columnar/value_text.hpp"
#include "platform/remote/table_path.hpp"
#include "tests/platform/remote/http_server_helper.hpp"
#include "tests/temp_path.hpp"

namespace platform::lake {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kCorpusTable =
    GRIDPEEK_SOURCE_DIR "/../shared/lake-corpus/delta/kd-table-with-dv-small/table/";
// Ten rows, one Int32 column "value" holding 0..9.
const std::string kData =
    kCorpusTable + "part-00000-fae5310a-a37d-4e51-827b-c3d5516560ca-c000.snappy.parquet";
// The deletion vector of that file: rows 0 and 9, 36 bytes at offset 1.
const std::string kVector =
    kCorpusTable + "deletion_vector_61d16c75-6994-46b7-a15b-8b538852e50e.bin";
const std::vector<std::string> kAllRows = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder holding the table folder "t" and, beside it, a real Parquet file that no table inside
// may read; removed when the test ends.
struct Sandbox {
  fs::path dir = fs::path(testing_files::process_temp_path("hostile_paths_", "sandbox"));
  fs::path table = dir / "t";
  fs::path secret = dir / "secret.parquet";
  Sandbox() {
    fs::remove_all(dir);
    fs::create_directories(table);
    fs::copy_file(kData, secret);
  }
  ~Sandbox() { fs::remove_all(dir); }
  std::string fifo(const std::string& relative) const {
    const fs::path path = table / relative;
    fs::create_directories(path.parent_path());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path.string();
  }
};

// What a table shows: its rows' text, or the error of planning, opening or reading it.
Res<std::vector<std::string>> rows_of(const std::string& root) {
  auto plan = read_lake_plan(root, {});
  if (!plan) return plan.error();
  auto dataset = open_plan(*plan);
  if (!dataset) return dataset.error().error.with_context(dataset.error().path);
  dataset::DatasetBatchReader batches(**dataset, {});
  std::vector<std::string> rows;
  while (true) {
    auto batch = batches.next();
    if (!batch) return batch.error();
    if (!*batch) return rows;
    for (int64_t r = 0; r < (*batch)->num_rows; ++r)
      rows.push_back(columnar::value_text(*(*batch)->columns[0], r));
  }
}

// A path the table names that it must not open: the error names `named` and says `why`.
struct Hostile {
  std::string what;
  std::string path;
  std::string named;
  std::string why;
};

// The same faults for every kind of path a table names. `up` climbs from the folder relative
// paths are taken under to the sandbox.
std::vector<Hostile> hostile_paths(const Sandbox& s, const std::string& up) {
  const std::string outside = "lies outside the table folder";
  std::string encoded_up;
  for (size_t i = 0; i < up.size(); i += 3) encoded_up += "%2e%2e/";
  return {
      {"a ../ escape", up + "secret.parquet", "secret.parquet", outside},
      {"an absolute path outside", s.secret.string(), s.secret.string(), outside},
      {"a file: URI outside", "file://" + s.secret.string(), s.secret.string(), outside},
      {"file:///etc/passwd", "file:///etc/passwd", "/etc/passwd", outside},
      {"/dev/zero", "/dev/zero", "/dev/zero", outside},
      {"a FIFO inside the table", (s.table / "pipe").string(), "pipe",
       "not a regular file (a FIFO)"},
      {"a %-encoded escape", encoded_up + "secret.parquet", "secret.parquet", outside},
  };
}

void expect_refused(const Res<std::vector<std::string>>& shown, const Hostile& h) {
  ASSERT_FALSE(shown) << "read " << shown->size() << " rows";
  const std::string& message = shown.error().message();
  EXPECT_NE(message.find(h.named), std::string::npos) << message;
  EXPECT_NE(message.find(h.why), std::string::npos) << message;
}

TEST(TablePath, InsideTheTableOrRefusedSayingWhy) {
  struct Case {
    const char* root;
    std::string path;
    const char* allowed;  // as it is to be opened; nullptr: refused
    const char* why = "";
  };
  const char* outside = "lies outside the table folder";
  const char* prefix = "lies outside the table's prefix";
  const Case cases[] = {
      {"/w/t", "/w/t/x.parquet", "/w/t/x.parquet"},
      {"/w/t/", "/w/t/a/../x.parquet", "/w/t/x.parquet"},
      {"/w/t", "/w/t//a/./x.parquet", "/w/t/a/x.parquet"},
      {"/w/t", "/w/t/a%2Fb.parquet", "/w/t/a%2Fb.parquet"},
      {"/w/t", "/w/t/../x.parquet", nullptr, outside},
      {"/w/t", "/w/tt/x.parquet", nullptr, outside},
      {"/w/t", "/w/t", nullptr, outside},
      {"/w/t", "/w/t/%2e%2e/x.parquet", nullptr, "once its %-escapes are decoded"},
      {"/w/t", "/w/t/..%2f..%2fx.parquet", nullptr, "once its %-escapes are decoded"},
      {"/w/t", "s3://b/t/x.parquet", nullptr, "only local paths"},
      {"/w/t", "file:/w/t/x.parquet", nullptr, "only local paths"},
      {"/w/t", std::string("/w/t/x\0/../../../etc/passwd", 27), nullptr, "NUL"},
      {"/w/t", "/w/t/x%00.parquet", nullptr, "NUL"},
      {"s3://b/t", "s3://b/t/x.parquet", "s3://b/t/x.parquet"},
      {"s3://b/t", "s3://b/t/./x.parquet", "s3://b/t/./x.parquet"},  // cannot leave the prefix
      {"s3://b/t/", "s3a://b/t/d/x.parquet", "s3://b/t/d/x.parquet"},
      {"s3://b/t", "s3://b/t/../u/x.parquet", nullptr, prefix},
      {"s3://b/t", "s3://b/t/%2E%2E/u/x.parquet", nullptr, prefix},
      {"s3://b/t", "s3://b/tt/x.parquet", nullptr, prefix},
      {"s3://b/t", "s3://b/t", nullptr, prefix},
      {"s3://b/t", "s3://c/t/x.parquet", nullptr, "another store"},
      {"s3://b/t", "/etc/passwd", nullptr, "is a local path"},
      {"s3://b/t", "file:///etc/passwd", nullptr, "is a local path"},
      {"http://h:8/t", "http://h:8/t/x.parquet?a=1", "http://h:8/t/x.parquet?a=1"},
      {"http://h:8/t", "https://h:8/t/x.parquet", nullptr, "another store"},
      {"http://h:8/t", "http://h:8@evil/t/x.parquet", nullptr, "another store"},
      {"http://h:8/t", "http://h:8/t/a\\..\\..\\x.parquet", nullptr, prefix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " names " + c.path);
    auto checked = remote::check_table_path(c.root, c.path);
    if (c.allowed != nullptr) {
      ASSERT_TRUE(checked) << checked.error().message();
      EXPECT_EQ(*checked, c.allowed);
      continue;
    }
    ASSERT_FALSE(checked) << *checked;
    EXPECT_EQ(checked.error().kind(), Error::Kind::NotSupported);
    EXPECT_NE(checked.error().message().find(c.why), std::string::npos)
        << checked.error().message();
  }
  // Relative tables compare as the files are opened, from the current folder.
  EXPECT_TRUE(remote::check_table_path("t", "t/x.parquet"));
  EXPECT_TRUE(remote::check_table_path("t", (fs::current_path() / "t/x.parquet").string()));
  EXPECT_FALSE(remote::check_table_path("t", "t/../u/x.parquet"));
  EXPECT_FALSE(remote::check_table_path("", "../x.parquet"));
}

TEST(TablePath, OnlyRegularFilesOpen) {
  Sandbox s;
  const std::string pipe = s.fifo("pipe");
  fs::create_directories(s.table / "folder");
  for (const auto& [path, why] : std::vector<std::pair<std::string, std::string>>{
           {pipe, "a FIFO"},
           {(s.table / "folder").string(), "a directory"},
           {"/dev/null", "a character device"}}) {
    auto file = remote::open_table_file(path);
    ASSERT_FALSE(file) << path;
    EXPECT_EQ(file.error().message(), "not a regular file (" + why + ")");
  }
  auto text = remote::read_table_file(s.secret.string(), 1 << 20);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, slurp(kData));
}

const std::string kDeltaProtocol = R"({"protocol":{"minReaderVersion":3,"minWriterVersion":7,)"
                                   R"("readerFeatures":["deletionVectors","v2Checkpoint"],)"
                                   R"("writerFeatures":["deletionVectors","v2Checkpoint"]}})";
const std::string kDeltaMetadata =
    R"({"metaData":{"id":"t","format":{"provider":"parquet","options":{}},"partitionColumns":[],)"
    R"("configuration":{},"schemaString":"{\"type\":\"struct\",\"fields\":[)"
    R"({\"name\":\"value\",\"type\":\"integer\",\"nullable\":true,\"metadata\":{}}]}"}})";

std::string delta_add(const std::string& path, const std::string& vector_path = "") {
  json add = {{"path", path},
              {"partitionValues", json::object()},
              {"size", 1},
              {"modificationTime", 0},
              {"dataChange", true}};
  if (!vector_path.empty())
    add["deletionVector"] = {{"storageType", "p"},
                             {"pathOrInlineDv", vector_path},
                             {"offset", 1},
                             {"sizeInBytes", 36},
                             {"cardinality", 2}};
  return json{{"add", add}}.dump();
}

std::string delta_remove(const std::string& path) {
  return json{{"remove", {{"path", path}, {"deletionTimestamp", 2}, {"dataChange", true}}}}.dump();
}

void write_delta_file(const fs::path& table, const std::string& name,
                      const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  put(table / "_delta_log" / name, text);
}

// A table of one commit whose only file is `data`, a copy of kData at "part.parquet".
void write_delta(const fs::path& table, const std::string& add) {
  fs::copy_file(kData, table / "part.parquet", fs::copy_options::overwrite_existing);
  write_delta_file(table, "00000000000000000000.json", {kDeltaProtocol, kDeltaMetadata, add});
}

TEST(HostileDeltaPaths, DataFilesSidecarsAndDeletionVectorsOutsideTheTableAreRefused) {
  struct Target {
    const char* what;
    std::string up;  // from where relative paths are taken to the sandbox
    std::function<void(const fs::path& table, const std::string& path)> write;
  };
  const Target targets[] = {
      {"an add", "../",
       [](const fs::path& t, const std::string& p) { write_delta(t, delta_add(p)); }},
      {"a deletion vector stored by path", "../",
       [](const fs::path& t, const std::string& p) {
         write_delta(t, delta_add("part.parquet", p));
       }},
      {"a sidecar", "../../../",
       [](const fs::path& t, const std::string& p) {
         write_delta_file(
             t, "00000000000000000000.checkpoint.0cc9ea3c-1fd8-4b8e-a5d6-0ddd1af1b5d4.json",
             {kDeltaProtocol, kDeltaMetadata, R"({"checkpointMetadata":{"version":0}})",
              json{{"sidecar", {{"path", p}, {"sizeInBytes", 1}, {"modificationTime", 0}}}}
                  .dump()});
       }},
  };
  for (const Target& target : targets) {
    Sandbox s;
    s.fifo("pipe");
    for (const Hostile& h : hostile_paths(s, target.up)) {
      SCOPED_TRACE(std::string(target.what) + " naming " + h.what + ": " + h.path);
      fs::remove_all(s.table / "_delta_log");
      target.write(s.table, h.path);
      expect_refused(rows_of(s.table.string()), h);
    }
  }
}

TEST(HostileDeltaPaths, TheSpellingsOfRealTablesKeepOpening) {
  struct Case {
    std::string add;     // the path in the log
    std::string placed;  // where the file is, below the table
    std::string vector;  // a deletion vector stored by path (at "dv.bin"), or none
    bool relative_root = false;
  };
  Sandbox s;
  const std::string t = s.table.string();
  const Case cases[] = {
      {"part.parquet", "part.parquet", ""},
      {"./sub/../part.parquet", "part.parquet", ""},
      {t + "/part.parquet", "part.parquet", ""},
      {"file:" + t + "/part.parquet", "part.parquet", ""},
      {"file://" + t + "/part.parquet", "part.parquet", ""},
      {"a%20b/p%61rt.parquet", "a b/part.parquet", ""},
      {"part.parquet", "part.parquet", "file://" + t + "/dv.bin"},
      {"part.parquet", "part.parquet", t + "/d%76.bin"},
      {t + "/part.parquet", "part.parquet", "", true},
  };
  fs::copy_file(kVector, s.table / "dv.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add + (c.vector.empty() ? "" : " with " + c.vector));
    fs::remove_all(s.table / "_delta_log");
    fs::create_directories((s.table / c.placed).parent_path());
    fs::copy_file(kData, s.table / c.placed, fs::copy_options::overwrite_existing);
    write_delta_file(s.table, "00000000000000000000.json",
                     {kDeltaProtocol, kDeltaMetadata, delta_add(c.add, c.vector)});
    const std::string root =
        c.relative_root ? fs::relative(s.table, fs::current_path()).string() : t;
    ASSERT_TRUE(fs::path(root).is_relative() == c.relative_root) << root;
    auto rows = rows_of(root);
    if (!rows) {
      ADD_FAILURE() << rows.error().message();
      continue;
    }
    EXPECT_EQ(*rows, c.vector.empty()
                         ? kAllRows
                         : std::vector<std::string>(kAllRows.begin() + 1, kAllRows.end() - 1));
  }
}

// A removed file is never opened; it is looked for on disk only to report stale files, and one
// outside the table is not looked for at all.
TEST(HostileDeltaPaths, RemovedFilesOutsideTheTableAreNeverLookedFor) {
  Sandbox s;
  write_delta(s.table, delta_add("part.parquet"));
  put(s.table / "old.parquet", "PAR1");
  write_delta_file(s.table, "00000000000000000001.json",
                   {delta_add("old.parquet"), delta_add("../secret.parquet")});
  write_delta_file(s.table, "00000000000000000002.json",
                   {delta_remove("old.parquet"), delta_remove("../secret.parquet"),
                    delta_remove("file://" + s.secret.string())});
  auto plan = delta::read_delta_plan(s.table.string(), {});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->facts.stale_files, std::vector<std::string>{(s.table / "old.parquet").string()});
  // The file outside was live at version 1: opening that version is refused.
  auto past = delta::read_delta_plan(s.table.string(), {.version = 1});
  ASSERT_FALSE(past);
  EXPECT_NE(past.error().message().find("secret.parquet' lies outside the table folder"),
            std::string::npos)
      << past.error().message();
}

TEST(HostileDeltaPaths, ADeletionVectorByPathInATableOnObjectStorageIsNeverLocal) {
  for (const char* path :
       {"/etc/passwd", "file:///etc/passwd", "s3://other/t/dv.bin", "../dv.bin", "%2e%2e/dv.bin"}) {
    SCOPED_TRACE(path);
    delta::DeletionVectorDescriptor dv{.storage_type = 'p',
                                       .path_or_inline = path,
                                       .offset = 1,
                                       .size_in_bytes = 36,
                                       .cardinality = 2};
    auto file = delta::deletion_vector_path(dv, "s3://bucket/t");
    ASSERT_FALSE(file) << *file;
    EXPECT_EQ(file.error().kind(), Error::Kind::NotSupported) << file.error().message();
  }
  delta::DeletionVectorDescriptor inside{.storage_type = 'p',
                                         .path_or_inline = "s3a://bucket/t/dv.bin"};
  auto file = delta::deletion_vector_path(inside, "s3://bucket/t");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*file, "s3://bucket/t/dv.bin");
}

// A bucket "bkt" on the tests' HTTP server, answering ListObjectsV2 (path style) and range reads.
// The process's S3 settings point at it: they are read once, so a process has one such bucket.
class FakeBucket {
 public:
  FakeBucket() : server_([this](const testing_http::Request& r) { return answer(r); }) {
    setenv("AWS_ENDPOINT_URL", server_.url("").c_str(), 1);
    setenv("AWS_REGION", "us-east-1", 1);
    setenv("AWS_ACCESS_KEY_ID", "test", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "test", 1);
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  }
  void put(const std::string& key, std::string bytes) {
    std::lock_guard lock(mu_);
    objects_[key] = std::move(bytes);
  }
  std::vector<testing_http::Request> requests() const { return server_.requests(); }

 private:
  static std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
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
    if (r.target.rfind("/bkt/?", 0) == 0) {
      const size_t at = r.target.find("prefix=");
      const std::string prefix =
          at == std::string::npos
              ? ""
              : decoded(r.target.substr(at + 7, r.target.find('&', at) - at - 7));
      const bool one_level = r.target.find("delimiter=") != std::string::npos;
      std::string xml = "<ListBucketResult><Name>bkt</Name><IsTruncated>false</IsTruncated>";
      for (const auto& [key, bytes] : objects_)
        if (key.rfind(prefix, 0) == 0 &&
            !(one_level && key.find('/', prefix.size()) != std::string::npos))
          xml += "<Contents><Key>" + key + "</Key><Size>" + std::to_string(bytes.size()) +
                 "</Size><ETag>\"" + std::to_string(bytes.size()) +
                 "\"</ETag><LastModified>2024-01-01T00:00:00.000Z</LastModified></Contents>";
      return testing_http::Reply{.status = 200, .body = xml + "</ListBucketResult>"};
    }
    const auto it =
        r.target.rfind("/bkt/", 0) == 0 ? objects_.find(r.target.substr(5)) : objects_.end();
    if (it == objects_.end()) return testing_http::Reply{.status = 404};
    return testing_http::range_reply(r, it->second,
                                     "\"" + std::to_string(it->second.size()) + "\"");
  }

  std::mutex mu_;
  std::map<std::string, std::string> objects_;
  testing_http::TestServer server_;
};

// A Delta table on object storage names local files and objects outside its prefix: refused
// without a request for them; its own objects, in any spelling, are read.
TEST(HostileDeltaPaths, ATableOnObjectStorageReadsOnlyItsOwnObjects) {
  struct Case {
    std::string add;
    std::string vector;  // a deletion vector stored by path, or none
    const char* why;     // nullptr: the table reads
  };
  const std::string local = fs::path(kData).lexically_normal().string();
  const Case cases[] = {
      {"../secret.parquet", "", "lies outside the table's prefix"},
      {"%2e%2e/secret.parquet", "", "lies outside the table's prefix"},
      {"s3a://bkt/secret.parquet", "", "lies outside the table's prefix"},
      {"s3://other/t/part.parquet", "", "is in another store"},
      {"file://" + local, "", "is a local path, in a table on object storage"},
      {local, "", "is a local path, in a table on object storage"},
      {"part.parquet", "/etc/passwd", "is a local path, in a table on object storage"},
      {"part.parquet", "file://" + fs::path(kVector).lexically_normal().string(),
       "is a local path, in a table on object storage"},
      {"part.parquet", "../secret.bin", "lies outside the table's prefix"},
      {"part.parquet", "", nullptr},
      {"s3a://bkt/t/part.parquet", "s3n://bkt/t/dv.bin", nullptr},
  };
  FakeBucket bucket;
  bucket.put("t/part.parquet", slurp(kData));
  bucket.put("t/dv.bin", slurp(kVector));
  bucket.put("secret.parquet", slurp(kData));
  bucket.put("secret.bin", slurp(kVector));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add + (c.vector.empty() ? "" : " with " + c.vector));
    bucket.put("t/_delta_log/00000000000000000000.json",
               kDeltaProtocol + "\n" + kDeltaMetadata + "\n" + delta_add(c.add, c.vector) + "\n");
    auto rows = rows_of("s3://bkt/t/");
    for (const testing_http::Request& r : bucket.requests())
      EXPECT_EQ(r.target.find("secret"), std::string::npos) << r.target;
    if (c.why == nullptr) {
      ASSERT_TRUE(rows) << rows.error().message();
      EXPECT_EQ(*rows, c.vector.empty()
                           ? kAllRows
                           : std::vector<std::string>(kAllRows.begin() + 1, kAllRows.end() - 1));
      continue;
    }
    ASSERT_FALSE(rows) << "read " << rows->size() << " rows";
    EXPECT_NE(rows.error().message().find(c.why), std::string::npos) << rows.error().message();
  }
}

// Whatever reader made a plan, its files are opened only inside its table.
TEST(HostileLakePlan, AFileOutsideThePlansTableIsNotOpened) {
  Sandbox s;
  LakePlan plan;
  plan.table = s.table.string();
  plan.columns = {LakeColumn{.name = "value",
                             .type = columnar::make_type(columnar::TypeId::Int32),
                             .physical_name = "value"}};
  plan.files = {LakeFile{.path = s.secret.string()}};
  auto dataset = open_plan(plan);
  ASSERT_FALSE(dataset) << (*dataset)->total_rows() << " rows";
  EXPECT_EQ(dataset.error().path, s.secret.string());
  EXPECT_NE(dataset.error().error.message().find("lies outside the table folder"),
            std::string::npos)
      << dataset.error().error.message();
}

// Avro's binary encoding, enough for one-block container files without compression.
struct Avro {
  std::string out;
  Avro& number(int64_t v) {
    uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    for (; u >= 0x80; u >>= 7) out += static_cast<char>(u | 0x80);
    out += static_cast<char>(u);
    return *this;
  }
  Avro& text(std::string_view s) {
    number(static_cast<int64_t>(s.size()));
    out += s;
    return *this;
  }
};

std::string avro_container(std::string_view schema, int64_t count, const std::string& records) {
  const std::string sync(16, '\x5a');
  Avro a;
  a.out = std::string("Obj\x01", 4);
  a.number(2).text("avro.schema").text(schema).text("avro.codec").text("null").number(0);
  a.out += sync;
  a.number(count).number(static_cast<int64_t>(records.size()));
  return a.out + records + sync;
}

constexpr std::string_view kManifestListSchema = R"({"type": "record", "name": "manifest_file",
  "fields": [{"name": "manifest_path", "type": "string"}, {"name": "manifest_length", "type": "long"},
             {"name": "partition_spec_id", "type": "int"}, {"name": "content", "type": "int"},
             {"name": "sequence_number", "type": "long"}, {"name": "added_snapshot_id", "type": "long"}]})";
constexpr std::string_view kManifestSchema = R"({"type": "record", "name": "manifest_entry",
  "fields": [{"name": "status", "type": "int"},
             {"name": "data_file", "type": {"type": "record", "name": "r2", "fields": [
               {"name": "content", "type": "int"}, {"name": "file_path", "type": "string"},
               {"name": "file_format", "type": "string"}, {"name": "record_count", "type": "long"},
               {"name": "file_size_in_bytes", "type": "long"}]}}]})";

// The paths an Iceberg table records, whatever they point at. A delete manifest of one position
// delete file is written only when `deletes` is set.
struct IcebergPaths {
  std::string manifest_list, manifest, data, deletes, delete_manifest;
};

// The files of a table (below its folder, by relative path): metadata/v1.metadata.json with
// `location`, metadata/list.avro, metadata/data.avro, metadata/deletes.avro and
// data/part.parquet (a copy of kData), naming each other by the paths in `p`.
std::map<std::string, std::string> iceberg_files(const std::string& location,
                                                 const IcebergPaths& p) {
  std::map<std::string, std::string> files;
  files["data/part.parquet"] = slurp(kData);
  const auto manifest = [](int content, const std::string& path, int64_t rows) {
    Avro entry;
    entry.number(1).number(content).text(path).text("PARQUET").number(rows).number(1000);
    return avro_container(kManifestSchema, 1, entry.out);
  };
  files["metadata/data.avro"] = manifest(0, p.data, 10);
  Avro list;
  const auto list_row = [&](const std::string& path, int content) {
    list.text(path).number(1000).number(0).number(content).number(1).number(1);
  };
  list_row(p.manifest, 0);
  if (!p.deletes.empty()) {
    files["metadata/deletes.avro"] = manifest(1, p.deletes, 1);
    list_row(p.delete_manifest, 1);
  }
  files["metadata/list.avro"] =
      avro_container(kManifestListSchema, p.deletes.empty() ? 1 : 2, list.out);
  const json metadata = {
      {"format-version", 2},
      {"table-uuid", "4b0e36e5-5d28-4d5e-9d3c-7f8e1b1c2a10"},
      {"location", location},
      {"last-sequence-number", 1},
      {"last-updated-ms", 1},
      {"last-column-id", 1},
      {"current-schema-id", 0},
      {"schemas",
       {{{"type", "struct"},
         {"schema-id", 0},
         {"fields", {{{"id", 1}, {"name", "value"}, {"required", false}, {"type", "int"}}}}}}},
      {"default-spec-id", 0},
      {"partition-specs", {{{"spec-id", 0}, {"fields", json::array()}}}},
      {"last-partition-id", 999},
      {"properties", {{"schema.name-mapping.default", R"([{"field-id": 1, "names": ["value"]}])"}}},
      {"current-snapshot-id", 1},
      {"snapshots",
       {{{"snapshot-id", 1},
         {"sequence-number", 1},
         {"timestamp-ms", 1},
         {"manifest-list", p.manifest_list},
         {"summary", {{"operation", "append"}}}}}},
  };
  files["metadata/v1.metadata.json"] = metadata.dump();
  return files;
}

// Every path spelt as `prefix` followed by the file's path below the table.
IcebergPaths iceberg_paths(const std::string& prefix, bool deletes = false) {
  return {prefix + "metadata/list.avro", prefix + "metadata/data.avro",
          prefix + "data/part.parquet", deletes ? prefix + "data/deletes.parquet" : "",
          prefix + "metadata/deletes.avro"};
}

void write_iceberg(const fs::path& table, const std::string& location, const IcebergPaths& p) {
  for (const auto& [name, bytes] : iceberg_files(location, p)) put(table / name, bytes);
}

TEST(HostileIcebergPaths, ManifestListsManifestsDataAndDeleteFilesOutsideTheTableAreRefused) {
  using Aim = std::string IcebergPaths::*;
  const std::pair<const char*, Aim> targets[] = {
      {"the manifest list", &IcebergPaths::manifest_list},
      {"a manifest", &IcebergPaths::manifest},
      {"a data file", &IcebergPaths::data},
      {"a delete file", &IcebergPaths::deletes}};
  for (const auto& [what, aim] : targets) {
    Sandbox s;
    s.fifo("pipe");
    for (const Hostile& h : hostile_paths(s, "../")) {
      SCOPED_TRACE(std::string(what) + " naming " + h.what + ": " + h.path);
      // Delete files are read only once the data files are planned: only their case has one.
      IcebergPaths paths = iceberg_paths("s3://b/wh/t/", aim == &IcebergPaths::deletes);
      paths.*aim = h.path;
      write_iceberg(s.table, "s3://b/wh/t", paths);
      expect_refused(rows_of(s.table.string()), h);
    }
  }
}

TEST(HostileIcebergPaths, TheSpellingsOfRealTablesKeepOpening) {
  struct Case {
    std::string location;
    std::string prefix;  // of every recorded path
  };
  Sandbox s;
  const std::string t = s.table.string();
  const Case cases[] = {
      {"s3://b/wh/t", "s3://b/wh/t/"},               // copied from object storage
      {"/elsewhere/wh/t", "file:/elsewhere/wh/t/"},  // file: spellings of one path
      {"file:///elsewhere/wh/t", "/elsewhere/wh/t/"},
      {"file:/elsewhere/wh/t/", "file:///elsewhere/wh/t/"},
      {"./t", "t/"},                                // a relative location
      {"/elsewhere//wh/t/", "/elsewhere/wh/./t/"},  // repeated slashes, ./
      {"s3a://b/wh/t", "s3://b/wh/t/"},             // Spark's spelling of the bucket
      {"/elsewhere/wh/t", ""},                      // relative to the table
      {"/elsewhere/wh/t", t + "/"},                 // the folder opened, by its path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location + " with paths " + c.prefix + "...");
    fs::remove_all(s.table);
    write_iceberg(s.table, c.location, iceberg_paths(c.prefix));
    auto rows = rows_of(t);
    if (!rows) {
      ADD_FAILURE() << rows.error().message();
      continue;
    }
    EXPECT_EQ(*rows, kAllRows);
  }
}

// A table on a server names local files: they are refused, never read from the local disk, and
// a '..' escape never reaches the server as another object.
TEST(HostileIcebergPaths, ATableOnAServerNeverReadsALocalFile) {
  Sandbox s;
  const std::string local = fs::path(kData).lexically_normal().string();
  struct Case {
    std::string data;  // the data file's recorded path
    const char* why;   // nullptr: the table reads
  };
  const Case cases[] = {
      {"file://" + local, "is a local path, in a table on object storage"},
      {"file:" + local, "is a local path, in a table on object storage"},
      {local, "is a local path, in a table on object storage"},
      {"data/../../secret.parquet", "lies outside the table's prefix"},
      {"s3://b/wh/t/data/../../secret.parquet", "lies outside the table's prefix"},
      {"s3://b/wh/t/data/%2e%2e/%2e%2e/secret.parquet", "lies outside the table's prefix"},
      {"s3://b/wh/t/data/part.parquet", nullptr},
      {"data/part.parquet", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    IcebergPaths paths = iceberg_paths("s3://b/wh/t/");
    paths.data = c.data;
    std::map<std::string, std::string> served;
    for (auto& [name, bytes] : iceberg_files("s3://b/wh/t", paths)) served["/t/" + name] = bytes;
    served["/secret.parquet"] = slurp(kData);
    testing_http::TestServer server([&](const testing_http::Request& r) {
      const auto it = served.find(r.target);
      if (it == served.end()) return testing_http::Reply{.status = 404};
      return testing_http::range_reply(r, it->second, "\"v1\"");
    });
    auto rows = rows_of(server.url("/t/metadata/v1.metadata.json"));
    for (const testing_http::Request& r : server.requests())
      EXPECT_EQ(r.target.find("secret"), std::string::npos) << r.target;
    if (c.why == nullptr) {
      ASSERT_TRUE(rows) << rows.error().message();
      EXPECT_EQ(*rows, kAllRows);
      continue;
    }
    ASSERT_FALSE(rows) << "read " << rows->size() << " rows";
    EXPECT_NE(rows.error().message().find(c.why), std::string::npos) << rows.error().message();
  }
}

// A listing leaves out what is not a regular file: a newest commit or metadata file that is a
// FIFO or a directory is an error naming it, never skipped for an older version.
TEST(HostileTableFiles, LogAndMetadataFilesThatAreNotRegularFilesAreErrorsNamingThem) {
  struct Case {
    bool iceberg;
    const char* name;  // below the table
    bool folder;       // else a FIFO
    const char* why;
  };
  for (const Case& c :
       {Case{false, "_delta_log/00000000000000000001.json", false, "a FIFO"},
        Case{false, "_delta_log/00000000000000000001.json", true, "a directory"},
        Case{false, "_delta_log/00000000000000000001.checkpoint.parquet", false, "a FIFO"},
        Case{true, "metadata/v2.metadata.json", false, "a FIFO"},
        Case{true, "metadata/v2.metadata.json", true, "a directory"},
        Case{true, "metadata/version-hint.text", false, "a FIFO"}}) {
    SCOPED_TRACE(std::string(c.name) + " as " + c.why);
    Sandbox s;
    if (c.iceberg)
      write_iceberg(s.table, "s3://b/wh/t", iceberg_paths("s3://b/wh/t/"));
    else
      write_delta(s.table, delta_add("part.parquet"));
    if (c.folder)
      fs::create_directories(s.table / c.name);
    else
      s.fifo(c.name);
    auto rows = rows_of(s.table.string());
    ASSERT_FALSE(rows) << rows->size() << " rows shown";
    const std::string& message = rows.error().message();
    EXPECT_NE(message.find(c.name), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("not a regular file (") + c.why + ")"), std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace platform::lake
