// Iceberg planning over the lake corpus: every `rows` case plans to live files whose rows left
// after deletes are as many as the expected rows; every snapshot of every table plans to the
// files and records its summary states (time travel); metadata parsing and path relocation;
// large manifests that outgrow the decoders' shared budget when decoded together.
#include "platform/columnar/lake/iceberg/table_plan.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace platform::iceberg {
namespace {

namespace fs = std::filesystem;
// The corpus lies beside the source tree, not in it, so these tests need that sibling folder to be
// present.
const fs::path kCorpus = fs::path(GRIDPEEK_SOURCE_DIR) / "../shared/lake-corpus";

// A file that can't be opened gives an empty string, not an error. Callers notice later, when the
// JSON parser rejects the text or a count comes out wrong.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row of cases.tsv. Each path in `entries` is planned separately, so one case can cover
// several metadata files that should give the same rows.
struct CorpusCase {
  std::string name;
  std::string kind;
  std::vector<std::string> entries;  // metadata files named in the expected column
  fs::path dir;
};

// The iceberg cases of cases.tsv with their entry metadata files.
std::vector<CorpusCase> iceberg_cases() {
  std::vector<CorpusCase> out;
  std::istringstream tsv(read_text(kCorpus / "cases.tsv"));
  std::string line;
  while (std::getline(tsv, line)) {
    std::vector<std::string> cols;
    std::string col;
    std::istringstream row(line);
    while (std::getline(row, col, '\t')) cols.push_back(col);
    // Columns are name, format, kind and expected text, in that order. Rows that are too short or
    // belong to another format are passed over, so a missing cases.tsv gives an empty list; the
    // tests guard against that with their minimum counts.
    if (cols.size() < 4 || cols[1] != "iceberg") continue;
    CorpusCase c{cols[0], cols[2], {}, kCorpus / cols[0]};
    // "...; entry: metadata/a.metadata.json (v1) and 00004-b.metadata.json (v3 upgrade); ..."
    size_t at = cols[3].find("entry: ");
    // The marker "entry: " is 7 characters long. A row without it leaves `rest` empty and the case
    // without entries, which the row count test reports as a failure for `rows` cases.
    std::string rest = at == std::string::npos ? "" : cols[3].substr(at + 7);
    for (size_t p = rest.find(".metadata.json"); p != std::string::npos;
         p = rest.find(".metadata.json", p + 1)) {
      // The name runs from after the last space or slash up to the end of the 14-character suffix.
      // In "metadata/a.metadata.json" the slash is at 8 and the suffix at 10, so 15 characters are
      // taken from 9: "a.metadata.json". With no separator `start` is npos, and npos + 1 wraps to
      // 0, the beginning of the text.
      size_t start = rest.find_last_of(" /", p);
      std::string name = rest.substr(start + 1, p + 14 - start - 1);
      // The folder was cut off above because the text gives it for some names and omits it for
      // others; both kinds are placed under table/metadata.
      c.entries.push_back((c.dir / "table/metadata" / name).string());
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Rows the case expects: expected.csv (minus its header), count.csv, or the DuckDB rendering.
int64_t expected_rows(const fs::path& dir) {
  // Empty lines are dropped, so a trailing newline doesn't add a row. Only the DuckDB rendering
  // has comment lines, hence the switch.
  auto lines = [](const fs::path& p, bool skip_comments) {
    std::istringstream in(read_text(p));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
      if (!l.empty() && !(skip_comments && l[0] == '#')) out.push_back(l);
    return out;
  };
  // count.csv takes precedence over the other forms. Its number is on the second non-empty line,
  // after the header; `at` throws if that line is absent.
  if (fs::exists(dir / "expected/count.csv"))
    return std::stoll(lines(dir / "expected/count.csv", false).at(1));
  // One line is the header, so a file of 4 non-empty lines expects 3 rows.
  if (fs::exists(dir / "expected/expected.csv"))
    return static_cast<int64_t>(lines(dir / "expected/expected.csv", false).size()) - 1;
  return static_cast<int64_t>(lines(dir / "expected/expected.duckdb.txt", true).size());
}

// Checks the plan against three independent sources: the snapshot's own summary, the files on
// disk, and the expected rows once deletes are applied.
TEST(IcebergPlan, EveryRowsCaseGivesItsExpectedRowCount) {
  auto cases = iceberg_cases();
  int planned = 0;
  for (const CorpusCase& c : cases) {
    if (c.kind != "rows") continue;
    ASSERT_FALSE(c.entries.empty()) << c.name;
    for (const std::string& entry : c.entries) {
      SCOPED_TRACE(entry);
      auto plan = plan_iceberg_table(entry);
      ASSERT_TRUE(plan) << plan.error().message();
      // The snapshot id is dereferenced in the loop below, so a plan without one has to end the
      // test here.
      ASSERT_TRUE(plan->snapshot_id);
      // The live set is the snapshot's: as many files as its summary counts, each on disk once.
      auto metadata = nlohmann::json::parse(read_text(entry));
      for (const auto& s : metadata["snapshots"])
        if (s["snapshot-id"] == *plan->snapshot_id && s["summary"].contains("total-data-files")) {
          // Summary values are stored as JSON strings, so the file count is turned into text for
          // the comparison. Snapshots whose summary lacks the count are not checked this way.
          EXPECT_EQ(std::to_string(plan->files.size()),
                    s["summary"]["total-data-files"].get<std::string>());
        }
      std::set<std::string> paths;
      int64_t live = 0;
      for (const PlanFile& f : plan->files) {
        EXPECT_TRUE(fs::is_regular_file(f.path)) << f.path;
        // `insert` reports false for a path already in the set, which would mean that its rows are
        // counted twice in `live`.
        EXPECT_TRUE(paths.insert(f.path).second) << "listed twice: " << f.path;
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(f.path)), f.file_size) << f.path;
        // The plan is passed along with the file because the live count depends on the deletes
        // that apply to it, not just on the file's own record count.
        auto rows = count_live_rows(*plan, f);
        ASSERT_TRUE(rows) << rows.error().message();
        live += *rows;
      }
      EXPECT_EQ(live, expected_rows(c.dir));
      ++planned;
    }
  }
  // Counts planned entries, not cases. Without this floor the test would pass with an empty or
  // missing corpus, as the loop would have nothing to check.
  EXPECT_GE(planned, 9);
}

TEST(IcebergPlan, DeleteKindsLandOnTheirDataFiles) {
  struct Case {
    const char* dir;
    const char* entry;
    // -1 means that some must exist but the exact number is not pinned. Only
    // `equality_delete_files` and `deleted_positions` are tested for it; a -1 in the other two
    // would be compared literally and fail.
    int64_t position_delete_files, equality_delete_files, deletion_vectors, deleted_positions;
    int format_version;
  };
  // The tables separate the delete kinds: position delete files only, deletion vectors only,
  // equality deletes only, and a version 1 table with none. A delete counted under the wrong kind
  // therefore shows up as a wrong zero.
  for (const Case& c : {
           Case{"duckdb-generated_spec2_0_001", "v9.metadata.json", 3, 0, 0, -1, 2},
           Case{"duckdb-multi_blob_deletion_vectors", "00003-multi-blob.metadata.json", 0, 0, 2, 3,
                3},
           Case{"duckdb-equality_deletes-partitioned", "v6.metadata.json", 0, -1, 0, 0, 2},
           Case{"duckdb-generated_spec1_0_001", "v9.metadata.json", 0, 0, 0, 0, 1},
       }) {
    SCOPED_TRACE(c.dir);
    auto plan =
        plan_iceberg_table((kCorpus / "iceberg" / c.dir / "table/metadata" / c.entry).string());
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->format_version, c.format_version);
    EXPECT_EQ(plan->position_delete_files, c.position_delete_files);
    EXPECT_EQ(plan->deletion_vectors, c.deletion_vectors);
    if (c.equality_delete_files >= 0) {
      EXPECT_EQ(plan->equality_delete_files, c.equality_delete_files);
    } else {
      EXPECT_GT(plan->equality_delete_files, 0);
      // Files alone would not show that their content was read; the row count does.
      EXPECT_GT(plan->equality_delete_rows, 0);
    }
    if (c.deleted_positions >= 0) {
      EXPECT_EQ(plan->deleted_positions, c.deleted_positions);
    } else {
      EXPECT_GT(plan->deleted_positions, 0);
    }
  }
}

TEST(IcebergPlan, EverySnapshotPlansToTheRecordsItsSummaryStates) {
  // Time travel by id and by time: the files of each snapshot hold its total-records (before
  // deletes) in its total-data-files files.
  int checked = 0;
  for (const CorpusCase& c : iceberg_cases()) {
    for (const std::string& entry : c.entries) {
      auto metadata = nlohmann::json::parse(read_text(entry));
      for (const auto& s : metadata["snapshots"]) {
        // Without a stated record count there is nothing to compare with, so such snapshots don't
        // add to `checked`.
        if (!s.contains("summary") || !s["summary"].contains("total-records")) continue;
        int64_t id = s["snapshot-id"].get<int64_t>();
        SCOPED_TRACE(entry + " @ " + std::to_string(id));
        // The plan is made before the checks below decide what is expected of it: ignored for
        // other kinds, a NotFound error if the manifest list is absent, and success otherwise.
        auto plan = plan_iceberg_table(entry, {.snapshot_id = id});
        if (c.kind != "rows") {
          continue;  // the bare deletion vector case is refused at its last snapshot
        }
        // The corpus copied only some tables' older manifest lists.
        auto list =
            resolve_table_path(s["manifest-list"].get<std::string>(),
                               metadata["location"].get<std::string>(), (c.dir / "table").string());
        // The list's recorded path refers to the place the table was written, so it must be mapped
        // into the corpus folder before its existence can be tested.
        ASSERT_TRUE(list);
        if (!fs::exists(*list)) {
          ASSERT_FALSE(plan);
          // The error kind matters as well as the failure: an absent list must not look like a
          // damaged or unsupported table.
          EXPECT_EQ(plan.error().kind(), Error::Kind::NotFound);
          continue;
        }
        ASSERT_TRUE(plan) << plan.error().message();
        int64_t records = 0;
        // Sums the counts recorded for the data files. Deletes are left out on purpose, since
        // total-records counts rows before them; `count_live_rows` would give a smaller number on
        // tables with deletes.
        for (const PlanFile& f : plan->files) records += f.record_count;
        EXPECT_EQ(std::to_string(records), s["summary"]["total-records"].get<std::string>());
        EXPECT_EQ(std::to_string(plan->files.size()),
                  s["summary"]["total-data-files"].get<std::string>());
        // The snapshot's own timestamp is used, so the time bound must include a snapshot made at
        // exactly that moment. Only the number of files is compared with the plan made by id.
        auto by_time =
            plan_iceberg_table(entry, {.timestamp_ms = s["timestamp-ms"].get<int64_t>()});
        ASSERT_TRUE(by_time) << by_time.error().message();
        EXPECT_EQ(by_time->files.size(), plan->files.size());
        ++checked;
      }
    }
  }
  // Skipped snapshots are not counted, so this fails if the conditions above start to pass over
  // nearly everything.
  EXPECT_GT(checked, 20);
  auto none = plan_iceberg_table(
      (kCorpus / "iceberg/duckdb-generated_spec1_0_001/table/metadata/v9.metadata.json").string(),
      {.snapshot_id = 42});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("no snapshot 42"), std::string::npos);
  // A time before the table began: the refusal names its first snapshot and when that was.
  const fs::path v9 =
      kCorpus / "iceberg/duckdb-generated_spec1_0_001/table/metadata/v9.metadata.json";
  const auto snapshots = nlohmann::json::parse(read_text(v9.string()))["snapshots"];
  ASSERT_FALSE(snapshots.empty());
  // The earliest snapshot is found by timestamp instead of taking the front of the array, so the
  // test doesn't depend on the order in which the metadata lists them.
  const auto first = std::min_element(snapshots.begin(), snapshots.end(), [](auto& a, auto& b) {
    return a["timestamp-ms"].template get<int64_t>() < b["timestamp-ms"].template get<int64_t>();
  });
  auto early = plan_iceberg_table(v9.string(), {.timestamp_ms = 0});
  ASSERT_FALSE(early);
  // The text ends at "was at 20", the first two digits of the year. That proves a date is printed
  // without tying the test to the full timestamp.
  EXPECT_NE(early.error().message().find(
                "no snapshot at or before 1970-01-01T00:00:00Z (the first, snapshot " +
                std::to_string((*first)["snapshot-id"].get<int64_t>()) + ", was at 20"),
            std::string::npos)
      << early.error().message();
}

// Opens the table by its folder, so locating the metadata comes first and the refusal arises from
// the deletion vector. The message must give both the reason and the file's name, or a user
// couldn't tell which file is at fault.
TEST(IcebergPlan, BareDeletionVectorIsRefusedByName) {
  auto plan =
      plan_iceberg_table((kCorpus / "iceberg/duckdb-legacy_bare_deletion_vector/table").string());
  ASSERT_FALSE(plan);
  EXPECT_NE(plan.error().message().find("not a Puffin file"), std::string::npos)
      << plan.error().message();
  EXPECT_NE(plan.error().message().find("legacy-bare-deletion-vector.puffin"), std::string::npos);
}

TEST(IcebergPlan, InitialDefaultsAndSchemaEvolution) {
  auto plan =
      plan_iceberg_table((kCorpus / "iceberg/duckdb-add_columns_with_defaults/table").string());
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->schema.fields.size(), 15u);
  // Fields are looked up by Iceberg field id, not by position, because ids stay with a column when
  // the schema changes.
  const IcebergField* integer = plan->schema.find(3);
  ASSERT_NE(integer, nullptr);
  EXPECT_EQ(integer->name, "col_integer");
  // A default is kept as JSON text: the number is 342342 without quotes, while the string default
  // below keeps its quotes as part of the value.
  EXPECT_EQ(integer->initial_default, "342342");
  EXPECT_EQ(integer->type->to_string(), "Int32");
  EXPECT_EQ(plan->schema.find(7)->type->to_string(), columnar::make_decimal(16, 2)->to_string());
  EXPECT_EQ(plan->schema.find(12)->initial_default, "\"HELLO\"");
  // A field without a default has an empty optional, which differs from a default that is an empty
  // string or null.
  EXPECT_FALSE(plan->schema.find(1)->initial_default);
}

TEST(IcebergMetadata, NewestMetadataFileOfAFolder) {
  struct Case {
    const char* dir;
    const char* file;
  };
  // The tables cover two ways to choose: a version hint that names 7, and, without a hint, the
  // highest version number in the folder.
  for (const Case& c :
       {Case{"duckdb-equality_deletes-unpartitioned", "v7.metadata.json"},  // hint 7
        Case{"duckdb-multi_blob_deletion_vectors", "00003-multi-blob.metadata.json"},
        Case{"duckdb-add_columns_with_defaults",  // no hint: highest version
             "00003-3f1801a5-7dfb-4072-b14a-39cd12f9279b.metadata.json"}}) {
    auto where = locate_metadata((kCorpus / "iceberg" / c.dir / "table").string());
    ASSERT_TRUE(where) << where.error().message();
    // Only the file name is compared, as the folder in front of it depends on where the corpus
    // lies.
    EXPECT_EQ(fs::path(where->metadata_file).filename(), c.file);
  }
  auto missing = locate_metadata((kCorpus / "iceberg/go-dv-fixtures").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("not an Iceberg table"), std::string::npos);
}

TEST(IcebergMetadata, RecordedPathsResolveUnderTheFolderOpened) {
  struct Case {
    const char* recorded;
    const char* location;
    const char* want;  // nullptr: an error
  };
  // The table's location is cut from the front of the recorded path and the opened folder put in
  // its place, whatever trailing slash or file scheme either has. The match must end at a path
  // separator: "data/x/tt" is not under "data/x/t", so that relative path is appended whole. An
  // absolute path or URI outside the location is an error instead of a guess.
  for (const Case& c : {
           Case{"s3://b/wh/t/data/a.parquet", "s3://b/wh/t", "/copy/t/data/a.parquet"},
           Case{"s3://b/wh/t/data/a.parquet", "s3://b/wh/t/", "/copy/t/data/a.parquet"},
           Case{"file:/w/t/metadata/m.avro", "/w/t", "/copy/t/metadata/m.avro"},
           Case{"/w/t/metadata/m.avro", "file:///w/t", "/copy/t/metadata/m.avro"},
           Case{"data/x/t/data/a.parquet", "data/x/t", "/copy/t/data/a.parquet"},
           Case{"data/x/tt/a.parquet", "data/x/t",
                "/copy/t/data/x/tt/a.parquet"},  // not a prefix match
           Case{"/elsewhere/a.parquet", "/w/t", nullptr},
           Case{"s3://other/a.parquet", "s3://b/wh/t", nullptr},
       }) {
    SCOPED_TRACE(c.recorded);
    auto r = resolve_table_path(c.recorded, c.location, "/copy/t");
    if (c.want == nullptr) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(IcebergMetadata, TypesFormatVersionsAndNameMapping) {
  EXPECT_EQ((*iceberg_primitive_type("timestamptz"))->to_string(),
            columnar::make_timestamp(columnar::TimeUnit::Micro, "UTC")->to_string());
  // Parameters in the type's name must reach the result: the 5 in brackets becomes the byte width.
  EXPECT_EQ((*iceberg_primitive_type("fixed[5]"))->byte_width, 5);
  EXPECT_TRUE((*iceberg_primitive_type("uuid"))->uuid);
  // Decimal precision ends at 38 in Iceberg, so 40 is refused; a fixed type needs a positive whole
  // length. The last two names show that an unsupported or unknown type gives an error and no
  // fallback type.
  for (const char* bad : {"decimal(40, 2)", "fixed[0]", "fixed[x]", "variant", "int128"})
    EXPECT_FALSE(iceberg_primitive_type(bad)) << bad;

  auto v4 = parse_table_metadata(R"({"format-version": 4, "location": "x"})");
  ASSERT_FALSE(v4);
  // A version that is too new has its own error kind, so that it can be told apart from malformed
  // metadata such as the two cases that follow.
  EXPECT_EQ(v4.error().kind(), Error::Kind::NotSupported);
  auto no_location = parse_table_metadata(R"({"format-version": 2})");
  ASSERT_FALSE(no_location);
  EXPECT_NE(no_location.error().message().find("no location"), std::string::npos);
  // The JSON is cut short. The parser's failure has to come back as an error value, not as an
  // exception.
  EXPECT_FALSE(parse_table_metadata("[1, 2"));

  auto m = parse_table_metadata(R"({
    "format-version": 2, "location": "s3://b/t", "current-schema-id": 0, "current-snapshot-id": -1,
    "schemas": [{"schema-id": 0, "fields": [
      {"id": 1, "name": "id", "type": "long", "required": true},
      {"id": 2, "name": "tags", "type": {"type": "list", "element-id": 3, "element": "string",
                                         "element-required": false}, "required": false}]}],
    "partition-specs": [{"spec-id": 0, "fields": []}], "default-spec-id": 0,
    "properties": {"schema.name-mapping.default":
      "[{\"field-id\": 1, \"names\": [\"id\", \"ident\"]}, {\"field-id\": 2, \"names\": [\"tags\"]}]"}})");
  ASSERT_TRUE(m) << m.error().message();
  // A current snapshot id of -1 means that the table has no snapshot, so it must become an empty
  // optional and not an id to look up.
  EXPECT_FALSE(m->current_snapshot_id);
  ASSERT_EQ(m->name_mapping.size(), 2u);
  // The mapping is itself JSON stored inside a string property, so it is parsed a second time.
  // Names keep their order, with the alias second.
  EXPECT_EQ(m->name_mapping[0].names[1], "ident");
  // Id 3 belongs to the list's element, not to a top-level column: the lookup has to descend into
  // nested types.
  ASSERT_NE(m->schema(0)->find(3), nullptr);
  EXPECT_EQ(m->schema(0)->fields[1].type->to_string(), "List(Utf8)");
}

// Equality delete columns are found by field id: a file's own ids when it stores any (a column
// without one then has none), the name mapping's only in a file that stores none.
TEST(IcebergPlan, TopLevelFieldIdsComeFromTheFileOrElseTheMapping) {
  // The second column is called "bee" in the file below, the second name listed for id 2, so the
  // lookup must try each name of a mapping and not just the first.
  const std::vector<NameMapping> mapping = {{.field_id = 1, .names = {"a"}},
                                            {.field_id = 2, .names = {"b", "bee"}}};
  const auto file = [](std::optional<int32_t> a, std::optional<int32_t> b) {
    parquet::FileMetaData md;
    // A Parquet schema is a flat list in which the root comes first and states its number of
    // children. The count of 2 must agree with the elements appended below.
    md.schema.push_back(parquet::SchemaElement{.name = "schema", .num_children = 2});
    for (const auto& [name, id] : {std::pair{"a", a}, std::pair{"bee", b}}) {
      parquet::SchemaElement e{.type = parquet::PhysicalType::Int32,
                               .repetition = parquet::Repetition::Optional,
                               .name = name};
      e.field_id = id;
      md.schema.push_back(e);
    }
    return md;
  };
  using Ids = std::vector<std::optional<int32_t>>;
  EXPECT_EQ(top_level_field_ids(file(std::nullopt, std::nullopt), mapping), (Ids{1, 2}));
  EXPECT_EQ(top_level_field_ids(file(7, 8), mapping), (Ids{7, 8}));
  // One stored id is enough to turn the mapping off for the whole file: "bee" stays without an id
  // although the mapping would give it 2.
  EXPECT_EQ(top_level_field_ids(file(7, std::nullopt), mapping), (Ids{7, std::nullopt}));
  EXPECT_EQ(top_level_field_ids(file(std::nullopt, std::nullopt), {}),
            (Ids{std::nullopt, std::nullopt}));
}

// Avro's binary encoding and a container file of one block, enough to write manifests.
struct AvroWriter {
  std::vector<uint8_t> out;
  // Zigzag puts the sign in the lowest bit so that small negative numbers stay short: -4 becomes
  // 7, a single byte. The result is written 7 bits at a time, lowest first, with the top bit set
  // on each byte but the last: 100 becomes 200 and is written as C8 01.
  AvroWriter& zigzag(int64_t v) {
    uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    for (; u >= 0x80; u >>= 7) out.push_back(static_cast<uint8_t>(u | 0x80));
    out.push_back(static_cast<uint8_t>(u));
    return *this;
  }
  // Avro writes strings and bytes alike, as a length followed by the raw content, so this serves
  // for both. Embedded zero bytes are kept because the view carries its length.
  AvroWriter& str(std::string_view s) {
    zigzag(static_cast<int64_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return *this;
  }
};

// The block is written as given and not checked against the schema. Callers must encode the fields
// in schema order, and `records` must equal the number of records encoded.
void write_container(const fs::path& path, std::string_view schema, int64_t records,
                     const std::vector<uint8_t>& block) {
  // Avro's sync marker is exactly 16 bytes, and the one after each block must equal the one in the
  // header, so the same string is written in both places.
  const std::string sync(16, 'S');
  AvroWriter w;
  w.out = {'O', 'b', 'j', 1};
  // The file metadata is a map: a block count of 1, one key and value, then a count of 0 to end
  // it. No codec is named, which in Avro means that blocks are uncompressed.
  w.zigzag(1).str("avro.schema").str(schema).zigzag(0);
  w.out.insert(w.out.end(), sync.begin(), sync.end());
  w.zigzag(records).zigzag(static_cast<int64_t>(block.size()));
  w.out.insert(w.out.end(), block.begin(), block.end());
  w.out.insert(w.out.end(), sync.begin(), sync.end());
  // The stream is a temporary that closes at the end of the statement, so the file is flushed
  // before a caller reads it back.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(w.out.data()),
             static_cast<std::streamsize>(w.out.size()));
}

TEST(IcebergPlan, ManifestsTooLargeToDecodeTogetherAreDecodedInTurn) {
  // A copy of a corpus table whose snapshot lists one manifest sixteen times. Its one entry
  // carries 1.25 MiB of bytes and 2.6 Mi nulls (278 MiB decoded, within one file's budget):
  // four decoded at once pass the budget all decoders share.
  const fs::path dir =
      fs::path(GRIDPEEK_BINARY_DIR) / ("iceberg_budget_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left; the copy that follows needs
  // a free destination.
  fs::remove_all(dir);
  fs::copy(kCorpus / "iceberg/duckdb-iceberg_v1_repro/table", dir, fs::copy_options::recursive);
  const fs::path entry = dir / "metadata/00004-v3-upgraded-v1-null-counts.metadata.json";
  // Recorded paths must begin with the location in the metadata, not with the temporary folder,
  // because planning maps that prefix to the folder opened.
  const std::string location =
      nlohmann::json::parse(read_text(entry))["location"].get<std::string>();
  constexpr int kManifests = 16;
  AvroWriter manifest;
  // The second value is the branch index of the ["null","long"] union: 1 selects the long, and the
  // 7 after it is the id.
  manifest.zigzag(1).zigzag(1).zigzag(7);  // status ADDED, snapshot_id 7
  manifest.zigzag(0).str(location + "/data/heavy.parquet").str("PARQUET").zigzag(3).zigzag(100);
  // Shifting 5 by 18 gives 1,310,720 bytes. The array's 2,662,400 nulls occupy no bytes in Avro,
  // so the file stays little over 1.25 MiB while its decoded form is far larger. The final 0 ends
  // the array.
  manifest.str(std::string(size_t{5} << 18, 'p')).zigzag(2600 << 10).zigzag(0);
  write_container(dir / "metadata/heavy.avro", R"({"type":"record","name":"manifest_entry",
    "fields":[{"name":"status","type":"int"},{"name":"snapshot_id","type":["null","long"]},
    {"name":"data_file","type":{"type":"record","name":"r2","fields":[
      {"name":"content","type":"int"},{"name":"file_path","type":"string"},
      {"name":"file_format","type":"string"},{"name":"record_count","type":"long"},
      {"name":"file_size_in_bytes","type":"long"},{"name":"pad","type":"bytes"},
      {"name":"nulls","type":{"type":"array","items":"null"}}]}}]})",
                  1, manifest.out);
  AvroWriter list;
  for (int i = 0; i < kManifests; ++i)
    list.str(location + "/metadata/heavy.avro").zigzag(1000).zigzag(0).zigzag(0);
  write_container(dir / "metadata/snap-v1-null-counts.avro", R"({"type":"record",
    "name":"manifest_file","fields":[{"name":"manifest_path","type":"string"},
    {"name":"manifest_length","type":"long"},{"name":"partition_spec_id","type":"int"},
    {"name":"content","type":"int"}]})",
                  kManifests, list.out);
  // As many workers as manifests, whatever the machine's core count.
  tbb::global_control workers(tbb::global_control::max_allowed_parallelism, kManifests);
  // Planning runs inside this arena so that its parallel work may use up to 16 threads. On a
  // machine with few cores the default arena might not decode enough manifests at once to pass the
  // shared budget, and the test would prove nothing.
  tbb::task_arena arena(kManifests);
  auto plan = arena.execute([&] { return plan_iceberg_table(entry.string()); });
  // Removed before the assertions, since a failed ASSERT returns at once and would leave the copy
  // behind. The plan is already complete in memory.
  fs::remove_all(dir);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->manifests, kManifests);
  // Sixteen listings of one manifest give sixteen files: repeated paths are not merged, so each
  // manifest's entry must have survived being decoded in turn.
  ASSERT_EQ(plan->files.size(), size_t{kManifests});
  EXPECT_EQ(plan->files.back().record_count, 3);
}

// A data file's metrics: maps from field id to bounds and counts (Avro arrays of key-value
// records), a bound too long to be kept dropped, entries of another shape ignored.
TEST(IcebergPlan, ManifestMetricsAreReadByFieldId) {
  const fs::path dir =
      fs::path(GRIDPEEK_BINARY_DIR) / ("iceberg_metrics_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  AvroWriter entry;
  entry.zigzag(1).zigzag(1).zigzag(7);  // status ADDED, snapshot_id 7
  entry.zigzag(0).str("data/a.parquet").str("PARQUET").zigzag(3).zigzag(100);
  // lower_bounds: field 1 "abc", field 2 a bound past the limit, field 3 four bytes.
  entry.zigzag(3).zigzag(1).str("abc").zigzag(2).str(std::string(kMaxKeptBoundBytes + 1, 'x'));
  // The length is given explicitly because the text contains zero bytes; without it the string
  // would end after the first byte.
  entry.zigzag(3).str(std::string("\x07\0\0\0", 4)).zigzag(0);
  // Each of these maps is an Avro array: the number of pairs, the key and value of each, then 0 as
  // the end. Here that is one pair, id 1 with "abd".
  entry.zigzag(1).zigzag(1).str("abd").zigzag(0);  // upper_bounds: field 1
  // null_value_counts: field 1 has 2, field 3 a negative count (ignored).
  entry.zigzag(2).zigzag(1).zigzag(2).zigzag(3).zigzag(-4).zigzag(0);
  const fs::path file = dir / "m.avro";
  const char* map = R"({"type":"array","items":{"type":"record","name":"%s","fields":[
      {"name":"key","type":"int"},{"name":"value","type":"%s"}]}})";
  // Fills in the record's name and the type of its values. Each map needs a name of its own, since
  // Avro doesn't allow one name to be defined twice in a schema.
  const auto map_of = [&](const char* name, const char* value) {
    char out[512];
    std::snprintf(out, sizeof out, map, name, value);
    return std::string(out);
  };
  write_container(file,
                  R"({"type":"record","name":"manifest_entry","fields":[
    {"name":"status","type":"int"},{"name":"snapshot_id","type":["null","long"]},
    {"name":"data_file","type":{"type":"record","name":"r2","fields":[
      {"name":"content","type":"int"},{"name":"file_path","type":"string"},
      {"name":"file_format","type":"string"},{"name":"record_count","type":"long"},
      {"name":"file_size_in_bytes","type":"long"},
      {"name":"lower_bounds","type":)" + map_of("k126", "bytes") + R"(},
      {"name":"upper_bounds","type":)" + map_of("k129", "bytes") + R"(},
      {"name":"null_value_counts","type":)" + map_of("k121", "long") + R"(}]}}]})",
                  1, entry.out);
  // Held in a variable because the span passed to `read_manifest` only points into it. The file
  // can then be deleted before any assertion may return.
  const std::string bytes = read_text(file);
  fs::remove_all(dir);
  auto entries = read_manifest(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      ManifestFile{.path = "m.avro"}, 2);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 1u);
  const auto& metrics = (*entries)[0].file.metrics;
  // The three maps are merged into one entry per field id. Field 2 keeps its entry even though its
  // only bound was dropped.
  ASSERT_EQ(metrics.size(), 3u);
  EXPECT_EQ(metrics[0].field_id, 1);
  EXPECT_EQ(metrics[0].lower, "abc");
  EXPECT_EQ(metrics[0].upper, "abd");
  EXPECT_EQ(metrics[0].null_count, 2);
  EXPECT_EQ(metrics[1].field_id, 2);
  EXPECT_FALSE(metrics[1].lower.has_value());  // past kMaxKeptBoundBytes
  EXPECT_EQ(metrics[2].field_id, 3);
  // The bound stays as the four raw bytes stored in the manifest; reading it does not turn it into
  // a number.
  EXPECT_EQ(metrics[2].lower, std::string("\x07\0\0\0", 4));
  // A count below zero can't be true, so it is treated as unknown instead of being kept or failing
  // the manifest, and the field's lower bound is unaffected.
  EXPECT_FALSE(metrics[2].null_count.has_value());
}

}  // namespace
}  // namespace platform::iceberg
