// The batch reader over hand-built files: page layouts (v1, v2, dictionary, fallback to plain,
// dictionary offset 0, many pages), row groups, checksums and the checks on sizes and counts.
#include <gtest/gtest.h>

#include "parquet_builder.hpp"
#include "reader_helper.hpp"

namespace parquet_test {
namespace {

ColumnLayout int_column(const char* name, Repetition r = Repetition::Optional) {
  return ColumnLayout{name, PhysicalType::Int32, r};
}

ColumnLayout string_column(const char* name) {
  ColumnLayout c{name, PhysicalType::ByteArray, Repetition::Optional};
  c.logical = [](CompactWriter& w) {
    w.struct_field(1);
    w.end_struct();
  };
  return c;
}

// A v1 page of optional int32 values; nullopt entries are nulls.
PageLayout v1_page(const std::vector<std::optional<int32_t>>& v) {
  PageLayout p;
  p.num_values = static_cast<int32_t>(v.size());
  std::vector<int> levels;
  std::vector<int32_t> values;
  for (const auto& x : v) {
    levels.push_back(x ? 1 : 0);
    if (x) values.push_back(*x);
  }
  p.levels = rle_levels(levels, 1, true);
  p.values = plain_int32(values);
  return p;
}

std::string file_of(const char* name, const FileLayout& file_layout) {
  return write_temp(name, build_parquet(file_layout));
}

std::vector<std::string> column0(const ReadResult& r) {
  std::vector<std::string> out;
  for (const auto& row : r.rows) out.push_back(row[0]);
  return out;
}

TEST(Pages, V1AndV2PagesWithNullsAcrossBatchesAndRowGroups) {
  PageLayout v2;
  v2.type = PageType::DataPageV2;
  v2.num_values = 4;
  v2.num_nulls = 1;
  v2.levels = rle_levels({1, 0, 1, 1}, 1, false);
  v2.values = plain_int32({7, 8, 9});
  PageLayout empty_v2;  // all nulls: an empty body that no codec may see
  empty_v2.type = PageType::DataPageV2;
  empty_v2.num_values = 2;
  empty_v2.num_nulls = 2;
  empty_v2.levels = rle_levels({0, 0}, 1, false);
  FileLayout file_layout;
  file_layout.columns = {int_column("a")};
  file_layout.row_groups = {{5, {{{v1_page({1, std::nullopt, 3}), v1_page({4, 5})}}}},
                     {6, {{{v2, empty_v2}}}}};
  const auto path = file_of("v1v2.parquet", file_layout);
  const std::vector<std::string> want = {"1",    "NULL", "3", "4",    "5",   "7",
                                         "NULL", "8",    "9", "NULL", "NULL"};
  for (int64_t batch : {1024, 1, 2, 3, 4}) {
    auto r = read_all(path, batch);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(column0(r), want) << "batch " << batch;
  }
}

TEST(Pages, DictionaryPagesWithFallbackToPlainAndOffsetZero) {
  PageLayout dict;
  dict.type = PageType::DictionaryPage;
  dict.num_values = 3;
  dict.values = plain_strings({"red", "green", ""});
  PageLayout indexed;
  indexed.num_values = 5;
  indexed.encoding = PageEncoding::RleDictionary;
  indexed.levels = rle_levels({1, 1, 0, 1, 1}, 1, true);
  indexed.values = dict_indices({1, 0, 2, 1}, 2);
  PageLayout plain;  // the writer gave up on the dictionary
  plain.num_values = 2;
  plain.levels = rle_levels({1, 1}, 1, true);
  plain.values = plain_strings({"blue", "x"});
  const std::vector<std::string> want = {"green", "red", "NULL", "", "green", "blue", "x"};
  for (bool zero : {false, true}) {
    FileLayout file_layout;
    file_layout.columns = {string_column("s")};
    ChunkLayout chunk{{dict, indexed, plain}};
    chunk.dictionary_offset_zero = zero;
    file_layout.row_groups = {{7, {chunk}}};
    auto r = read_all(file_of("dict.parquet", file_layout), 3);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(column0(r), want);
    EXPECT_EQ(r.schema->fields[0].type->to_string(), "Utf8");
  }
}

TEST(Pages, MoreThan32767PagesInAChunk) {
  ColumnLayout c = int_column("n", Repetition::Required);
  ChunkLayout chunk;
  const int pages = 40000;
  for (int i = 0; i < pages; ++i) {
    PageLayout p;
    p.num_values = 1;
    p.values = plain_int32({i});
    chunk.pages.push_back(p);
  }
  FileLayout file_layout;
  file_layout.columns = {c};
  file_layout.row_groups = {{pages, {chunk}}};
  auto r = read_all(file_of("many_pages.parquet", file_layout));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.rows.size(), static_cast<size_t>(pages));
  EXPECT_EQ(r.rows.back()[0], std::to_string(pages - 1));
}

TEST(Pages, RowGroupThatSaysZeroRowsIsReadByItsPages) {
  FileLayout file_layout;
  file_layout.columns = {int_column("a")};
  file_layout.row_groups = {{0, {{{v1_page({1, 2, 3})}}}}, {1, {{{v1_page({4})}}}}};
  file_layout.num_rows = 0;
  auto r = read_all(file_of("zero_rows.parquet", file_layout));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(column0(r), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(Pages, ChecksumsAreVerified) {
  for (bool corrupt : {false, true}) {
    PageLayout p = v1_page({1, 2});
    p.crc = true;
    p.corrupt_crc = corrupt;
    FileLayout file_layout;
    file_layout.columns = {int_column("a")};
    file_layout.row_groups = {{2, {{{p}}}}};
    auto r = read_all(file_of("crc.parquet", file_layout));
    EXPECT_EQ(r.ok, !corrupt) << r.error;
    if (corrupt) {
      EXPECT_NE(r.error.find("CRC"), std::string::npos) << r.error;
      EXPECT_NE(r.error.find("column 'a' in row group 0"), std::string::npos) << r.error;
    }
  }
}

TEST(Pages, InconsistentFilesGiveErrorsNamingWhatDisagrees) {
  struct Case {
    const char* name;
    FileLayout file_layout;
    const char* message;
  };
  std::vector<Case> cases;
  {
    PageLayout bad_index;
    bad_index.num_values = 2;
    bad_index.encoding = PageEncoding::RleDictionary;
    bad_index.levels = rle_levels({1, 1}, 1, true);
    bad_index.values = dict_indices({0, 3}, 2);
    PageLayout dict;
    dict.type = PageType::DictionaryPage;
    dict.num_values = 2;
    dict.values = plain_int32({10, 20});
    FileLayout s;
    s.columns = {int_column("a")};
    s.row_groups = {{2, {{{dict, bad_index}}}}};
    cases.push_back({"index out of range", s, "column 'a' in row group 0"});
  }
  {
    PageLayout no_dict;
    no_dict.num_values = 1;
    no_dict.encoding = PageEncoding::RleDictionary;
    no_dict.levels = rle_levels({1}, 1, true);
    no_dict.values = dict_indices({0}, 1);
    FileLayout s;
    s.columns = {int_column("a")};
    s.row_groups = {{1, {{{no_dict}}}}};
    cases.push_back({"no dictionary", s, "without a dictionary page"});
  }
  {
    FileLayout s;  // page holds more values than the chunk
    s.columns = {int_column("a")};
    ChunkLayout c{{v1_page({1, 2, 3})}};
    c.num_values = 2;
    s.row_groups = {{2, {c}}};
    cases.push_back({"page beyond chunk", s, "remain in the column chunk"});
  }
  {
    FileLayout s;  // pages hold fewer values than the chunk says
    s.columns = {int_column("a")};
    ChunkLayout c{{v1_page({1})}};
    c.num_values = 3;
    s.row_groups = {{3, {c}}};
    cases.push_back({"chunk short", s, "missing"});
  }
  {
    FileLayout s;  // two columns disagree on the rows of a row group
    s.columns = {int_column("a"), int_column("b")};
    s.row_groups = {{2, {{{v1_page({1, 2})}}, {{v1_page({1, 2, 3})}}}}};
    cases.push_back({"row counts", s, "column 'b' in row group 0 holds 3 values"});
  }
  {
    PageLayout p = v1_page({1, 2});
    p.values.resize(4);  // PLAIN data cut short
    FileLayout s;
    s.columns = {int_column("a")};
    s.row_groups = {{2, {{{p}}}}};
    cases.push_back({"plain short", s, "column 'a' in row group 0"});
  }
  for (const Case& c : cases) {
    auto r = read_all(file_of("bad.parquet", c.file_layout));
    ASSERT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.name << ": " << r.error;
  }
}

TEST(FileStructure, MagicFooterLengthAndEncryption) {
  FileLayout file_layout;
  file_layout.columns = {int_column("a")};
  file_layout.row_groups = {{1, {{{v1_page({1})}}}}};
  const auto good = build_parquet(file_layout);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<Case> cases;
  auto encrypted = good;
  std::copy_n("PARE", 4, encrypted.end() - 4);
  cases.push_back({"encrypted footer", encrypted, "encrypted Parquet files are not supported"});
  auto long_footer = good;
  long_footer[long_footer.size() - 5] = 0x7f;
  cases.push_back({"footer length", long_footer, "footer length"});
  auto bad_head = good;
  bad_head[0] = 'X';
  cases.push_back({"head magic", bad_head, "PAR1"});
  cases.push_back({"tiny", {'P', 'A', 'R', '1', 'P', 'A', 'R', '1'}, "too small"});
  for (const Case& c : cases) {
    auto r = read_all(write_temp("structure.parquet", c.bytes));
    ASSERT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.name << ": " << r.error;
  }
}

TEST(FileStructure, EmptyFilesHaveASchemaAndNoBatches) {
  FileLayout file_layout;
  file_layout.columns = {int_column("a"), string_column("b")};
  auto r = read_all(file_of("empty.parquet", file_layout));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.batch_sizes.empty());
  ASSERT_EQ(r.schema->fields.size(), 2u);
  EXPECT_EQ(r.schema->fields[1].name, "b");
}

TEST(FileStructure, CorruptedBytesNeverCrashTheReader) {
  // Each flipped byte gives either an error or arrays whose layout matches their types
  // (read_all checks every array); under the sanitizers any bad access fails the test.
  PageLayout dict;
  dict.type = PageType::DictionaryPage;
  dict.num_values = 2;
  dict.values = plain_strings({"ab", "cde"});
  PageLayout indexed;
  indexed.num_values = 4;
  indexed.encoding = PageEncoding::RleDictionary;
  indexed.levels = rle_levels({1, 0, 1, 1}, 1, true);
  indexed.values = dict_indices({1, 0, 1}, 1);
  FileLayout file_layout;
  file_layout.columns = {int_column("a"), string_column("s")};
  file_layout.row_groups = {{4, {{{v1_page({1, std::nullopt, 3, 4})}}, {{dict, indexed}}}}};
  const auto good = build_parquet(file_layout);
  int errors = 0;
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t x : {0x01, 0x80, 0xff}) {
      auto bytes = good;
      bytes[i] ^= x;
      auto r = read_all(write_temp("flip.parquet", bytes));
      if (!r.ok) {
        EXPECT_FALSE(r.error.empty());
        ++errors;
      }
    }
  }
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace parquet_test
