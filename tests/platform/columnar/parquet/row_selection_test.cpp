// Reading chosen rows of row groups: the page index decoded and checked, pages without a chosen
// row left unread (their bodies are damaged here, so reading one fails), rows inside pages
// passed over, for flat columns with and without an OffsetIndex and for a struct's leaf.
#include "platform/columnar/parquet/row_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "parquet_builder.hpp"
#include "platform/columnar/parquet/page_index.hpp"
#include "platform/columnar/parquet/reader.hpp"
#include "platform/columnar/value_text.hpp"
#include "reader_helper.hpp"

namespace {

using namespace parquet_test;
using platform::parquet::BatchReaderOptions;
using platform::parquet::PageLocation;
using platform::parquet::ParquetReader;
using platform::parquet::RowRanges;

// Builds small files whose cells follow from the row number, reads chosen or predicate-kept rows
// back, and compares them with rows computed by arithmetic. layout describes a file, build_parquet
// and write_temp put it on disk, read drains a batch reader into text rows, and expected gives the
// matching answer. Damaged pages act as tripwires: a result without an error shows they were
// passed over. Other tests break the offset index, feed the index decoders hand-made bytes, or
// compare partial reads of corpus files with whole ones. The case tables below depend on these
// sizes.
constexpr int kPages = 6;      // data pages per chunk
constexpr int kPageRows = 10;  // rows per page
constexpr int kGroupRows = kPages * kPageRows;

// A file of two row groups of kGroupRows rows: "id" (required int32, the row's number in the
// file), "name" (optional text, null on every fifth row) and "s" (a struct of one optional
// int32, the row number times 10). The flat columns' pages in `damaged` (by page number within
// each chunk) carry a wrong CRC, so reading any of them fails; the struct's leaf decodes the rows
// it passes over, so its pages are sound.
struct Options {
  bool page_index = true;
  std::vector<int> damaged;
  std::function<void(std::vector<PageLocation>&)> edit_locations;  // every "id" chunk's
  // Replaces the length the footer states for the "id" offset index, leaving the index bytes
  // alone.
  std::optional<int64_t> offset_index_length;
};

// Both groups get the same page shape and the same options, so a page number in `damaged` is
// broken in both of them.
FileLayout layout(const Options& o) {
  FileLayout f;
  f.page_index = o.page_index;
  f.columns.push_back({"id", PhysicalType::Int32, Repetition::Required});
  ColumnLayout name{"name", PhysicalType::ByteArray, Repetition::Optional};
  name.converted = 0;  // UTF8
  f.columns.push_back(name);
  ColumnLayout x{"x", PhysicalType::Int32, Repetition::Optional};
  // The chunk metadata names a leaf by its full path, while the schema element is just "x";
  // without this the builder would fall back to the bare name.
  x.path = {"s", "x"};
  f.columns.push_back(x);
  // Opens group s ahead of column 2 with one child, which makes x its leaf.
  f.groups.push_back({2, "s", Repetition::Optional, 1});
  for (int g = 0; g < 2; ++g) {
    RowGroupLayout rg;
    rg.num_rows = kGroupRows;
    ChunkLayout id, text, leaf;
    id.edit_locations = o.edit_locations;
    id.offset_index_length = o.offset_index_length;
    for (int p = 0; p < kPages; ++p) {
      std::vector<int32_t> ids, tens;
      std::vector<std::string> names;
      std::vector<int> def, leaf_def;
      for (int r = 0; r < kPageRows; ++r) {
        // The row number runs through the whole file: group 1, page 2, row 3 is 60 + 20 + 3 = 83.
        const int row = g * kGroupRows + p * kPageRows + r;
        ids.push_back(row);
        tens.push_back(row * 10);
        // Level 2 means that both the optional struct and its optional x are present, so this
        // column has no nulls.
        leaf_def.push_back(2);
        // Level 0 marks a null, and its string is left out of `names`, as PLAIN values cover
        // present cells only. Each page thus has ten levels but eight strings.
        def.push_back(row % 5 != 0);
        if (row % 5 != 0) names.push_back("n" + std::to_string(row));
      }
      const bool bad = std::find(o.damaged.begin(), o.damaged.end(), p) != o.damaged.end();
      PageLayout a{PageType::DataPage, kPageRows, PageEncoding::Plain, {}, plain_int32(ids)};
      a.crc = true;
      a.corrupt_crc = bad;
      // Ids ascend within a page, so its first and last are the bounds, stored as raw int32 bytes
      // that DecodesLocationsAndBounds copies back out. The other two columns set no bounds.
      a.min = std::string(reinterpret_cast<const char*>(&ids.front()), 4);
      a.max = std::string(reinterpret_cast<const char*>(&ids.back()), 4);
      id.pages.push_back(a);
      // One bit covers levels 0 and 1 of a lone optional column; the struct's leaf below needs two
      // bits for level 2. Both are v1 pages and so take the length prefix.
      PageLayout b{PageType::DataPage, kPageRows, PageEncoding::Plain, rle_levels(def, 1, true),
                   plain_strings(names)};
      b.crc = true;
      b.corrupt_crc = bad;
      text.pages.push_back(b);
      PageLayout c{PageType::DataPage, kPageRows, PageEncoding::Plain,
                   rle_levels(leaf_def, 2, true), plain_int32(tens)};
      c.crc = true;
      leaf.pages.push_back(c);
    }
    rg.chunks = {id, text, leaf};
    f.row_groups.push_back(rg);
  }
  return f;
}

struct Read {
  std::string error;
  std::vector<std::string> rows;  // "id name s" per row
  std::vector<int64_t> batch_sizes;
};

// Stops at the first failure and puts its message in `error`. A failure to open leaves `rows`
// empty, while one from next() keeps the rows gathered so far, so tests check `error` before
// comparing rows. Leaving `columns` empty gives the three cells that expected_row formats.
Read read(const std::string& path, std::vector<std::optional<RowRanges>> ranges, int64_t batch_size,
          std::vector<int> columns = {}) {
  Read out;
  auto file = platform::RandomAccessFile::open(path);
  if (!file) return {file.error().message()};
  auto reader = ParquetReader::open(*file);
  if (!reader) return {reader.error().message()};
  BatchReaderOptions opts;
  opts.batch_size = batch_size;
  opts.columns = std::move(columns);
  opts.row_ranges = std::move(ranges);
  auto batches = (*reader)->batch_reader(opts);
  if (!batches) return {batches.error().message()};
  while (true) {
    auto b = (*batches)->next();
    if (!b) {
      out.error = b.error().message();
      return out;
    }
    // A null batch without an error marks the end.
    if (!*b) break;
    out.batch_sizes.push_back((*b)->num_rows);
    for (int64_t r = 0; r < (*b)->num_rows; ++r) {
      std::string row;
      for (const auto& col : (*b)->columns) {
        // Not an ASSERT, since gtest's fatal checks need a function returning void.
        EXPECT_TRUE(col->layout_ok());
        row += (row.empty() ? "" : " ") + platform::columnar::value_text(*col, r);
      }
      out.rows.push_back(row);
    }
  }
  return out;
}

// Row 7 gives "7 n7 {x:70}" and row 5 gives "5 NULL {x:50}", so this fits reads of the three
// columns together, not of a subset.
std::string expected_row(int row) {
  return std::to_string(row) + " " + (row % 5 ? "n" + std::to_string(row) : "NULL") +
         " {x:" + std::to_string(row * 10) + "}";
}

// The rows the selection names, in file order.
std::vector<std::string> expected(const std::vector<std::optional<RowRanges>>& ranges) {
  std::vector<std::string> out;
  for (int g = 0; g < 2; ++g) {
    // A group past the end of `ranges`, or one holding nullopt, is read whole. An empty RowRanges
    // is different: it chooses nothing.
    const bool all = static_cast<size_t>(g) >= ranges.size() || !ranges[g];
    for (int r = 0; r < kGroupRows; ++r) {
      bool chosen = all;
      if (!all)
        for (const auto& range : *ranges[g]) chosen = chosen || (r >= range.begin && r < range.end);
      if (chosen) out.push_back(expected_row(g * kGroupRows + r));
    }
  }
  return out;
}

// A page listed in `damaged` must hold no chosen row in either group. With rows 8-11 of the first
// and 55-59 of the second, pages 0, 1 and 5 are needed, so 2, 3 and 4 can be broken.
struct SelectionCase {
  const char* name;
  std::vector<std::optional<RowRanges>> ranges;
  std::vector<int> damaged;  // pages holding none of the chosen rows, in either group
  int64_t batch_size;
};

// Pages 0..5 hold rows 0-9, 10-19, ... 50-59 of each group.
const std::vector<SelectionCase> kSelections = {
    {"one row in one page", {RowRanges{{13, 14}}, RowRanges{}}, {0, 2, 3, 4, 5}, 1024},
    {"rows across a page boundary, batches of 4",
     {RowRanges{{8, 12}}, RowRanges{{55, 60}}},
     {2, 3, 4},
     4},
    {"runs in several pages and both groups",
     {RowRanges{{0, 1}, {25, 27}, {59, 60}}, RowRanges{{0, 3}, {41, 45}}},
     {3},
     3},
    {"the whole first group, part of the second", {std::nullopt, RowRanges{{30, 40}}}, {}, 7},
    {"no row of the first group", {RowRanges{}, RowRanges{{5, 6}, {50, 51}}}, {1, 2, 3, 4}, 1024},
};

class RowSelection : public ::testing::TestWithParam<bool> {};  // with or without page index

// The empty error shows that the damaged pages stayed unread, since reading one fails its CRC
// check; comparing the rows then shows that passing over pages lost or shifted nothing.
TEST_P(RowSelection, BatchesHoldTheChosenRowsAndPagesWithoutOneAreNotRead) {
  const bool page_index = GetParam();
  for (const SelectionCase& c : kSelections) {
    SCOPED_TRACE(c.name);
    Options o;
    o.page_index = page_index;
    // Without an index, flat columns pass over whole pages by their value counts.
    o.damaged = c.damaged;
    const std::string path =
        write_temp(std::string("selection_") + (page_index ? "pi" : "nopi") + ".parquet",
                   build_parquet(layout(o)));
    const Read got = read(path, c.ranges, c.batch_size);
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.rows, expected(c.ranges));
    // Batches are filled across gaps and group ends, so just the last may be short: 4 rows of one
    // group and 7 of the other at size 3 come as 3, 3, 3, 2. Adding 1 to `b` rather than
    // subtracting from the size avoids wrapping when there are no batches.
    for (size_t b = 0; b + 1 < got.batch_sizes.size(); ++b)
      EXPECT_EQ(got.batch_sizes[b], c.batch_size) << "batch " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(PageIndex, RowSelection, ::testing::Values(true, false));

// Page 3 holds rows 30-39, so choosing rows 31 and 32 forces it to be read. Columns 0 and 1 are
// the flat ones, which carry the damage.
TEST(RowSelection, ADamagedPageWithAChosenRowIsStillAnError) {
  for (bool page_index : {true, false}) {
    Options o;
    o.page_index = page_index;
    o.damaged = {3};
    const std::string path = write_temp("selection_damaged.parquet", build_parquet(layout(o)));
    const Read got = read(path, {RowRanges{{31, 33}}, RowRanges{}}, 1024, {0, 1});
    EXPECT_NE(got.error.find("fails its CRC check"), std::string::npos) << got.error;
  }
}

// Ranges must be non-empty, ascending, inside the group and apart: {0, 5} and {5, 6} touch, so
// they count as one range written badly. The message must name the group, 0 here because one entry
// is passed.
TEST(RowSelection, RangesThatAreNotNormalisedAreRefused) {
  const std::string path = write_temp("selection_bad.parquet", build_parquet(layout({})));
  const std::vector<std::pair<const char*, RowRanges>> cases = {
      {"touching", {{0, 5}, {5, 6}}},
      {"out of order", {{10, 12}, {3, 4}}},
      {"empty", {{4, 4}}},
      {"past the group", {{55, 61}}},
      {"negative", {{-1, 2}}},
  };
  for (const auto& [name, ranges] : cases) {
    SCOPED_TRACE(name);
    const Read got = read(path, {ranges}, 1024);
    EXPECT_NE(got.error.find("row group 0"), std::string::npos) << got.error;
  }
}

// A hostile OffsetIndex is left out: the chunk is then read whole, and the rows stay right.
TEST(PageIndex, BrokenOffsetIndexesAreIgnored) {
  using Edit = std::function<void(std::vector<PageLocation>&)>;
  // Each edit breaks one rule, in the "id" chunk of both groups. Offset 2 falls inside the leading
  // magic, as the first chunk starts at 4, and first row 60 is one past the group's last row, 59.
  const std::vector<std::pair<const char*, Edit>> cases = {
      {"first row not 0", [](auto& l) { l[0].first_row_index = 1; }},
      {"first rows not ascending", [](auto& l) { l[3].first_row_index = l[2].first_row_index; }},
      {"first row past the group", [](auto& l) { l[5].first_row_index = kGroupRows; }},
      {"page before the chunk", [](auto& l) { l[0].offset = 2; }},
      {"page past the chunk", [](auto& l) { l[5].compressed_page_size += 1000; }},
      {"pages overlapping", [](auto& l) { l[2].offset = l[1].offset + 1; }},
      {"page of no bytes", [](auto& l) { l[1].compressed_page_size = 0; }},
      {"no pages", [](auto& l) { l.clear(); }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    Options o;
    o.edit_locations = edit;
    const std::string path = write_temp("index_broken.parquet", build_parquet(layout(o)));
    auto file = platform::RandomAccessFile::open(path);
    ASSERT_TRUE(file);
    auto reader = ParquetReader::open(*file);
    ASSERT_TRUE(reader) << reader.error().message();
    const std::vector<int> groups = {0, 1}, columns = {0, 1};
    const auto idx = (*reader)->read_page_indexes(groups, columns, true);
    EXPECT_EQ(idx.find(0, 0), nullptr);
    EXPECT_NE(idx.find(0, 1), nullptr);  // the other column's index is sound
    const std::vector<std::optional<RowRanges>> ranges = {RowRanges{{12, 14}, {47, 48}},
                                                          RowRanges{{59, 60}}};
    const Read got = read(path, ranges, 1024);
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.rows, expected(ranges));
  }
}

TEST(PageIndex, LengthsBeyondTheLimitOrTheFileAreIgnored) {
  // The index itself is sound and only its stated length is not: one byte over the reader's limit,
  // far past the end of this small file, or zero.
  for (int64_t length : {platform::parquet::kMaxPageIndexBytes + 1, int64_t{1} << 30, int64_t{0}}) {
    SCOPED_TRACE(length);
    Options o;
    o.offset_index_length = length;
    const std::string path = write_temp("index_length.parquet", build_parquet(layout(o)));
    auto file = platform::RandomAccessFile::open(path);
    auto reader = ParquetReader::open(*file);
    ASSERT_TRUE(reader) << reader.error().message();
    const std::vector<int> groups = {0}, columns = {0};
    EXPECT_EQ((*reader)->read_page_indexes(groups, columns, false).find(0, 0), nullptr);
  }
}

TEST(PageIndex, DecodesLocationsAndBounds) {
  const std::string path = write_temp("index_sound.parquet", build_parquet(layout({})));
  auto file = platform::RandomAccessFile::open(path);
  auto reader = ParquetReader::open(*file);
  ASSERT_TRUE(reader);
  // Group 1 tells row positions from values: rows_of counts from the group's start, while the
  // bounds hold file-wide ids. Page 2 covers rows 20 to 30, end exclusive, with min 80 and max 89.
  const std::vector<int> groups = {1}, columns = {0};
  const auto idx = (*reader)->read_page_indexes(groups, columns, true);
  const auto* chunk = idx.find(1, 0);
  ASSERT_NE(chunk, nullptr);
  ASSERT_EQ(chunk->offsets.pages.size(), static_cast<size_t>(kPages));
  ASSERT_TRUE(chunk->columns);
  for (int p = 0; p < kPages; ++p) {
    EXPECT_EQ(chunk->rows_of(static_cast<size_t>(p)),
              (std::pair<int64_t, int64_t>{p * kPageRows, (p + 1) * kPageRows}));
    int32_t min = 0, max = 0;
    // This check has to be fatal, because the copy below reads four bytes.
    ASSERT_EQ(chunk->columns->min_values[static_cast<size_t>(p)].size(), 4u);
    std::memcpy(&min, chunk->columns->min_values[static_cast<size_t>(p)].data(), 4);
    std::memcpy(&max, chunk->columns->max_values[static_cast<size_t>(p)].data(), 4);
    EXPECT_EQ(min, kGroupRows + p * kPageRows);
    EXPECT_EQ(max, kGroupRows + p * kPageRows + kPageRows - 1);
  }
}

// An index sound in itself that disagrees with the pages: reading must not hand out wrong rows.
TEST(PageIndex, AnIndexThatMisplacesRowsIsAnError) {
  Options o;
  // First rows become 0, 9, 18, 27, 36 and 45. They start at 0, ascend and stay inside the group,
  // so none of the rules tested above is broken. By this index row 20 lies in page 2 as its third
  // row, though that page really begins with row 20. The fault shows once a page yields ten rows
  // where the index allows nine.
  o.edit_locations = [](auto& l) {
    for (size_t p = 1; p < l.size(); ++p) l[p].first_row_index = static_cast<int64_t>(p) * 9;
  };
  const std::string path = write_temp("index_misplaced.parquet", build_parquet(layout(o)));
  const Read got = read(path, {RowRanges{{20, 21}}, RowRanges{}}, 1024, {0});
  EXPECT_NE(got.error.find("offset index says 9 rows"), std::string::npos) << got.error;
}

// Late materialisation: "id" decoded first, the rows whose id is in `wanted` kept, "name" and
// the struct decoded only for them. The flat columns' damaged pages hold no kept row.
struct PredicateCase {
  const char* name;
  std::vector<int> wanted;  // ids, ascending
  std::vector<std::optional<RowRanges>> ranges;
  std::vector<int> damaged;
  int64_t batch_size;
};

// In the last case id 21 lies in {18, 25} and id 95 is row 35 of the second group, inside {30,
// 40}. Pages 2 and 3 hold them, so the other four may be broken. Wanted ids must lie in the chosen
// ranges, because the test expects a row back for each of them.
const std::vector<PredicateCase> kPredicates = {
    {"one row", {13}, {}, {0, 2, 3, 4, 5}, 1024},
    {"rows in several pages and batches", {3, 4, 5, 29, 30, 61, 119}, {}, {4}, 8},
    {"no row", {}, {}, {0, 1, 2, 3, 4, 5}, 16},
    {"every row of a batch", {0, 1, 2, 3, 4, 5, 6}, {}, {1, 2, 3, 4, 5}, 7},
    // Rows 18 and 19 are chosen but not kept: their page is passed over whole.
    {"with chosen ranges", {21, 95}, {RowRanges{{18, 25}}, RowRanges{{30, 40}}}, {0, 1, 4, 5}, 5},
};

TEST(RowSelection, APredicateKeepsRowsAndTheOtherColumnsDecodeOnlyThose) {
  // On two threads the predicate's column reads ahead of the others.
  for (const auto& [page_index, threads] :
       {std::pair{true, 1}, {false, 1}, {true, 2}, {false, 2}}) {
    for (const PredicateCase& c : kPredicates) {
      SCOPED_TRACE(std::string(c.name) + (page_index ? ", page index" : "") + ", " +
                   std::to_string(threads) + " threads");
      Options o;
      o.page_index = page_index;
      o.damaged = c.damaged;
      // The predicate's own column is decoded for every row it is asked about: keep it sound.
      const std::string path = write_temp("predicate.parquet", [&] {
        // layout damages both flat columns, so the flag is cleared again on chunk 0 alone. The
        // "name" chunk keeps its broken pages and so reveals a page decoded without need.
        FileLayout f = layout(o);
        for (auto& g : f.row_groups)
          for (auto& p : g.chunks[0].pages) p.corrupt_crc = false;
        return build_parquet(f);
      }());
      auto file = platform::RandomAccessFile::open(path);
      auto reader = ParquetReader::open(*file);
      ASSERT_TRUE(reader);
      BatchReaderOptions opts;
      opts.batch_size = c.batch_size;
      opts.threads = threads;
      opts.row_ranges = c.ranges;
      platform::parquet::RowPredicate predicate;
      // The fields listed here are decoded first and handed to `keep`; the others wait for its
      // answer.
      predicate.fields = {0};
      int64_t asked = 0;
      predicate.keep =
          [&](const platform::columnar::RecordBatch& b) -> platform::Res<std::vector<int64_t>> {
        EXPECT_EQ(b.columns[1], nullptr);  // not decoded before the predicate answers
        asked += b.num_rows;
        std::vector<int64_t> kept;
        // The answer is a list of positions within this batch, not of ids, and it must ascend,
        // which walking `r` upwards ensures.
        for (int64_t r = 0; r < b.num_rows; ++r)
          if (std::binary_search(c.wanted.begin(), c.wanted.end(), b.columns[0]->value<int32_t>(r)))
            kept.push_back(r);
        return kept;
      };
      opts.predicate = predicate;
      auto batches = (*reader)->batch_reader(opts);
      ASSERT_TRUE(batches);
      std::vector<std::string> rows;
      int64_t rows_read = 0;
      while (true) {
        // An error travels inside the run rather than in place of it, and a run with no batches
        // marks the end.
        platform::parquet::BatchRun run = (*batches)->next_run(3);
        ASSERT_FALSE(run.error) << run.error->message();
        if (run.batches.empty()) break;
        ASSERT_EQ(run.rows_read.size(), run.batches.size());
        for (size_t k = 0; k < run.batches.size(); ++k) {
          // Counts the rows consumed for the batch, including those the predicate dropped, so it
          // can exceed the batch's num_rows.
          rows_read += run.rows_read[k];
          const auto& b = run.batches[k];
          for (int64_t r = 0; r < b.num_rows; ++r) {
            std::string row;
            for (const auto& col : b.columns) {
              ASSERT_EQ(col->length, b.num_rows);
              row += (row.empty() ? "" : " ") + platform::columnar::value_text(*col, r);
            }
            rows.push_back(row);
          }
        }
      }
      std::vector<std::string> want;
      const std::vector<std::string> chosen = expected(c.ranges);
      for (int id : c.wanted) want.push_back(expected_row(id));
      EXPECT_EQ(rows, want);
      // Dropped rows count in both totals. With the chosen ranges {18, 25} and {30, 40}, 7 + 10 =
      // 17 rows are read and asked about, though two come back.
      EXPECT_EQ(rows_read, static_cast<int64_t>(chosen.size()));
      EXPECT_EQ(asked, static_cast<int64_t>(chosen.size()));
    }
  }
}

TEST(RowSelection, APredicateFailureEndsTheRunAsThePredicates) {
  const std::string path = write_temp("predicate_fails.parquet", build_parquet(layout({})));
  auto file = platform::RandomAccessFile::open(path);
  auto reader = ParquetReader::open(*file);
  ASSERT_TRUE(reader);
  using Keep =
      std::function<platform::Res<std::vector<int64_t>>(const platform::columnar::RecordBatch&)>;
  const std::vector<std::tuple<const char*, Keep, std::string>> cases = {
      {"an error on the third batch",
       [calls = 0](
           const platform::columnar::RecordBatch&) mutable -> platform::Res<std::vector<int64_t>> {
         // The counter lives in the closure. Each reader is given a copy of the untouched original
         // in `cases`, so counting starts from 0 for both thread settings.
         if (++calls == 3) return platform::Error::invalid_argument("no good");
         return std::vector<int64_t>{0};
       },
       "no good"},
      {"rows out of order",
       [](const platform::columnar::RecordBatch&) -> platform::Res<std::vector<int64_t>> {
         return std::vector<int64_t>{1, 0};
       },
       "not ascending"},
      {"a row past the batch",
       [](const platform::columnar::RecordBatch& b) -> platform::Res<std::vector<int64_t>> {
         // num_rows is one past the last valid position; it is reported with the same message as a
         // wrong order.
         return std::vector<int64_t>{b.num_rows};
       },
       "not ascending"},
  };
  for (const auto& [name, keep, message] : cases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(threads) + " threads");
      BatchReaderOptions opts;
      opts.batch_size = 10;
      opts.threads = threads;
      // Fields 0 and 2 are "id" and the struct, so the predicate sees two columns with "name"
      // between them.
      opts.predicate = platform::parquet::RowPredicate{{0, 2}, keep};
      auto batches = (*reader)->batch_reader(opts);
      ASSERT_TRUE(batches);
      platform::parquet::BatchRun run = (*batches)->next_run(5);
      ASSERT_TRUE(run.error);
      // Tells a failure of the predicate from one in reading the file. Positions that break the
      // rules count as the predicate's failure too.
      EXPECT_TRUE(run.predicate_failed);
      EXPECT_NE(run.error->message().find(message), std::string::npos) << run.error->message();
      if (message == "no good") {
        // A failure does not discard finished work: the two batches before it still arrive. The
        // predicate keeps position 0 of ten-row batches, so the second one starts with id 10.
        ASSERT_EQ(run.batches.size(), 2u);  // those before the failing one
        EXPECT_EQ(platform::columnar::value_text(*run.batches[1].columns[0], 0), "10");
      }
    }
  }
}

// The decoders bound what an index may make them hold by its count of pages, not its bytes.
TEST(PageIndex, ListsOfMorePagesThanTheLimitAreRefused) {
  // Hand-writes an OffsetIndex holding field 1 `lists` times. Entries advance by one byte and one
  // row, so they ascend without overlap. Repeating the field works because the writer falls back
  // to its long form when the id does not advance.
  const auto locations = [](uint32_t pages, int lists) {
    CompactWriter w;
    w.begin_struct();
    for (int l = 0; l < lists; ++l) {
      w.list_field(1, 12, pages);
      for (uint32_t p = 0; p < pages; ++p) {
        w.begin_struct();
        w.i64(1, 4 + p);
        w.i32(2, 1);
        w.i64(3, p);
        w.end_struct();
      }
    }
    w.end_struct();
    return w.bytes;
  };
  // Hand-writes a ColumnIndex: `pages` false null flags, then min and max lists of zero-length
  // strings, one byte per entry, then boundary order 1, which is ascending.
  const auto bounds = [](uint32_t pages) {
    CompactWriter w;
    w.begin_struct();
    w.list_field(1, 1, pages);
    for (uint32_t p = 0; p < pages; ++p) w.byte(2);
    for (int16_t id : {2, 3}) {
      w.list_field(id, 8, pages);
      for (uint32_t p = 0; p < pages; ++p) w.byte(0);
    }
    w.i32(4, 1);
    w.end_struct();
    return w.bytes;
  };
  using platform::parquet::decode_column_index;
  using platform::parquet::decode_offset_index;
  using platform::parquet::kMaxIndexedPages;
  // The limit is inclusive: exactly kMaxIndexedPages is accepted and one more is refused.
  EXPECT_TRUE(decode_offset_index(locations(kMaxIndexedPages, 1)));
  auto over = decode_offset_index(locations(kMaxIndexedPages + 1, 1));
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message().find("limit of " + std::to_string(kMaxIndexedPages)),
            std::string::npos)
      << over.error().message();
  // Each list of three stays under the limit of 4, so the refusal must come from the repetition;
  // the two together would hold six pages.
  auto twice = decode_offset_index(locations(3, 2), 4);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message().find("twice"), std::string::npos);
  auto ci = decode_column_index(bounds(5), 5);
  ASSERT_TRUE(ci);
  EXPECT_EQ(ci->boundary_order, platform::parquet::BoundaryOrder::Ascending);
  EXPECT_EQ(ci->min_values.size(), 5u);
  EXPECT_FALSE(decode_column_index(bounds(6), 5));
}

// Real files of every layout (dictionaries, v2 pages, delta encodings, nested lists and maps,
// page indexes): chosen rows, and rows a predicate keeps, are the same rows a whole read gives.
TEST(RowSelection, CorpusFilesGiveTheRowsOfAWholeRead) {
  const std::vector<std::string> files = {
      "alltypes_tiny_pages_plain.parquet",
      "alltypes_dictionary.parquet",
      "datapage_v2.snappy.parquet",
      "delta_byte_array.parquet",
      "delta_encoding_optional_column.parquet",
      "nested_lists.snappy.parquet",
      "list_columns.parquet",
      "nullable.impala.parquet",
      "data_index_bloom_encoding_stats.parquet",
      "dict-page-offset-zero.parquet",
      "repeated_no_annotation.parquet",
      "rle_boolean_encoding.parquet",
  };
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const ReadResult whole = read_all(corpus(name), 1024);
    ASSERT_TRUE(whole.ok) << whole.error;
    auto file = platform::RandomAccessFile::open(corpus(name));
    ASSERT_TRUE(file);
    auto reader = ParquetReader::open(*file);
    ASSERT_TRUE(reader);
    // Per group: rows 1, 3..4 and the last third; the rows they are of the whole read.
    std::vector<std::optional<RowRanges>> ranges;
    // Row numbers within the whole file, whereas `ranges` counts from each group's start; `first`
    // is the offset between the two.
    std::vector<size_t> chosen;
    size_t first = 0;
    for (const auto& g : (*reader)->metadata().row_groups) {
      const int64_t rows = g.num_rows;
      RowRanges r;
      // A group of 8 rows yields {1, 2}, {3, 5} and {6, 8}. With 2 rows the last third is empty
      // and {3, 5} starts past the end, so both are dropped.
      for (auto [b, e] : {std::pair<int64_t, int64_t>{1, 2}, {3, 5}, {rows - rows / 3, rows}})
        if (b < rows && b < e) r.push_back({b, std::min(e, rows)});
      // Needed because the reader refuses ranges that overlap or touch. In a group of 5 rows the
      // last third is {4, 5}, which lies inside {3, 5}.
      r = platform::parquet::normalise(r);
      for (const auto& range : r)
        for (int64_t i = range.begin; i < range.end; ++i) chosen.push_back(first + i);
      ranges.push_back(r);
      first += static_cast<size_t>(rows);
    }
    // Batches of 3 keep one run each; batches of 200 keep 100 scattered runs, which the other
    // fields read whole and cut.
    for (int64_t batch_size : {3, 200}) {
      for (bool with_predicate : {false, true}) {
        SCOPED_TRACE(with_predicate ? "and every other row kept" : "chosen rows");
        SCOPED_TRACE(batch_size);
        BatchReaderOptions opts;
        opts.batch_size = batch_size;
        opts.row_ranges = ranges;
        if (with_predicate)
          opts.predicate = platform::parquet::RowPredicate{
              {0},
              [](const platform::columnar::RecordBatch& b) -> platform::Res<std::vector<int64_t>> {
                std::vector<int64_t> kept;
                // Keeps positions 1, 3, 5 and so on, so a batch of a single row keeps none.
                for (int64_t r = 1; r < b.num_rows; r += 2) kept.push_back(r);
                return kept;
              }};
        auto batches = (*reader)->batch_reader(opts);
        ASSERT_TRUE(batches) << batches.error().message();
        std::vector<std::vector<std::string>> got;
        while (true) {
          auto b = (*batches)->next();
          ASSERT_TRUE(b) << b.error().message();
          if (!*b) break;
          for (int64_t r = 0; r < (*b)->num_rows; ++r) {
            std::vector<std::string> row;
            for (const auto& col : (*b)->columns) {
              ASSERT_TRUE(col->layout_ok());
              row.push_back(platform::columnar::value_text(*col, r));
            }
            got.push_back(row);
          }
        }
        std::vector<std::vector<std::string>> want;
        for (size_t k : chosen) want.push_back(whole.rows[k]);
        if (with_predicate) {
          // Each batch of chosen rows keeps its rows 1, 3, 5...
          std::vector<std::vector<std::string>> kept;
          // Positions restart with each batch: at size 3, rows 0 to 5 keep 1 and 4, not 1, 3 and
          // 5. This relies on batches being full up to the last.
          for (size_t k = 0; k < want.size(); ++k)
            if (k % static_cast<size_t>(batch_size) % 2 == 1) kept.push_back(want[k]);
          want = kept;
        }
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST(RowRanges, SetOperations) {
  using platform::parquet::intersect;
  using platform::parquet::normalise;
  using platform::parquet::unite;
  // Covers sorting, the dropped empty {4, 4}, the touching {0, 2} and {2, 3}, and the overlapping
  // {5, 7} and {6, 9}.
  EXPECT_EQ(normalise({{5, 7}, {0, 2}, {2, 3}, {6, 9}, {4, 4}}), (RowRanges{{0, 3}, {5, 9}}));
  EXPECT_EQ(intersect({{0, 10}, {20, 30}}, {{5, 25}}), (RowRanges{{5, 10}, {20, 25}}));
  // Ends are exclusive, so ranges that merely touch share no row, although normalise joins them.
  EXPECT_EQ(intersect({{0, 10}}, {{10, 20}}), RowRanges{});
  EXPECT_EQ(unite({{0, 2}, {8, 9}}, {{1, 5}}), (RowRanges{{0, 5}, {8, 9}}));
}

}  // namespace
