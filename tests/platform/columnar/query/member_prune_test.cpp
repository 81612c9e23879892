// Row groups judged by their dictionaries and bloom filters: files written by other writers
// (a chunk fully dictionary-encoded; a chunk with a bloom filter and plain pages), conditions
// that must and must not rule the group out, and the stored bytes a literal is probed with.
#include "platform/columnar/query/member_prune.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/columnar/parquet/bloom_filter.hpp"
#include "platform/columnar/parquet/footer.hpp"
#include "platform/columnar/parquet/xxhash64.hpp"
#include "platform/columnar/query/expression.hpp"
#include "platform/columnar/query/parquet_prune.hpp"
#include "tests/platform/columnar/parquet/parquet_builder.hpp"

namespace platform::query {
namespace {

using columnar::make_decimal;
using columnar::make_fixed_size_binary;
using columnar::make_timestamp;
using columnar::make_type;
using columnar::TimeUnit;
using columnar::TypeId;
using parquet::Conversion;
using parquet::PhysicalType;

// What the pruning calls need together: the file to read from, its decoded footer, and the schema
// derived from that footer.
struct Opened {
  std::shared_ptr<RandomAccessFile> file;
  parquet::FileMetaData md;
  parquet::DerivedSchema derived;
};

// Problems are reported with EXPECT because gtest's ASSERT macros work only in functions returning
// void.
Opened open_corpus(const std::string& name) {
  Opened o;
  // The corpus lies beside the source directory, hence the step up in the path.
  auto file = RandomAccessFile::open(std::string(GRIDPEEK_SOURCE_DIR) +
                                     "/../shared/parquet-corpus/" + name);
  EXPECT_TRUE(file) << file.error().message();
  o.file = *file;
  auto md = parquet::read_footer(*o.file);
  EXPECT_TRUE(md) << md.error().message();
  o.md = std::move(*md);
  auto derived = parquet::derive_schema(o.md);
  EXPECT_TRUE(derived) << derived.error().message();
  o.derived = std::move(*derived);
  return o;
}

struct Case {
  const char* where;
  bool may_match;
};

// Runs each condition against row group 0. The member pointer names the counter that must move, so
// one function serves both the dictionary and the bloom filter tests.
void check(const Opened& o, const std::vector<Case>& cases, int64_t MemberCounts::*read) {
  for (const Case& c : cases) {
    auto e = parse_expression(c.where);
    ASSERT_TRUE(e) << c.where;
    auto bound = bind(*e, *o.derived.schema);
    ASSERT_TRUE(bound) << c.where << ": " << bound.error().message();
    // Fresh for each condition, so reads made for an earlier one cannot satisfy the check below.
    MemberCounts counts;
    EXPECT_EQ(may_match_by_members(*o.file, o.md, o.derived, *bound, 0, &counts), c.may_match)
        << "where " << c.where;
    // A group ruled out must have been ruled out by actually reading a dictionary or filter. For a
    // group that is kept nothing is demanded, since it may be kept with or without a read.
    if (!c.may_match) {
      EXPECT_GE(counts.*read, 1) << c.where;
    }
  }
}

TEST(MemberPrune, AFullDictionaryRulesOutWhatNoValueSatisfies) {
  // Four rows, every chunk dictionary-encoded by its encoding statistics: c0 bigint
  // {1593604800, 1593604801}, c1 bytes {abc, def}, v11 double {42, 7.7, 42.125}. The absent
  // values lie between the statistics' bounds, where only the dictionary knows them absent.
  const Opened o = open_corpus("non_hadoop_lz4_compressed.parquet");
  // Conditions on one column must be met by one and the same value. For c1 > 'abc' AND c1 < 'def',
  // def meets the first half and abc the second, yet no entry meets both, so the group goes.
  // Expressions are evaluated on the entries too: v11 * 2 = 84 holds for 42, while v11 * 2 = 42
  // would need 21, which is absent.
  check(o,
        {
            {"c1 = 'abc'", true},
            {"c1 = 'abd'", false},
            {"c1 <> 'abc'", true},
            {"c1 > 'abc' AND c1 < 'def'", false},
            {"c1 >= 'abc' AND c1 < 'abd'", true},
            {"v11 * 2 = 84", true},
            {"v11 * 2 = 42", false},
            {"v11 + 0.3 = 8", true},
            {"NOT (v11 < 100)", false},
            {"c1 IN ('x', 'y', 'def')", true},
            {"c1 IN ('x', 'y')", false},
            {"c1 IS NULL OR c1 = 'x'", true},  // the dictionary says nothing about nulls
            {"v11 = 7.7", true},
            {"v11 = 10", false},
            {"v11 > 42 AND v11 < 42.125", false},
            {"c0 = 1593604801", true},
            {"c0 = 1593604802", false},
            {"c1 = 'abc' AND v11 = 10", false},  // one conjunct suffices
            {"c1 = 'abd' OR v11 = 42", true},    // two columns in one conjunct: not judged
            {"c1 = 'abc' AND v11 = 42", true},
        },
        &MemberCounts::dictionaries_read);
  // A NULL may be in any chunk, so a test of nulls is not worth a read.
  for (const char* where : {"c1 IS NULL", "c1 IS NOT NULL", "c1 IS NULL OR c1 = 'x'"}) {
    auto bound = bind(*parse_expression(where), *o.derived.schema);
    ASSERT_TRUE(bound) << where;
    MemberCounts counts;
    EXPECT_TRUE(may_match_by_members(*o.file, o.md, o.derived, *bound, 0, &counts)) << where;
    // The verdict alone would also be true after a useless read, so the counter is checked as
    // well.
    EXPECT_EQ(counts.dictionaries_read, 0) << where;
  }
}

// A bloom filter can only say that a value is absent or may be present. The constants expected to
// be ruled out are therefore ones this file's filter happens to reject, and another absent word
// could be kept by chance. The bytes are matched exactly, so 'hello' is ruled out though 'Hello'
// is there.
TEST(MemberPrune, ABloomFilterRulesOutAbsentConstants) {
  // One chunk of 14 strings in a plain page (so no dictionary), with a bloom filter.
  const Opened o = open_corpus("data_index_bloom_encoding_stats.parquet");
  check(o,
        {
            {"String = 'Hello'", true},
            {"String = 'the lazy'", true},
            {"String = 'Goodbye'", false},
            {"String = 'hello'", false},
            {"String IN ('nope', 'dog')", true},
            {"String IN ('nope', 'cat')", false},
            {"String = 'Goodbye' AND String <> 'x'", false},
            {"String LIKE 'Good%'", true},  // a filter answers only equality
            {"String <> 'Hello'", true},
        },
        &MemberCounts::bloom_filters_read);
}

// Fills in four fields and leaves the rest at their defaults. The length is passed only for the
// fixed-length columns, whose probes must have exactly that width.
parquet::ColumnDescriptor column(PhysicalType physical, columnar::TypePtr type,
                                 Conversion conversion = Conversion::Copy, int32_t length = 0) {
  parquet::ColumnDescriptor d;
  d.physical_type = physical;
  d.type = std::move(type);
  d.conversion = conversion;
  d.type_length = length;
  return d;
}

Scalar exact(Int128 v) { return exact_scalar(v); }
Scalar real(double v) { return real_scalar(v); }
Scalar text(const std::string& v) { return bytes_scalar(v); }

// A filter holds hashes of stored bytes, so a literal can be looked up only if it has exactly one
// stored form. Where it has none, or more than one, no bytes are expected, as a probe could then
// wrongly rule a group out.
TEST(MemberPrune, ProbeBytesAreTheStoredPlainEncodingOrNothing) {
  const auto i32 = column(PhysicalType::Int32, make_type(TypeId::Int32));
  const auto i8 = column(PhysicalType::Int32, make_type(TypeId::Int8), Conversion::Int32ToInt8);
  const auto u32 = column(PhysicalType::Int32, make_type(TypeId::UInt32));
  const auto u64 = column(PhysicalType::Int64, make_type(TypeId::UInt64));
  // Literals are in nanoseconds and the column in microseconds: 2000 is stored as 2, while 1500
  // falls between two stored values and has no bytes.
  const auto micros = column(PhysicalType::Int64, make_timestamp(TimeUnit::Micro, std::nullopt));
  const auto f32 = column(PhysicalType::Float, make_type(TypeId::Float32));
  const auto f64 = column(PhysicalType::Double, make_type(TypeId::Float64));
  // An integer literal is scaled up to the column: 5 becomes 500 at scale 2, or 0x01F4, stored as
  // F4 01 00 00. A decimal literal of scale 3 gets no probe, even 0.010, which scale 2 could hold.
  const auto dec32 = column(PhysicalType::Int32, make_decimal(9, 2), Conversion::Int32ToDecimal);
  // Four bytes with the highest first, the reverse of the Int32 decimal: 258 is 00 00 01 02.
  // Negative values are filled with FF up to the width, and 2^40 does not fit.
  const auto dec_flba =
      column(PhysicalType::FixedLenByteArray, make_decimal(9, 2), Conversion::BigEndianDecimal, 4);
  const auto utf8 = column(PhysicalType::ByteArray, make_type(TypeId::Utf8));
  const auto fixed3 =
      column(PhysicalType::FixedLenByteArray, make_fixed_size_binary(3), Conversion::Copy, 3);
  const ValueType kInt{Kind::Int}, kFloat{Kind::Float}, kText{Kind::Text};
  const ValueType kTs{Kind::Timestamp}, kDec2{Kind::Decimal, 2}, kDec3{Kind::Decimal, 3};
  struct ProbeCase {
    const char* what;
    const parquet::ColumnDescriptor& column;
    ValueType type;
    Scalar value;
    std::optional<std::string> bytes;
  };
  // Both zeros are refused because 0.0 and -0.0 are equal but differ in their bytes, so a probe
  // for one would miss the other. 0.1 is refused for the float column since no float equals that
  // double. Unsigned values keep their bit pattern: 3000000000 is 0xB2D05E00, stored lowest byte
  // first.
  const ProbeCase cases[] = {
      {"int32", i32, kInt, exact(42), std::string("*\0\0\0", 4)},
      {"int32 negative", i32, kInt, exact(-2), std::string("\xfe\xff\xff\xff", 4)},
      {"int32 beyond its range", i32, kInt, exact(Int128{1} << 31), std::nullopt},
      {"int8 stored as int32", i8, kInt, exact(-1), std::string("\xff\xff\xff\xff", 4)},
      {"uint32 above int32", u32, kInt, exact(3000000000LL), std::string("\x00\x5e\xd0\xb2", 4)},
      {"uint32 negative", u32, kInt, exact(-1), std::nullopt},
      {"uint64 top bit", u64, kInt, exact(Int128{1} << 63), std::string("\0\0\0\0\0\0\0\x80", 8)},
      {"timestamp whole micros", micros, kTs, exact(2000), std::string("\x02\0\0\0\0\0\0\0", 8)},
      {"timestamp between micros", micros, kTs, exact(1500), std::nullopt},
      {"timestamp against int", micros, kInt, exact(2), std::nullopt},
      {"float exact", f32, kFloat, real(0.5), std::string("\0\0\0\x3f", 4)},
      {"float not representable", f32, kFloat, real(0.1), std::nullopt},
      {"float zero", f32, kFloat, real(0.0), std::nullopt},
      {"float NaN", f32, kFloat, real(std::nan("")), std::nullopt},
      {"double", f64, kFloat, real(-2.0), std::string("\0\0\0\0\0\0\0\xc0", 8)},
      {"double negative zero", f64, kFloat, real(-0.0), std::nullopt},
      {"decimal from an integer", dec32, kInt, exact(5), std::string("\xf4\x01\0\0", 4)},
      {"decimal of its scale", dec32, kDec2, exact(-1), std::string("\xff\xff\xff\xff", 4)},
      {"decimal of another scale", dec32, kDec3, exact(10), std::nullopt},
      {"big-endian decimal", dec_flba, kDec2, exact(258), std::string("\0\0\x01\x02", 4)},
      {"big-endian negative", dec_flba, kDec2, exact(-2), std::string("\xff\xff\xff\xfe", 4)},
      {"big-endian beyond width", dec_flba, kDec2, exact(Int128{1} << 40), std::nullopt},
      {"text", utf8, kText, text("héllo"), std::string("héllo")},
      {"text against int", utf8, kInt, exact(1), std::nullopt},
      {"fixed bytes", fixed3, kText, text("abc"), std::string("abc")},
      {"fixed bytes of another length", fixed3, kText, text("ab"), std::nullopt},
      {"null", i32, kInt, Scalar{}, std::nullopt},
  };
  for (const ProbeCase& c : cases)
    EXPECT_EQ(bloom_probe_bytes(c.column, c.type, c.value), c.bytes) << c.what;
}

// Three row groups of (status text, dictionary-encoded; id bigint, plain) and no statistics,
// so that only dictionaries and bloom filters can tell the groups apart. The encoding
// statistics and bloom filter placements are set on the decoded footer, as writers state them.
struct Groups {
  std::shared_ptr<RandomAccessFile> file;
  parquet::FileMetaData md;
  parquet::DerivedSchema derived;
};

// Builds the file in steps: lay out the pages, serialise them, insert the filters ahead of the
// footer, then reopen the file and add the encoding statistics and filter positions to the decoded
// metadata. A non-empty broken_filter replaces the second group's filter alone.
Groups three_groups(const std::string& name, bool third_falls_back,
                    const std::vector<uint8_t>& broken_filter = {}) {
  using namespace parquet_test;
  const std::vector<std::vector<std::string>> dictionaries = {
      {"ok", "failed"}, {"ok", "pending"}, {"failed"}};
  FileLayout layout;
  ColumnLayout status{"status", PhysicalType::ByteArray, parquet::Repetition::Required};
  status.converted = 0;  // UTF8
  ColumnLayout id{"id", PhysicalType::Int64, parquet::Repetition::Required};
  layout.columns = {status, id};
  for (int g = 0; g < 3; ++g) {
    PageLayout dict;
    dict.type = parquet::PageType::DictionaryPage;
    dict.num_values = static_cast<int32_t>(dictionaries[static_cast<size_t>(g)].size());
    dict.values = plain_strings(dictionaries[static_cast<size_t>(g)]);
    PageLayout indexed;
    // All four rows point at entry 0, so a later entry such as 'pending' in the second group is in
    // the dictionary but in no row. The group is still kept for it, as the verdict comes from the
    // dictionary.
    indexed.num_values = 4;
    indexed.encoding = parquet::PageEncoding::RleDictionary;
    indexed.values = dict_indices({0, 0, 0, 0}, 1);
    std::vector<PageLayout> pages = {dict, indexed};
    if (g == 2 && third_falls_back) {
      // The writer gave up on the dictionary: this page's value is in no dictionary.
      PageLayout plain;
      plain.num_values = 1;
      plain.values = plain_strings({"pending"});
      pages.push_back(plain);
    }
    // Both columns of a group must have the same number of rows, so the extra plain status value
    // calls for a fifth id.
    const int32_t rows = indexed.num_values + (g == 2 && third_falls_back ? 1 : 0);
    PageLayout ids;
    ids.num_values = rows;
    std::vector<int64_t> v;
    for (int i = 0; i < rows; ++i) v.push_back(g * 10 + i);
    ids.values = plain_int64(v);
    layout.row_groups.push_back({rows, {{pages}, {{ids}}}});
  }
  std::vector<uint8_t> bytes = build_parquet(layout);
  // Bloom filters of the ids, our writer's, placed between the data and the footer.
  uint32_t footer_len;
  // A Parquet file ends with the footer's length in four bytes and a four-byte magic. In a file of
  // 1000 bytes with a footer of 200, the footer starts at 1000 - 8 - 200 = 792, which is where the
  // filters go.
  std::memcpy(&footer_len, bytes.data() + bytes.size() - 8, 4);
  const size_t at = bytes.size() - 8 - footer_len;
  std::vector<uint8_t> filters;
  std::vector<std::pair<int64_t, int64_t>> placed;
  for (int g = 0; g < 3; ++g) {
    parquet::BloomFilter f = parquet::BloomFilter::empty(4);
    // Five ids go into each filter even where the group has four rows. 24 is thus in the third
    // group's filter without being in a row, and id = 24 keeps that group.
    for (int i = 0; i < 5; ++i) {
      const int64_t v = g * 10 + i;
      // Hashes the eight bytes of the id as a plain page stores them, which is the form a literal
      // is probed in.
      f.insert(parquet::xxhash64({reinterpret_cast<const uint8_t*>(&v), sizeof v}));
    }
    CompactWriter w;
    w.begin_struct();
    w.i32(1, static_cast<int64_t>(f.bitset().size()));
    // Fields 2 to 4 of the filter header are the algorithm, the hash and the compression. Each is
    // a union whose first member is an empty struct, so two structs are opened and both closed
    // again.
    for (int16_t field = 2; field <= 4; ++field) {
      w.struct_field(field);
      w.struct_field(1);
      w.end_struct();
      w.end_struct();
    }
    w.end_struct();
    std::vector<uint8_t> one = w.bytes;
    one.insert(one.end(), f.bitset().begin(), f.bitset().end());
    if (g == 1 && !broken_filter.empty()) one = broken_filter;
    // The offset is taken before this filter is appended, so it is the end of the previous one.
    // The length is that of the bytes really written, broken or not.
    placed.emplace_back(static_cast<int64_t>(at + filters.size()),
                        static_cast<int64_t>(one.size()));
    filters.insert(filters.end(), one.begin(), one.end());
  }
  // Inserting here leaves the page offsets in the footer valid, since the pages all lie before
  // this point. The footer moves as a whole and is still found by its length at the end of the
  // file.
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), filters.begin(), filters.end());
  Groups out;
  // The name becomes that of the file written, so each caller passes its own.
  auto file = RandomAccessFile::open(write_temp(name + ".parquet", bytes));
  EXPECT_TRUE(file) << file.error().message();
  out.file = *file;
  auto md = parquet::read_footer(*out.file);
  EXPECT_TRUE(md) << md.error().message();
  out.md = std::move(*md);
  for (int g = 0; g < 3; ++g) {
    auto& cols = out.md.row_groups[static_cast<size_t>(g)].columns;
    using parquet::PageEncoding;
    using parquet::PageType;
    // One dictionary page and one data page encoded with it: this tells the reader that the
    // dictionary holds every value of the chunk. The plain data page added for the fallen-back
    // group withdraws that promise.
    std::vector<parquet::PageEncodingStats> stats = {
        {PageType::DictionaryPage, PageEncoding::Plain, 1},
        {PageType::DataPage, PageEncoding::RleDictionary, 1}};
    if (g == 2 && third_falls_back) stats.push_back({PageType::DataPage, PageEncoding::Plain, 1});
    cols[0].meta_data->encoding_stats = stats;
    cols[1].meta_data->bloom_filter_offset = placed[static_cast<size_t>(g)].first;
    cols[1].meta_data->bloom_filter_length = placed[static_cast<size_t>(g)].second;
  }
  auto derived = parquet::derive_schema(out.md);
  EXPECT_TRUE(derived) << derived.error().message();
  out.derived = std::move(*derived);
  return out;
}

TEST(MemberPrune, RowGroupsToReadKeepOnlyTheGroupsWhoseValuesMayMatch) {
  const Groups plain = three_groups("plain", false);
  const Groups fallen_back = three_groups("fallen_back", true);
  // The second group's filter states a size of 2^31 - 1 bytes.
  const Groups broken = three_groups("broken", false, {0x15, 0xfe, 0xff, 0xff, 0xff, 0x0f, 0x00});
  struct GroupCase {
    const char* where;
    const Groups& file;
    std::vector<int> groups;
  };
  // With no statistics, each verdict comes from a dictionary or a filter. In status = 'failed' AND
  // id = 3 the dictionaries leave groups 0 and 2, and the filters then leave only 0. With the
  // broken file, id = 3 keeps group 1 too, because its filter cannot be read and so cannot rule it
  // out.
  const GroupCase cases[] = {
      {"status = 'failed'", plain, {0, 2}},
      {"status = 'pending'", plain, {1}},
      {"status = 'gone'", plain, {}},
      {"status IS NULL", plain, {0, 1, 2}},
      {"id = 13", plain, {1}},
      {"id = 12 OR id = 24", plain, {1, 2}},
      {"id = 99", plain, {}},
      {"status = 'failed' AND id = 3", plain, {0}},
      {"status = 'failed' OR id = 13", plain, {0, 1, 2}},  // two columns: not judged
      {"status = 'pending'", fallen_back, {1, 2}},         // a plain page may hold it
      {"id = 13", broken, {1}},                            // a broken filter: kept
      {"id = 3", broken, {0, 1}},
  };
  for (const GroupCase& c : cases) {
    auto e = parse_expression(c.where);
    ASSERT_TRUE(e) << c.where;
    auto bound = bind(*e, *c.file.derived.schema);
    ASSERT_TRUE(bound) << c.where << ": " << bound.error().message();
    PruneCounts counts;
    auto groups = row_groups_to_read(*c.file.file, c.file.md, c.file.derived, *bound, &counts);
    ASSERT_TRUE(groups) << c.where << ": " << groups.error().message();
    EXPECT_EQ(*groups, c.groups) << "where " << c.where;
    EXPECT_EQ(counts.row_groups_skipped, static_cast<int64_t>(3 - c.groups.size())) << c.where;
  }
}

// A file whose reads each wait until another read is under way too (or a generous limit
// passes), recording how many were under way at once: probes asked one after another see one.
class OverlapFile final : public RandomAccessFile {
 public:
  // The base class is initialised before the member, so size and path are read from the pointer
  // before it is moved away.
  explicit OverlapFile(std::shared_ptr<RandomAccessFile> inner)
      : RandomAccessFile(inner->size(), inner->path()), inner_(std::move(inner)) {}
  // The lock is held only for the counting and the wait, never during the inner read, or the reads
  // could not overlap. The count drops after the read whether or not it succeeded.
  Status read_at(uint64_t offset, std::span<uint8_t> out) const override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      most_ = std::max(most_, ++under_way_);
      cv_.notify_all();
      // A first read waits with the count at 1; a second raises it to 2 and wakes it. Testing the
      // highest count as well lets the first go on even if the second has already finished, and
      // spares later lone reads the wait. Reads made strictly in turn each sit out the limit and
      // leave the highest count at 1.
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return under_way_ > 1 || most_ > 1; });
    }
    Status s = inner_->read_at(offset, out);
    std::lock_guard<std::mutex> lock(mu_);
    --under_way_;
    return s;
  }
  int most() const {
    std::lock_guard<std::mutex> lock(mu_);
    return most_;
  }

 private:
  std::shared_ptr<RandomAccessFile> inner_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  // Changed inside read_at, which is const, hence mutable; both counts are guarded by the mutex.
  mutable int under_way_ = 0;
  mutable int most_ = 0;
};

TEST(MemberPrune, TheGroupsStatisticsKeepAreProbedAtOnce) {
  const Groups plain = three_groups("overlap", false);
  // Wrapped only after the footer has been read, so the reads counted are those made while
  // choosing the groups.
  OverlapFile file(plain.file);
  auto e = parse_expression("status = 'pending'");
  ASSERT_TRUE(e);
  auto bound = bind(*e, *plain.derived.schema);
  ASSERT_TRUE(bound);
  auto groups = row_groups_to_read(file, plain.md, plain.derived, *bound);
  ASSERT_TRUE(groups) << groups.error().message();
  EXPECT_EQ(*groups, std::vector<int>{1});
  // The highest count can pass 1 only if two reads were under way together. The group list above
  // shows that probing at once still gives the right answer.
  EXPECT_GT(file.most(), 1);
}

}  // namespace
}  // namespace platform::query
