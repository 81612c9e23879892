// An add action's statistics as the plan states them: values by physical name, a text maximum
// kept only when it cannot have been cut, the checkpoint's parsed form, and statistics too large
// or malformed read as unknown rather than failing the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/columnar/lake/delta/file_stats.hpp"

namespace platform::lake::delta {
namespace {

using json = nlohmann::json;

// Every case reads results by position in this schema: index 0 is the integer column whose
// statistics are keyed "col-1", index 1 the text column, index 2 the partition column. A column
// put in between would shift the checks below onto the wrong one.
std::vector<LakeColumn> columns() {
  std::vector<LakeColumn> out(3);
  out[0].name = "n";
  out[0].physical_name = "col-1";  // column mapping: statistics use the physical name
  out[0].type = columnar::make_type(columnar::TypeId::Int64);
  out[1].name = "s";
  out[1].physical_name = "s";
  out[1].type = columnar::make_type(columnar::TypeId::Utf8);
  out[2].name = "p";
  out[2].physical_name = "p";
  out[2].type = columnar::make_type(columnar::TypeId::Utf8);
  out[2].partition = true;
  return out;
}

// Folds an absent bound into a fixed word, so one comparison checks both whether a bound is known
// and what it says. This works as long as no case uses "(unknown)" as a real value.
std::string text_of(const std::optional<StatValue>& v) { return v ? v->text : "(unknown)"; }

TEST(DeltaFileStats, ValuesByPhysicalNameWithCutTextMaximaDropped) {
  // The two lengths sit on either side of the default prefix: 31 characters must be kept as a
  // maximum and 32 dropped. Both must change if kDefaultStatsStringPrefix does.
  const std::string s31(31, 'z'), s32(32, 'z');
  // Two bytes each: 16 characters are 32 bytes but still shorter than the prefix.
  std::string accented;
  // A reader that counted bytes would see 32, the length at which s32 is dropped, and would lose
  // this maximum.
  for (int i = 0; i < 16; ++i) accented += "\xC3\xA9";
  // Bounds are expected as text_of gives them, while counts are optional, so that an unknown count
  // differs from zero.
  const struct {
    const char* name;
    json add;
    size_t prefix;
    std::string n_min, n_max, s_min, s_max;
    std::optional<int64_t> n_nulls, rows;
  } cases[] = {
      {"stats text",
       {{"stats", R"({"numRecords":7,"minValues":{"col-1":-3,"s":"a"},)"
                  R"("maxValues":{"col-1":9,"s":"k"},"nullCount":{"col-1":2}})"}},
       kDefaultStatsStringPrefix,
       "-3",
       "9",
       "a",
       "k",
       2,
       7},
      {"a text maximum shorter than the prefix",
       {{"stats", json{{"maxValues", {{"s", s31}}}}.dump()}},
       kDefaultStatsStringPrefix,
       "(unknown)",
       "(unknown)",
       "(unknown)",
       s31,
       std::nullopt,
       std::nullopt},
      {"a text maximum as long as the prefix may be cut",
       {{"stats", json{{"maxValues", {{"s", s32}}}, {"minValues", {{"s", s32}}}}.dump()}},
       kDefaultStatsStringPrefix,
       "(unknown)",
       "(unknown)",
       s32,
       "(unknown)",
       std::nullopt,
       std::nullopt},
      {"characters, not bytes, are counted",
       {{"stats", json{{"maxValues", {{"s", accented}}}}.dump()}},
       kDefaultStatsStringPrefix,
       "(unknown)",
       "(unknown)",
       "(unknown)",
       accented,
       std::nullopt,
       std::nullopt},
      {"the table's own prefix length",
       {{"stats", R"({"maxValues":{"s":"abcdef"}})"}},
       4,
       "(unknown)",
       "(unknown)",
       "(unknown)",
       "(unknown)",
       std::nullopt,
       std::nullopt},
      {"a checkpoint's parsed statistics",
       {{"stats_parsed",
         {{"numRecords", 3}, {"minValues", {{"col-1", 1}}}, {"maxValues", {{"col-1", 2}}}}}},
       kDefaultStatsStringPrefix,
       "1",
       "2",
       "(unknown)",
       "(unknown)",
       std::nullopt,
       3},
      {"malformed text",
       {{"stats", R"({"numRecords":3,"minValues":)"}},
       kDefaultStatsStringPrefix,
       "(unknown)",
       "(unknown)",
       "(unknown)",
       "(unknown)",
       std::nullopt,
       std::nullopt},
      {"statistics of the wrong shape",
       {{"stats", R"({"numRecords":-1,"minValues":[1],"nullCount":{"col-1":"x"}})"}},
       kDefaultStatsStringPrefix,
       "(unknown)",
       "(unknown)",
       "(unknown)",
       "(unknown)",
       std::nullopt,
       std::nullopt},
      {"too large to be parsed",
       {{"stats",
         R"({"minValues":{"col-1":1},"pad":")" + std::string(kMaxStatsTextBytes, 'x') + "\"}"}},
       kDefaultStatsStringPrefix,
       "(unknown)",
       "(unknown)",
       "(unknown)",
       "(unknown)",
       std::nullopt,
       std::nullopt},
  };
  // There is one cell although the schema has three columns: cells follow the partition columns
  // alone, so schema index 2 is served by cell 0.
  const auto cells = std::vector<columnar::ArrayPtr>{
      make_bytes_cell(columnar::make_type(columnar::TypeId::Utf8), "eu")};
  for (const auto& c : cases) {
    const FileStats s = add_file_stats(c.add, columns(), cells, c.prefix);
    // Malformed or oversized statistics must still give one entry per column. The assertion also
    // guards the indexing below.
    ASSERT_EQ(s.columns.size(), 3u) << c.name;
    EXPECT_EQ(text_of(s.columns[0].min), c.n_min) << c.name;
    EXPECT_EQ(text_of(s.columns[0].max), c.n_max) << c.name;
    EXPECT_EQ(text_of(s.columns[1].min), c.s_min) << c.name;
    EXPECT_EQ(text_of(s.columns[1].max), c.s_max) << c.name;
    EXPECT_EQ(s.columns[0].null_count, c.n_nulls) << c.name;
    // The table holds signed counts and the result an unsigned one, so only a present value is
    // converted. The case with numRecords -1 expects no count at all, not -1 wrapped to a huge
    // number.
    EXPECT_EQ(s.rows, c.rows ? std::optional<uint64_t>(*c.rows) : std::nullopt) << c.name;
    // The partition value is the file's, whatever its statistics say.
    ASSERT_TRUE(s.columns[2].partition) << c.name;
    // Checked before the dereference on the next line, so a lost cell fails the test instead of
    // crashing it.
    ASSERT_TRUE(s.columns[2].value) << c.name;
    EXPECT_EQ(s.columns[2].value->bytes(0), "eu") << c.name;
  }
}

// The length decides which text maxima survive, since one is kept only when it is shorter. With 0
// no string is shorter, so every text maximum is dropped.
TEST(DeltaFileStats, PrefixLengthFromTheTableConfiguration) {
  EXPECT_EQ(stats_string_prefix(json::object()), kDefaultStatsStringPrefix);
  // The configuration holds its numbers as JSON strings, so "8" has to be parsed into 8.
  EXPECT_EQ(stats_string_prefix({{"delta.dataSkippingStringPrefixLength", "8"}}), 8u);
  // Unreadable: no text maximum is trusted.
  EXPECT_EQ(stats_string_prefix({{"delta.dataSkippingStringPrefixLength", "eight"}}), 0u);
}

}  // namespace
}  // namespace platform::lake::delta
