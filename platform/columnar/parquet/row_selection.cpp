// Row range arithmetic and the pages of a chunk that a selection touches.
#include "platform/columnar/parquet/row_selection.hpp"

#include <algorithm>

namespace platform::parquet {

// Empty ranges go first, so the merge pass sees only real runs. It works in order of begin and
// extends the last output run or starts a new one: {5,8}, {0,3}, {3,4} gives {0,4}, {5,8}.
RowRanges normalise(RowRanges ranges) {
  std::erase_if(ranges, [](const RowRange& r) { return r.end <= r.begin; });
  std::sort(ranges.begin(), ranges.end(),
            [](const RowRange& a, const RowRange& b) { return a.begin < b.begin; });
  RowRanges out;
  for (const RowRange& r : ranges) {
    // The max keeps a run that contains the next one whole: {0,10} then {2,5} stays {0,10}.
    if (!out.empty() && r.begin <= out.back().end)
      out.back().end = std::max(out.back().end, r.end);
    else
      out.push_back(r);
  }
  return out;
}

// Sweeps both lists once, so each must already be normalised; the result then is too.
RowRanges intersect(const RowRanges& a, const RowRanges& b) {
  RowRanges out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int64_t begin = std::max(a[i].begin, b[j].begin);
    const int64_t end = std::min(a[i].end, b[j].end);
    if (begin < end) out.push_back({begin, end});
    // The range that ends first can meet nothing further in the other list. On equal ends b moves
    // on, and a's range is passed at the next step.
    if (a[i].end < b[j].end)
      ++i;
    else
      ++j;
  }
  return out;
}

RowRanges unite(const RowRanges& a, const RowRanges& b) {
  RowRanges all = a;
  all.insert(all.end(), b.begin(), b.end());
  return normalise(std::move(all));
}

int64_t row_count(const RowRanges& ranges) {
  int64_t total = 0;
  for (const RowRange& r : ranges) total += r.end - r.begin;
  return total;
}

Status check_ranges(const RowRanges& ranges, int64_t rows) {
  // Starting at -1 lets the first range begin at row 0, while a range that begins exactly at the
  // previous end is refused.
  int64_t previous_end = -1;
  for (const RowRange& r : ranges) {
    if (r.begin < 0 || r.end <= r.begin || r.end > rows || r.begin <= previous_end)
      return Error::invalid_argument(
          "row range " + std::to_string(r.begin) + ".." + std::to_string(r.end) +
          " is empty, out of order, touches the one before it or lies outside the group's " +
          std::to_string(rows) + " rows");
    previous_end = r.end;
  }
  return {};
}

std::vector<ByteRange> ChunkPlan::ranges() const {
  std::vector<ByteRange> out;
  if (prefix.length > 0) out.push_back(prefix);
  for (const PlannedPage& p : pages) out.push_back(p.bytes);
  return out;
}

uint64_t ChunkPlan::bytes() const {
  uint64_t total = prefix.length;
  for (const PlannedPage& p : pages) total += p.bytes.length;
  return total;
}

ChunkPlan plan_chunk(const ColumnMetaData& meta, const ChunkPageIndex& index,
                     const RowRanges& wanted) {
  ChunkPlan plan;
  int64_t start = meta.data_page_offset;
  if (meta.dictionary_page_offset && *meta.dictionary_page_offset > 0 &&
      *meta.dictionary_page_offset < start)
    start = *meta.dictionary_page_offset;
  const auto& pages = index.offsets.pages;
  // Needs at least one page in the index. The clamp keeps a negative difference from becoming a
  // huge unsigned length.
  plan.prefix = {static_cast<uint64_t>(start),
                 static_cast<uint64_t>(std::max<int64_t>(0, pages.front().offset - start))};
  // Pages and ranges both ascend, so r never goes back, and a range spanning several pages stays
  // current. With 100-row pages, {150,250} plans pages 1 and 2 whole.
  size_t r = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto [first, end] = index.rows_of(p);
    while (r < wanted.size() && wanted[r].end <= first) ++r;
    if (r == wanted.size()) break;
    if (wanted[r].begin >= end) continue;
    plan.pages.push_back({{static_cast<uint64_t>(pages[p].offset),
                           static_cast<uint64_t>(pages[p].compressed_page_size)},
                          first,
                          end - first});
  }
  return plan;
}

}  // namespace platform::parquet
