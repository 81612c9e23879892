// Hostile lake metadata: Delta logs and Iceberg deletes written to crash, exhaust memory or slip
// wrong data through. Each must be refused with an error that names what is wrong, or read right.
// The inputs are generated here: deep nesting, mistyped fields, versions at the edge of int64,
// deletion vectors whose few bytes claim hundreds of millions of rows.
#include <gtest/gtest.h>
#include <roaring/roaring.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/columnar/lake/delta/deletion_vector.hpp"
#include "platform/columnar/lake/delta/delta_log.hpp"
#include "platform/columnar/lake/iceberg/common/lake_plan_conversion.hpp"
#include "platform/columnar/lake/iceberg/deletion_vector.hpp"
#include "platform/columnar/lake/iceberg/table_metadata.hpp"
#include "platform/columnar/lake/lake_reader.hpp"
#include "platform/columnar/value_text.hpp"
#include "platform/json_limits.hpp"
#include "tests/temp_path.hpp"

namespace platform::lake {
namespace {

namespace fs = std::filesystem;

// Ten rows, one Int32 column "value" holding 0..9.
const std::string kDataFile = GRIDPEEK_SOURCE_DIR
    "/../shared/lake-corpus/delta/kd-table-with-dv-small/table/"
    "part-00000-fae5310a-a37d-4e51-827b-c3d5516560ca-c000.snappy.parquet";

const std::string kProtocol =
    R"({"protocol":{"minReaderVersion":3,"minWriterVersion":7,"readerFeatures":["deletionVectors"],"writerFeatures":["deletionVectors"]}})";
const std::string kMetadata =
    R"({"metaData":{"id":"t","format":{"provider":"parquet","options":{}},"schemaString":"{\"type\":\"struct\",\"fields\":[{\"name\":\"value\",\"type\":\"integer\",\"nullable\":true,\"metadata\":{}}]}","partitionColumns":[],"configuration":{}}})";

std::string nested(char open, char close, size_t depth) {
  return std::string(depth, open) + std::string(depth, close);
}

// Z85 text of `bytes`, zero-padded to a multiple of 4 (the descriptor's size cuts the padding).
std::string z85(std::string bytes) {
  static const char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(bytes[i + k]);
    char group[5];
    for (int k = 4; k >= 0; --k, v /= 85) group[k] = kDigits[v % 85];
    out.append(group, 5);
  }
  return out;
}

void append_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xff);
}

// Portable Roaring bitmaps of the 32-bit ranges [first, last), keyed by their high 32 bits,
// after the little-endian bucket count (`count_bytes` of it: 8 for both Delta and Iceberg).
std::string roaring_buckets(
    const std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>>& buckets) {
  std::string out;
  append_le(out, buckets.size(), 8);
  for (const auto& [key, range] : buckets) {
    roaring_bitmap_t* bitmap = roaring_bitmap_create();
    roaring_bitmap_add_range(bitmap, range.first, range.second);
    roaring_bitmap_run_optimize(bitmap);
    std::string bytes(roaring_bitmap_portable_size_in_bytes(bitmap), '\0');
    roaring_bitmap_portable_serialize(bitmap, bytes.data());
    roaring_bitmap_free(bitmap);
    append_le(out, key, 4);
    out += bytes;
  }
  return out;
}

// One key's bitmap as a single array container holding `values` in the order given, written by
// hand in the portable format (CRoaring would sort them): cookie, count, key and cardinality - 1,
// the container's offset, then the values.
std::string array_bitmap(const std::vector<uint16_t>& values) {
  std::string out;
  append_le(out, 1, 8);  // one bitmap
  append_le(out, 0, 4);  // its key
  append_le(out, 12346, 4);
  append_le(out, 1, 4);
  append_le(out, 0, 2);
  append_le(out, values.size() - 1, 2);
  append_le(out, 16, 4);  // the container follows the 16 bytes of the bitmap's header
  for (const uint16_t v : values) append_le(out, v, 2);
  return out;
}

// An inline Delta deletion vector of the given bitmaps (after the array's magic), as the
// "deletionVector" member of an add; `cardinality` is what the log claims.
std::string inline_dv_of(const std::string& bitmaps, uint64_t cardinality) {
  std::string bytes;
  append_le(bytes, 1681511377, 4);  // RoaringBitmapArray magic
  bytes += bitmaps;
  // The array format's count is 8 bytes, as Roaring64's is.
  return R"("deletionVector":{"storageType":"i","pathOrInlineDv":")" + z85(bytes) +
         R"(","sizeInBytes":)" + std::to_string(bytes.size()) + R"(,"cardinality":)" +
         std::to_string(cardinality) + "}";
}

// An inline vector deleting the rows [first, last).
std::string inline_dv(uint64_t first, uint64_t last, uint64_t cardinality) {
  return inline_dv_of(roaring_buckets({{0, {first, last}}}), cardinality);
}

// An add of data.parquet with `extra` members and the given partition values (JSON members).
std::string add(const std::string& extra = "", const std::string& partitions = "") {
  return R"({"add":{"path":"data.parquet","partitionValues":{)" + partitions +
         R"(},"size":500,"modificationTime":1,"dataChange":true)" +
         (extra.empty() ? "" : "," + extra) + "}}";
}
const std::string kTenRows = R"("stats":"{\"numRecords\":10}")";

// A Delta table folder with the ten-row file as data.parquet and the given log files.
class Table {
 public:
  explicit Table(const std::string& name)
      : root_(testing_files::process_temp_path("hostile_", name)) {
    fs::remove_all(root_);
    fs::create_directories(root_ + "/_delta_log");
    fs::copy_file(kDataFile, root_ + "/data.parquet");
  }
  ~Table() { fs::remove_all(root_); }
  void write(const std::string& file, const std::vector<std::string>& lines) const {
    std::ofstream out(root_ + "/_delta_log/" + file);
    for (const std::string& line : lines) out << line << "\n";
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

const char* const kCommit0 = "00000000000000000000.json";

// The table read to the end (planned, then its files opened): the error's text, or "" when read.
std::string read_error(const std::string& root) {
  auto plan = read_lake_plan(root, {});
  if (!plan) return plan.error().message();
  auto dataset = open_plan(*plan);
  if (!dataset) return dataset.error().path + ": " + dataset.error().error.message();
  return "";
}

struct LogCase {
  const char* what;
  std::vector<std::pair<std::string, std::vector<std::string>>> files;
  std::string says;
};

TEST(HostileDeltaLog, EachFaultIsAnErrorNamingIt) {
  const std::string deep_features = nested('[', ']', 100000);
  const std::vector<LogCase> cases = {
      {"reader features nested 100k deep",
       {{kCommit0,
         {R"({"protocol":{"minReaderVersion":3,"minWriterVersion":7,"readerFeatures":)" +
              deep_features + "}}",
          kMetadata}}},
       "'00000000000000000000.json' line 1: JSON nested deeper than 256 levels"},
      {"writer features nested 100k deep",
       {{kCommit0,
         {R"({"protocol":{"minReaderVersion":1,"minWriterVersion":7,"writerFeatures":)" +
              deep_features + "}}",
          kMetadata}}},
       "line 1: JSON nested deeper than 256 levels"},
      {"metaData nested 1M deep",
       {{kCommit0,
         {kProtocol, R"({"metaData":{"configuration":)" + nested('{', '}', 1) + R"(,"x":)" +
                         nested('[', ']', 1000000) + "}}"}}},
       "line 2: JSON nested deeper than 256 levels"},
      {"brackets inside strings do not count, a deep schemaString does",
       {{kCommit0,
         {kProtocol, R"({"metaData":{"schemaString":")" + nested('[', ']', 300) +
                         R"(","partitionColumns":[]}})"}}},
       "the table schema: JSON nested deeper than 256 levels"},
      {"nullable that is not a boolean",
       {{kCommit0,
         {kProtocol,
          R"({"metaData":{"schemaString":"{\"type\":\"struct\",\"fields\":[{\"name\":\"value\",\"type\":\"integer\",\"nullable\":\"yes\"}]}","partitionColumns":[]}})"}}},
       "column 'value': 'nullable' is \"yes\", not true or false"},
      {"a nested field's containsNull that is not a boolean",
       {{kCommit0,
         {kProtocol,
          R"({"metaData":{"schemaString":"{\"type\":\"struct\",\"fields\":[{\"name\":\"value\",\"type\":{\"type\":\"array\",\"elementType\":\"long\",\"containsNull\":1}}]}","partitionColumns":[]}})"}}},
       "'containsNull' is 1, not true or false"},
      {"a checkpoint at the largest int64",
       {{kCommit0, {kProtocol, kMetadata}}, {"09223372036854775807.checkpoint.parquet", {"x"}}},
       "the log file '09223372036854775807.checkpoint.parquet' names version "
       "09223372036854775807, above the largest version read (9223372036854775806)"},
      {"a commit beyond int64",
       {{kCommit0, {kProtocol, kMetadata}}, {"99999999999999999999.json", {add()}}},
       "the log file '99999999999999999999.json' names version 99999999999999999999"},
      {"a compaction ending beyond int64",
       {{kCommit0, {kProtocol, kMetadata}},
        {"00000000000000000001.99999999999999999999.compacted.json", {add()}}},
       "names version 99999999999999999999"},
      {"readerFeatures as a string",
       {{kCommit0,
         {R"({"protocol":{"minReaderVersion":3,"minWriterVersion":7,"readerFeatures":"catalogManaged"}})",
          kMetadata}}},
       "the protocol's readerFeatures is string, not a list of feature names"},
      {"readerFeatures as an object",
       {{kCommit0,
         {R"({"protocol":{"minReaderVersion":3,"minWriterVersion":7,"readerFeatures":{"catalogManaged":true}}})",
          kMetadata}}},
       "the protocol's readerFeatures is object, not a list of feature names"},
      {"a reader feature that is not a name",
       {{kCommit0,
         {R"({"protocol":{"minReaderVersion":3,"minWriterVersion":7,"readerFeatures":["deletionVectors",7]}})",
          kMetadata}}},
       "the protocol's readerFeatures holds 7, not a feature name"},
      {"minReaderVersion 2.5",
       {{kCommit0, {R"({"protocol":{"minReaderVersion":2.5,"minWriterVersion":7}})", kMetadata}}},
       "the protocol's minReaderVersion is 2.5, not an integer"},
      {"minReaderVersion as text",
       {{kCommit0, {R"({"protocol":{"minReaderVersion":"1","minWriterVersion":2}})", kMetadata}}},
       "the protocol's minReaderVersion is \"1\", not an integer"},
      {"a deletionVector that is a string",
       {{kCommit0, {kProtocol, kMetadata, add(R"("deletionVector":"rows 0 to 5")")}}},
       "a deletionVector that is not an object (\"rows 0 to 5\")"},
      {"a deletionVector that is a number",
       {{kCommit0, {kProtocol, kMetadata, add(R"("deletionVector":12)")}}},
       "a deletionVector that is not an object (12)"},
      {"a deletion vector's cardinality that is not an integer",
       {{kCommit0,
         {kProtocol, kMetadata,
          add(R"("deletionVector":{"storageType":"i","pathOrInlineDv":"","sizeInBytes":0,"cardinality":1.5})")}}},
       "the deletionVector's cardinality 1.5 is not an integer"},
      {"an inline vector of 2^28 rows for a file the log says has 10",
       {{kCommit0, {kProtocol, kMetadata, add(inline_dv(0, 1 << 28, 1 << 28) + "," + kTenRows)}}},
       "deletes 268435456 rows of a file of 10 rows"},
      {"an inline vector of 2^28 rows, the file's row count not logged",
       {{kCommit0, {kProtocol, kMetadata, add(inline_dv(0, 1 << 28, 1 << 28))}}},
       "hold more than the 134217728 deleted rows read for one table (this one 268435456)"},
      {"an inline vector of 2^32 rows",
       {{kCommit0,
         {kProtocol, kMetadata, add(inline_dv(0, uint64_t{1} << 32, uint64_t{1} << 32))}}},
       "(this one 4294967296)"},
      {"a vector of 2^28 rows whose log claims 3",
       {{kCommit0, {kProtocol, kMetadata, add(inline_dv(0, 1 << 28, 3))}}},
       "a deletion vector of more than the 3 rows it may hold"},
      {"a vector naming row 20 of the 10 the log counts",
       {{kCommit0, {kProtocol, kMetadata, add(inline_dv(18, 21, 3) + "," + kTenRows)}}},
       "a deletion vector names row 20 of a file of 10 rows"},
      {"a vector whose rows are out of order",
       {{kCommit0, {kProtocol, kMetadata, add(inline_dv_of(array_bitmap({5, 3}), 2))}}},
       "has an array container out of order"},
      {"a vector naming row 20, the row count from the footer",
       {{kCommit0, {kProtocol, kMetadata, add(inline_dv(18, 21, 3))}}},
       "its deletes name row 20 of 10 rows"},
      {"a logged row count the footer does not have",
       {{kCommit0,
         {kProtocol, kMetadata, add(inline_dv(0, 2, 2) + R"(,"stats":"{\"numRecords\":12}")")}}},
       "data.parquet: the table's metadata says it holds 12 rows, its footer 10"},
      {"a timestamp partition in year 2147483647",
       {{kCommit0,
         {kProtocol,
          R"({"metaData":{"schemaString":"{\"type\":\"struct\",\"fields\":[{\"name\":\"value\",\"type\":\"integer\"},{\"name\":\"t\",\"type\":\"timestamp\"}]}","partitionColumns":["t"]}})",
          add("", R"("t":"2147483647-01-01 00:00:00")")}}},
       "the partition value '2147483647-01-01 00:00:00' for"},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.what);
    Table table("case");
    for (const auto& [name, lines] : c.files) table.write(name, lines);
    const std::string error = read_error(table.root());
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// Years beyond 9999 that an int64 of microseconds holds are read and shown as they are; the
// year that overflowed before is refused with its value.
TEST(HostileDeltaLog, PartitionYearsAreReadInFullOrRefused) {
  const std::string schema =
      R"({"metaData":{"schemaString":"{\"type\":\"struct\",\"fields\":[{\"name\":\"value\",\"type\":\"integer\"},{\"name\":\"d\",\"type\":\"date\"},{\"name\":\"t\",\"type\":\"timestamp\"}]}","partitionColumns":["d","t"]}})";
  const auto partitioned = [&](const std::string& d, const std::string& t) {
    return add("", R"("d":")" + d + R"(","t":")" + t + R"(")");
  };
  Table table("years");
  struct Good {
    const char *d, *t, *date_text;
    std::optional<int64_t> micros;  // nullopt: only read
  };
  for (const Good& good :
       {Good{"12000-03-01", "9999-12-31 23:59:59", "+12000-03-01", int64_t{253402300799000000}},
        Good{"-0001-12-31", "262142-12-31 23:59:59", "-0001-12-31", {}}}) {
    table.write(kCommit0, {kProtocol, schema, partitioned(good.d, good.t)});
    auto plan = read_lake_plan(table.root(), {});
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->files.size(), 1u);
    EXPECT_EQ(columnar::value_text(*plan->files[0].partition_cells[0], 0), good.date_text);
    if (good.micros) {
      EXPECT_EQ(plan->files[0].partition_cells[1]->value<int64_t>(0), *good.micros);
    }
  }

  struct Bad {
    const char *d, *t, *says;
  };
  for (const Bad& bad :
       {Bad{"2147483647-01-01", "2000-01-01 00:00:00", "'2147483647-01-01'"},
        Bad{"2000-01-01", "2147483647-12-31 00:00:00", "'2147483647-12-31 00:00:00'"},
        Bad{"2000-01-01", "-2147483647-01-01 00:00:00", "'-2147483647-01-01"}}) {
    table.write(kCommit0, {kProtocol, schema, partitioned(bad.d, bad.t)});
    const std::string error = read_error(table.root());
    EXPECT_NE(error.find(std::string("the partition value ") + bad.says), std::string::npos)
        << error;
  }
}

// An Iceberg deletion vector blob (length, magic, Roaring64 map, CRC) deleting [first, last).
std::vector<uint8_t> iceberg_blob(uint64_t first, uint64_t last) {
  std::string body = "\xD1\xD3\x39\x64" + roaring_buckets({{0, {first, last}}});
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(body.size() >> shift);
  out += body;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(crc >> shift);
  return {out.begin(), out.end()};
}

TEST(HostileIceberg, DeletionVectorsAreBoundedBeforeTheyAreExpanded) {
  struct Case {
    uint64_t first, last;
    int64_t file_rows;
    const char* says;  // nullptr: read
  };
  for (const Case& c :
       {Case{0, 1 << 28, 10, "deletes 268435456 positions of a file of 10 rows"},
        Case{0, 1 << 28, int64_t{1} << 40, "more than the 134217728 positions"},
        Case{5, 10, 10, nullptr}, Case{5, 11, 10, "names row 10 of a file of 10"}}) {
    SCOPED_TRACE(c.last);
    auto positions =
        iceberg::decode_deletion_vector_blob(iceberg_blob(c.first, c.last), c.file_rows);
    if (c.says == nullptr) {
      ASSERT_TRUE(positions) << positions.error().message();
      EXPECT_EQ(*positions, (std::vector<int64_t>{5, 6, 7, 8, 9}));
      continue;
    }
    ASSERT_FALSE(positions);
    EXPECT_NE(positions.error().message().find(c.says), std::string::npos)
        << positions.error().message();
  }
}

// Iceberg's metadata file and the name mapping in it go through the same limits before parsing.
TEST(HostileIceberg, MetadataNestedTooDeepIsRefusedBeforeItIsParsed) {
  const std::string deep = nested('[', ']', 100000);
  struct Case {
    std::string text, says;
  };
  for (const Case& c :
       {Case{R"({"format-version":2,"properties":{"x":)" + deep + "}}",
             "Iceberg metadata: JSON nested deeper than 256 levels"},
        Case{
            R"({"format-version":2,"table-uuid":"u","location":"/t","last-updated-ms":1,)"
            R"("last-column-id":1,"current-schema-id":0,"schemas":[{"type":"struct","schema-id":0,)"
            R"("fields":[]}],"properties":{"schema.name-mapping.default":")" +
                deep + R"("}})",
            "name mapping: JSON nested deeper than 256 levels"}}) {
    auto metadata = iceberg::parse_table_metadata(c.text);
    ASSERT_FALSE(metadata);
    EXPECT_NE(metadata.error().message().find(c.says), std::string::npos)
        << metadata.error().message();
  }
}

// A manifest's record count that the data file's footer does not have is an error naming the
// file and both counts; the right count reads.
TEST(HostileIceberg, RecordCountIsCheckedAgainstTheFooter) {
  for (const int64_t count : {12, 10}) {
    iceberg::IcebergPlan plan;
    plan.root = fs::path(kDataFile).parent_path().string();
    plan.format_version = 2;
    plan.schema.fields = {iceberg::IcebergField{
        .id = 1, .name = "value", .type = columnar::make_type(columnar::TypeId::Int32)}};
    plan.files = {iceberg::PlanFile{.path = kDataFile,
                                    .file_size = static_cast<int64_t>(fs::file_size(kDataFile)),
                                    .record_count = count}};
    auto lake_plan = iceberg::to_lake_plan(plan);
    ASSERT_TRUE(lake_plan) << lake_plan.error().message();
    auto dataset = open_plan(*lake_plan);
    if (count == 10) {
      ASSERT_TRUE(dataset) << dataset.error().error.message();
      EXPECT_EQ((*dataset)->total_rows(), 10u);
      continue;
    }
    ASSERT_FALSE(dataset);
    EXPECT_EQ(dataset.error().path, kDataFile);
    EXPECT_EQ(dataset.error().error.message(),
              "the table's metadata says it holds 12 rows, its footer 10");
  }
}

// Runs the built program on `args` and returns its exit status, its standard error and its peak
// resident memory in MiB.
struct Outcome {
  int status = -1;
  std::string err;
  long peak_mib = 0;
};
Outcome run_gridpeek(const std::vector<std::string>& args) {
  const std::string err_path = testing_files::process_temp_path("hostile_", "stderr");
  const std::string program = std::string(GRIDPEEK_BINARY_DIR) + "/gridpeek";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen(err_path.c_str(), "w", stderr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Outcome run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.peak_mib = usage.ru_maxrss / 1024;
  std::ifstream in(err_path);
  run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

// Memory is bounded by the limits, not by the table: each of these took gigabytes (a 2^28-row
// vector 3 GB, a line of 65 MiB of empty arrays 26 times its size in parsed values).
TEST(HostileDeltaLog, TheProgramRefusesWithoutEatingMemory) {
  std::string arrays = "[";
  arrays.reserve(kJsonParseBudgetBytes + 64);
  while (arrays.size() < kJsonParseBudgetBytes) arrays += "[],";
  arrays += "[]]";
  struct Case {
    const char* what;
    std::string line;
    std::string says;
    long bound_mib;  // under the sanitizers, which about double the program's own
  };
  const Case cases[] = {
      {"an inline vector of 2^28 rows", add(inline_dv(0, 1 << 28, 1 << 28) + "," + kTenRows),
       "deletes 268435456 rows of a file of 10 rows", 400},
      {"a line of 64 MiB of empty arrays", R"({"commitInfo":{"x":)" + arrays + "}}",
       "bytes is larger than the 64 MiB that may be parsed at once", 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table table("rss");
    table.write(kCommit0, {kProtocol, kMetadata, c.line});
    const Outcome run = run_gridpeek({"--export", "-", table.root()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Error: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_LT(run.peak_mib, c.bound_mib);
  }
}

}  // namespace
}  // namespace platform::lake
