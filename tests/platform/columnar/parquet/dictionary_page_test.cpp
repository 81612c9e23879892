// A chunk's dictionary read on its own: when the chunk's metadata shows it holds every value,
// that the values are the ones a full read decodes (a file of another writer), and that hostile
// dictionary pages are refused by their limits or their placement.
#include "platform/columnar/parquet/dictionary_page.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "parquet_builder.hpp"
#include "platform/columnar/parquet/footer.hpp"
#include "platform/columnar/value_text.hpp"
#include "reader_helper.hpp"

namespace platform::parquet {
namespace {

TEST(DictionaryPage, FullDictionaryByEncodingStatisticsOrLegacyEncodings) {
  using E = PageEncoding;
  using T = PageType;
  struct Case {
    const char* what;
    std::vector<PageEncoding> encodings;
    std::optional<std::vector<PageEncodingStats>> stats;
    bool full;
  };
  const Case cases[] = {
      {"dictionary data pages",
       {E::Plain, E::RleDictionary},
       std::vector<PageEncodingStats>{{T::DictionaryPage, E::Plain, 1},
                                      {T::DataPage, E::RleDictionary, 3}},
       true},
      {"a page fell back",
       {E::Plain, E::RleDictionary},
       std::vector<PageEncodingStats>{{T::DictionaryPage, E::Plain, 1},
                                      {T::DataPage, E::RleDictionary, 3},
                                      {T::DataPage, E::Plain, 1}},
       false},
      {"v2 pages",
       {E::Plain, E::RleDictionary},
       std::vector<PageEncodingStats>{{T::DictionaryPage, E::Plain, 1},
                                      {T::DataPageV2, E::RleDictionary, 2}},
       true},
      {"v2 page fell back",
       {E::Plain, E::RleDictionary},
       std::vector<PageEncodingStats>{{T::DictionaryPage, E::Plain, 1},
                                      {T::DataPageV2, E::DeltaByteArray, 2}},
       false},
      {"no dictionary page",
       {E::RleDictionary},
       std::vector<PageEncodingStats>{{T::DataPage, E::RleDictionary, 1}},
       false},
      {"a counted-out plain page",
       {E::Plain, E::RleDictionary},
       std::vector<PageEncodingStats>{{T::DictionaryPage, E::Plain, 1},
                                      {T::DataPage, E::RleDictionary, 1},
                                      {T::DataPage, E::Plain, 0}},
       true},
      {"legacy dictionary and levels",
       {E::PlainDictionary, E::Rle, E::BitPacked},
       std::nullopt,
       true},
      // Without statistics a PLAIN may be the dictionary page's or a data page's.
      {"legacy with plain", {E::PlainDictionary, E::Plain, E::Rle}, std::nullopt, false},
      {"newer dictionary without statistics",
       {E::RleDictionary, E::Plain, E::Rle},
       std::nullopt,
       false},
      {"plain only", {E::Plain, E::Rle}, std::nullopt, false},
      {"nothing stated", {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ColumnMetaData meta;
    meta.encodings = c.encodings;
    meta.encoding_stats = c.stats;
    EXPECT_EQ(fully_dictionary_encoded(meta), c.full) << c.what;
  }
}

TEST(DictionaryPage, ValuesOfAnotherWritersChunksAreTheColumnsValues) {
  // Written by arrow-cpp with LZ4 (no Hadoop framing): three dictionary-encoded chunks of four
  // rows, whose encoding statistics are decoded from the footer.
  const std::string path = parquet_test::corpus("non_hadoop_lz4_compressed.parquet");
  auto file = RandomAccessFile::open(path);
  ASSERT_TRUE(file) << file.error().message();
  uint64_t footer_start = 0;
  auto md = read_footer(**file, &footer_start);
  ASSERT_TRUE(md) << md.error().message();
  auto derived = derive_schema(*md);
  ASSERT_TRUE(derived) << derived.error().message();
  const parquet_test::ReadResult all = parquet_test::read_all(path);
  ASSERT_TRUE(all.error.empty()) << all.error;
  for (size_t c = 0; c < derived->columns.size(); ++c) {
    const ColumnMetaData& meta = *md->row_groups[0].columns[c].meta_data;
    ASSERT_TRUE(meta.encoding_stats) << c;
    EXPECT_TRUE(fully_dictionary_encoded(meta)) << c;
    auto values = read_dictionary(**file, meta, derived->columns[c], footer_start);
    ASSERT_TRUE(values) << values.error().message();
    ASSERT_TRUE(values->has_value()) << c;
    const columnar::Array& dict = ***values;
    EXPECT_TRUE(dict.layout_ok()) << c;
    EXPECT_EQ(dict.null_count, 0) << c;
    // Every row's value is in the dictionary, and the dictionary holds no other values.
    std::set<std::string> in_rows;
    for (const auto& row : all.rows) in_rows.insert(row[c]);
    std::set<std::string> in_dictionary;
    for (int64_t i = 0; i < dict.length; ++i) in_dictionary.insert(columnar::value_text(dict, i));
    EXPECT_EQ(in_dictionary, in_rows) << c;
    EXPECT_EQ(static_cast<size_t>(dict.length), in_rows.size()) << c;
  }
}

// One chunk of a required text column: a dictionary page as given, then one data page of
// indices into it.
struct Chunk {
  std::shared_ptr<RandomAccessFile> file;
  FileMetaData md;
  DerivedSchema derived;
  uint64_t footer_start = 0;
};

Chunk one_chunk(const std::string& name, const parquet_test::PageLayout& dict) {
  using namespace parquet_test;
  PageLayout indexed;
  indexed.num_values = 2;
  indexed.encoding = PageEncoding::RleDictionary;
  indexed.values = dict_indices({0, 1}, 1);
  FileLayout layout;
  ColumnLayout s{"s", PhysicalType::ByteArray, Repetition::Required};
  s.converted = 0;
  layout.columns = {s};
  layout.row_groups = {{2, {{{dict, indexed}}}}};
  Chunk out;
  auto file = RandomAccessFile::open(write_temp(name + ".parquet", build_parquet(layout)));
  EXPECT_TRUE(file) << file.error().message();
  out.file = *file;
  auto md = read_footer(*out.file, &out.footer_start);
  EXPECT_TRUE(md) << md.error().message();
  out.md = std::move(*md);
  auto derived = derive_schema(out.md);
  EXPECT_TRUE(derived) << derived.error().message();
  out.derived = std::move(*derived);
  return out;
}

TEST(DictionaryPage, HostilePagesAreRefusedByTheirLimits) {
  using parquet_test::PageLayout;
  PageLayout good;
  good.type = PageType::DictionaryPage;
  good.num_values = 2;
  good.values = parquet_test::plain_strings({"ok", "failed"});
  struct Case {
    const char* what;
    PageLayout dict;
    const char* message;  // null: the two values
  };
  PageLayout many = good;  // a count that RLE-free plain bytes cannot hold, past the limit
  many.num_values = static_cast<int32_t>(kMaxProbedDictionaryValues + 1);
  PageLayout short_count = good;  // more values stated than the bytes hold
  short_count.num_values = 5;
  PageLayout big = good;  // claims to decompress to more than the limit
  big.uncompressed_size = static_cast<int32_t>(kMaxProbedDictionaryBytes + 1);
  PageLayout data_first = good;
  data_first.type = PageType::DataPage;
  data_first.encoding = PageEncoding::Plain;
  const Case cases[] = {
      {"good", good, nullptr},
      {"too many values", many, "above the limit of 262144"},
      {"values past the page", short_count, "dictionary"},
      {"too large", big, "above the limit of 4194304"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const Chunk chunk = one_chunk("dict_" + std::to_string(n++), c.dict);
    const ColumnMetaData& meta = *chunk.md.row_groups[0].columns[0].meta_data;
    auto values = read_dictionary(*chunk.file, meta, chunk.derived.columns[0], chunk.footer_start);
    if (!c.message) {
      ASSERT_TRUE(values) << c.what << ": " << values.error().message();
      ASSERT_TRUE(values->has_value()) << c.what;
      ASSERT_EQ((**values)->length, 2) << c.what;
      EXPECT_EQ((**values)->bytes(0), "ok");
      EXPECT_EQ((**values)->bytes(1), "failed");
      continue;
    }
    ASSERT_FALSE(values) << c.what << ": read " << (values->has_value() ? "values" : "nothing");
    EXPECT_NE(values.error().message().find(c.message), std::string::npos)
        << c.what << ": " << values.error().message();
  }
  // A chunk that starts with a data page has no dictionary to read.
  const Chunk plain = one_chunk("dict_plain", data_first);
  auto none = read_dictionary(*plain.file, *plain.md.row_groups[0].columns[0].meta_data,
                              plain.derived.columns[0], plain.footer_start);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value());
}

// Counts the reads that reach a file (a remote file answers each with a request).
class CountingFile final : public RandomAccessFile {
 public:
  explicit CountingFile(std::shared_ptr<RandomAccessFile> inner)
      : RandomAccessFile(inner->size(), inner->path()), inner_(std::move(inner)) {}
  Status read_at(uint64_t offset, std::span<uint8_t> out) const override {
    ++reads;
    return inner_->read_at(offset, out);
  }
  mutable int reads = 0;

 private:
  std::shared_ptr<RandomAccessFile> inner_;
};

TEST(DictionaryPage, ALargeDictionaryBetweenItsOffsetsTakesOneRead) {
  // 2,000 values (about 24 KiB), far more than a header's first read would hold.
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) words.push_back("value_" + std::to_string(i * 7));
  parquet_test::PageLayout dict;
  dict.type = PageType::DictionaryPage;
  dict.num_values = static_cast<int32_t>(words.size());
  dict.values = parquet_test::plain_strings(words);
  const Chunk chunk = one_chunk("dict_large", dict);
  ColumnMetaData meta = *chunk.md.row_groups[0].columns[0].meta_data;
  ASSERT_TRUE(meta.dictionary_page_offset);
  struct Case {
    const char* what;
    bool offsets_known;
    int reads;
  };
  for (const Case& c :
       {Case{"between its offsets", true, 1}, Case{"no dictionary offset", false, 2}}) {
    ColumnMetaData m = meta;
    if (!c.offsets_known) {
      m.dictionary_page_offset.reset();
      m.data_page_offset = *meta.dictionary_page_offset;  // as old writers state it
    }
    CountingFile counted(chunk.file);
    auto values = read_dictionary(counted, m, chunk.derived.columns[0], chunk.footer_start);
    ASSERT_TRUE(values) << c.what << ": " << values.error().message();
    ASSERT_TRUE(values->has_value()) << c.what;
    ASSERT_EQ((**values)->length, 2000) << c.what;
    EXPECT_EQ((**values)->bytes(1999), "value_13993") << c.what;
    EXPECT_EQ(counted.reads, c.reads) << c.what;
  }
}

}  // namespace
}  // namespace platform::parquet
