// The rows of a row group a condition keeps by its columns' page indexes: pages of different
// columns with different row boundaries, AND as intersection, OR as union, and every row kept
// where the index cannot judge (no ColumnIndex, an expression over two columns).
#include "platform/columnar/query/page_selection.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/columnar/query/bind.hpp"
#include "platform/columnar/query/expression.hpp"

namespace platform::query {
namespace {

using parquet::ChunkPageIndex;
using parquet::ColumnDescriptor;
using parquet::RowRanges;

constexpr int64_t kRows = 60;

std::string le32(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

// A chunk of `pages` pages of equal rows, page p holding the values [lo(p), hi(p)].
ChunkPageIndex pages(int count, int32_t (*lo)(int), int32_t (*hi)(int), bool column_index = true) {
  ChunkPageIndex idx;
  idx.group_rows = kRows;
  parquet::ColumnIndex ci;
  for (int p = 0; p < count; ++p) {
    idx.offsets.pages.push_back({1000 + p * 100, 100, p * (kRows / count)});
    ci.null_pages.push_back(false);
    ci.min_values.push_back(le32(lo(p)));
    ci.max_values.push_back(le32(hi(p)));
  }
  ci.null_counts = std::vector<int64_t>(static_cast<size_t>(count), 0);
  if (column_index) idx.columns = std::move(ci);
  return idx;
}

struct Fixture {
  parquet::DerivedSchema derived;
  parquet::PageIndexes indexes;

  Fixture() {
    auto schema = std::make_shared<columnar::Schema>();
    for (const char* name : {"a", "b", "n"}) {
      ColumnDescriptor c;
      c.path = {name};
      c.physical_type = parquet::PhysicalType::Int32;
      c.max_definition_level = 1;
      c.type = columnar::make_type(columnar::TypeId::Int32);
      derived.columns.push_back(c);
      schema->fields.push_back({name, c.type});
      derived.field_column.push_back(static_cast<int>(derived.field_column.size()));
    }
    derived.schema = schema;
    // a: 6 pages of 10 rows holding their row numbers; b: 4 pages of 15 rows, page p holding
    // 100p..100p+14; n: an OffsetIndex without a ColumnIndex.
    indexes.chunks[{0, 0}] = pages(
        6, [](int p) { return p * 10; }, [](int p) { return p * 10 + 9; });
    indexes.chunks[{0, 1}] = pages(
        4, [](int p) { return p * 100; }, [](int p) { return p * 100 + 14; });
    indexes.chunks[{0, 2}] = pages(
        6, [](int) { return 0; }, [](int) { return 0; }, false);
  }
};

TEST(PageSelection, RowsKeptByTheConditionsColumns) {
  const Fixture f;
  const RowRanges all = {{0, kRows}};
  struct Case {
    const char* where;
    RowRanges rows;
  };
  const std::vector<Case> cases = {
      {"a = 13", {{10, 20}}},
      {"a < 5 OR a >= 55", {{0, 10}, {50, 60}}},
      {"a BETWEEN 25 AND 34", {{20, 40}}},
      {"a = 35 AND b = 205", {{30, 40}}},  // a's page 30..39 within b's page 30..44
      {"a = 13 AND b = 205", {}},
      {"a = 13 OR b = 305", {{10, 20}, {45, 60}}},
      {"(a = 13 OR a = 52) AND b >= 100", {{15, 20}, {50, 60}}},
      {"a IS NULL", {}},   // every page counts no null
      {"a + b = 7", all},  // one expression over two columns
      {"n = 5", all},      // no ColumnIndex
      {"a = 13 AND n = 5", {{10, 20}}},
      {"a = 13 OR n = 5", all},
      {"a > 1000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto e = parse_expression(c.where);
    ASSERT_TRUE(e);
    auto bound = bind(*e, *f.derived.schema);
    ASSERT_TRUE(bound) << bound.error().message();
    EXPECT_EQ(rows_to_read(*bound, f.derived, f.indexes, 0, kRows), c.rows);
    // A group without indexes keeps every row.
    EXPECT_EQ(rows_to_read(*bound, f.derived, f.indexes, 1, kRows), all);
  }
}

TEST(PageSelection, CountsThePagesJudged) {
  const Fixture f;
  auto e = parse_expression("a = 13");
  ASSERT_TRUE(e);
  auto bound = bind(*e, *f.derived.schema);
  ASSERT_TRUE(bound);
  PruneCounts counts;
  rows_to_read(*bound, f.derived, f.indexes, 0, kRows, &counts);
  EXPECT_EQ(counts.pages_kept, 1);
  EXPECT_EQ(counts.pages_skipped, 5);
}

}  // namespace
}  // namespace platform::query
