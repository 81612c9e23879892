// Decoding, checking and reading of the page index (OffsetIndex, ColumnIndex). Field numbers
// are those of parquet.thrift; a field of an unexpected wire type is skipped.
#include "platform/columnar/parquet/page_index.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/columnar/parquet/page_reader.hpp"
#include "platform/columnar/parquet/thrift.hpp"

namespace platform::parquet {

namespace {

std::string n(int64_t v) { return std::to_string(v); }

// Walks one struct up to its Stop field. on_field has to consume the value of the field it is
// handed, by reading or skipping it, because the next header is read from wherever it leaves the
// input.
template <typename F>
Status read_struct(CompactReader& in, F&& on_field) {
  if (auto s = in.begin_struct(); !s) return s;
  while (true) {
    auto f = in.read_field_header();
    if (!f) return f.error();
    if (f->type == ThriftType::Stop) break;
    if (auto s = on_field(*f); !s) return s;
  }
  in.end_struct();
  return {};
}

bool is_int(ThriftType t) {
  return t == ThriftType::Byte || t == ThriftType::I16 || t == ThriftType::I32 ||
         t == ThriftType::I64;
}

Res<int64_t> read_integer(CompactReader& in, ThriftType t) {
  // The compact protocol stores a byte raw, not as a varint, so it cannot go through read_i64.
  if (t == ThriftType::Byte) {
    auto b = in.read_byte();
    if (!b) return b.error();
    return int64_t{*b};
  }
  return in.read_i64();  // i16/i32/i64 share the zigzag varint form
}

// Reads a list of `element` into `on_element` calls; a list of another element type is skipped.
template <typename F>
Status read_list(CompactReader& in, ThriftType element, uint32_t max_pages, bool& seen,
                 F&& on_element) {
  // `seen` is set by a list whose element type fits, even an empty one, and is never cleared.
  // Callers use it both to notice a missing list and to refuse a second one; a skipped list leaves
  // it as it was.
  auto h = in.read_list_header();
  if (!h) return h.error();
  // Checked on the header, before an element is read, so the callbacks can append without a limit
  // of their own.
  if (h->size > max_pages)
    return Error::corruption("a list of " + n(h->size) + " pages is above the limit of " +
                             n(max_pages));
  if (auto s = in.begin_container(); !s) return s;
  // Integer lists match across widths, which is why on_element is given the element type from the
  // header: a list asked for as I64 may arrive as I32.
  const bool ints = is_int(element) && is_int(h->element);
  const bool bools = element == ThriftType::BoolTrue &&
                     (h->element == ThriftType::BoolTrue || h->element == ThriftType::BoolFalse);
  const bool match = ints || bools || h->element == element;
  seen = seen || match;
  for (uint32_t i = 0; i < h->size; ++i) {
    if (match) {
      if (auto s = on_element(h->element, i); !s) return s;
    } else {
      // As a struct field a boolean travels in the field header and has no byte of its own, but as
      // a list element it takes one. It is skipped as a Byte to keep the input in step.
      const bool bool_element =
          h->element == ThriftType::BoolTrue || h->element == ThriftType::BoolFalse;
      if (auto s = in.skip(bool_element ? ThriftType::Byte : h->element); !s) return s;
    }
  }
  in.end_container();
  return {};
}

Error missing(const char* what, const char* field) {
  return Error::corruption(std::string(what) + " has no " + field);
}

}  // namespace

// Refuses only what makes a location unusable by itself. Page order, position in the chunk and row
// bounds need the column's metadata and are left to check_offset_index, as is an empty list, which
// counts as present here.
Res<OffsetIndex> decode_offset_index(std::span<const uint8_t> bytes, uint32_t max_pages) {
  CompactReader in(bytes.data(), bytes.data() + bytes.size());
  OffsetIndex out;
  bool have_pages = false;
  auto s = read_struct(in, [&](const ThriftField& f) -> Status {
    if (f.id != 1 || f.type != ThriftType::List) return in.skip(f.type);
    // A second list would add to the first beyond the limit on pages.
    if (have_pages) return Error::corruption("offset index lists its pages twice");
    return read_list(
        in, ThriftType::Struct, max_pages, have_pages, [&](ThriftType, uint32_t) -> Status {
          PageLocation loc;
          // Presence is tracked apart from the values, since 0 is both the default and a valid
          // first_row_index. Field id uses slot id - 1, so ids outside 1..3 are skipped before the
          // array is touched.
          bool have[3] = {false, false, false};
          auto st = read_struct(in, [&](const ThriftField& g) -> Status {
            if (g.id < 1 || g.id > 3 || !is_int(g.type)) return in.skip(g.type);
            auto v = read_integer(in, g.type);
            if (!v) return v.error();
            have[g.id - 1] = true;
            if (g.id == 1) loc.offset = *v;
            if (g.id == 2) {
              // Tested in 64 bits before narrowing, or a stored 4294967297 would become 1. Zero
              // passes here and is refused by check_offset_index.
              if (*v < 0 || *v > INT32_MAX)
                return Error::corruption("page location has a compressed size of " + n(*v));
              loc.compressed_page_size = static_cast<int32_t>(*v);
            }
            if (g.id == 3) loc.first_row_index = *v;
            return {};
          });
          if (!st) return st;
          if (!have[0]) return missing("a page location", "offset");
          if (!have[1]) return missing("a page location", "compressed_page_size");
          if (!have[2]) return missing("a page location", "first_row_index");
          out.pages.push_back(loc);
          return {};
        });
  });
  if (!s) return Error::corruption("offset index: " + s.error().message());
  if (!have_pages) return Error::corruption("offset index has no page_locations");
  return out;
}

// Each case either consumes its field and returns, or breaks to the skip at the end when the wire
// type does not fit. The lengths of the lists are not compared here; check_column_index does that.
Res<ColumnIndex> decode_column_index(std::span<const uint8_t> bytes, uint32_t max_pages) {
  CompactReader in(bytes.data(), bytes.data() + bytes.size());
  ColumnIndex out;
  bool have_nulls = false, have_min = false, have_max = false, have_order = false;
  auto s = read_struct(in, [&](const ThriftField& f) -> Status {
    switch (f.id) {
      case 1:
        if (f.type != ThriftType::List) break;
        if (have_nulls) return Error::corruption("column index lists null_pages twice");
        return read_list(in, ThriftType::BoolTrue, max_pages, have_nulls,
                         [&](ThriftType, uint32_t) -> Status {
                           auto b = in.read_bool_element();
                           if (!b) return b.error();
                           out.null_pages.push_back(*b);
                           return {};
                         });
      case 2:
      case 3: {
        if (f.type != ThriftType::List) break;
        auto& dst = f.id == 2 ? out.min_values : out.max_values;
        if (!dst.empty() || (f.id == 2 ? have_min : have_max))
          return Error::corruption("column index lists its bounds twice");
        return read_list(in, ThriftType::Binary, max_pages, f.id == 2 ? have_min : have_max,
                         [&](ThriftType, uint32_t) -> Status {
                           auto v = in.read_binary();
                           if (!v) return v.error();
                           dst.emplace_back(*v);
                           return {};
                         });
      }
      case 4: {
        if (!is_int(f.type)) break;
        auto v = read_integer(in, f.type);
        if (!v) return v.error();
        // An order this reader does not know is no promise it can use.
        out.boundary_order = *v == 1   ? BoundaryOrder::Ascending
                             : *v == 2 ? BoundaryOrder::Descending
                                       : BoundaryOrder::Unordered;
        have_order = true;
        return {};
      }
      case 5: {
        if (f.type != ThriftType::List) break;
        if (out.null_counts) return Error::corruption("column index lists null_counts twice");
        // Gathered aside so that null_counts is set only if the list held integers. A list of
        // another element type leaves it unset, which means "no counts", not "counts of zero".
        std::vector<int64_t> counts;
        bool seen = false;
        if (auto st = read_list(in, ThriftType::I64, max_pages, seen,
                                [&](ThriftType t, uint32_t) -> Status {
                                  auto v = read_integer(in, t);
                                  if (!v) return v.error();
                                  counts.push_back(*v);
                                  return {};
                                });
            !st)
          return st;
        if (seen) out.null_counts = std::move(counts);
        return {};
      }
      default:
        break;
    }
    return in.skip(f.type);
  });
  if (!s) return Error::corruption("column index: " + s.error().message());
  if (!have_nulls) return missing("column index", "null_pages");
  if (!have_min) return missing("column index", "min_values");
  if (!have_max) return missing("column index", "max_values");
  if (!have_order) return missing("column index", "boundary_order");
  return out;
}

// Walks the pages with `at` as the lowest offset the next one may start at, so gaps are allowed
// and overlaps are not. With data pages from 1000, a first page at 1000 of 200 bytes moves `at` to
// 1200: a second at 1250 passes, one at 1199 fails.
Status check_offset_index(const OffsetIndex& index, const ColumnMetaData& meta, int64_t group_rows,
                          uint64_t footer_start) {
  auto range = chunk_range(meta, footer_start);
  if (!range) return range.error();
  // The range includes the overrun allowance, so a last page ending slightly past the stated chunk
  // size can still be accepted.
  const uint64_t chunk_end = range->offset + range->length;
  if (index.pages.empty()) return Error::corruption("offset index lists no pages");
  if (group_rows <= 0) return Error::corruption("offset index of a row group without rows");
  // Starts at the data pages, not at the chunk, so a location pointing at a dictionary page ahead
  // of them is refused.
  uint64_t at = static_cast<uint64_t>(meta.data_page_offset);
  if (at < range->offset) at = range->offset;
  for (size_t p = 0; p < index.pages.size(); ++p) {
    const PageLocation& loc = index.pages[p];
    const std::string where = "offset index page " + n(static_cast<int64_t>(p));
    // The sign is tested first because the cast would turn a negative offset into a huge one. The
    // minimum keeps the subtraction from wrapping: past the chunk's end the room left is 0, and
    // not even one byte fits.
    if (loc.offset < 0 || static_cast<uint64_t>(loc.offset) < at || loc.compressed_page_size <= 0 ||
        static_cast<uint64_t>(loc.compressed_page_size) >
            chunk_end - std::min(chunk_end, static_cast<uint64_t>(loc.offset)))
      return Error::corruption(where + " at offset " + n(loc.offset) + " of " +
                               n(loc.compressed_page_size) + " bytes is not inside the chunk's " +
                               n(static_cast<int64_t>(at)) + ".." +
                               n(static_cast<int64_t>(chunk_end)) + " after the page before it");
    at = static_cast<uint64_t>(loc.offset) + static_cast<uint64_t>(loc.compressed_page_size);
    // First rows that rise strictly and stay below group_rows give each page at least one row in
    // rows_of. In a group of 100 rows, 0, 40, 70 means pages of 40, 30 and 30 rows, while 0, 40,
    // 40 is refused.
    const int64_t previous = p == 0 ? -1 : index.pages[p - 1].first_row_index;
    if ((p == 0 && loc.first_row_index != 0) || loc.first_row_index <= previous ||
        loc.first_row_index >= group_rows)
      return Error::corruption(where + " starts at row " + n(loc.first_row_index) + " (after " +
                               n(previous) + ", in a group of " + n(group_rows) + " rows)");
  }
  return {};
}

// Compares lengths only, so that one page number can index each of these lists and the offset
// index's pages alike.
Status check_column_index(const ColumnIndex& index, size_t pages) {
  const auto differs = [&](size_t size, const char* what) -> Status {
    if (size == pages) return {};
    return Error::corruption(std::string("column index has ") + n(static_cast<int64_t>(size)) +
                             " " + what + " for the offset index's " +
                             n(static_cast<int64_t>(pages)) + " pages");
  };
  if (auto s = differs(index.null_pages.size(), "null_pages"); !s) return s;
  if (auto s = differs(index.min_values.size(), "min_values"); !s) return s;
  if (auto s = differs(index.max_values.size(), "max_values"); !s) return s;
  if (index.null_counts)
    if (auto s = differs(index.null_counts->size(), "null_counts"); !s) return s;
  return {};
}

// Works in three passes: choose the indexes that fit the byte budget, read them together, then
// decode them in the order chosen. A broken index costs its own chunk only, while a failed read or
// buffer allocation gives an empty result.
PageIndexes read_page_indexes(const RandomAccessFile& file, const FileMetaData& md,
                              std::span<const int64_t> group_rows, uint64_t footer_start,
                              std::span<const int> groups, std::span<const int> columns,
                              bool with_column_index) {
  PageIndexes out;
  struct Want {
    int group, column;
    ByteRange offsets;
    std::optional<ByteRange> columns;
  };
  std::vector<Want> wants;
  uint64_t total = 0;
  bool full = false;  // kMaxPageIndexReadBytes reached: the chunks after are left out
  // An index lies in the data part of the file, which ends where the footer starts.
  const auto place = [&](const std::optional<int64_t>& offset,
                         const std::optional<int64_t>& length) -> std::optional<ByteRange> {
    // A Parquet file begins with a 4-byte magic number, so no index starts before offset 4. The
    // offset is compared with footer_start before the subtraction, which could otherwise wrap.
    if (!offset || !length || *offset < 4 || *length <= 0 || *length > kMaxPageIndexBytes ||
        static_cast<uint64_t>(*offset) > footer_start ||
        static_cast<uint64_t>(*length) > footer_start - static_cast<uint64_t>(*offset))
      return std::nullopt;
    return ByteRange{static_cast<uint64_t>(*offset), static_cast<uint64_t>(*length)};
  };
  for (int g : groups) {
    if (full) break;
    if (g < 0 || static_cast<size_t>(g) >= md.row_groups.size() ||
        static_cast<size_t>(g) >= group_rows.size())
      continue;
    const RowGroup& rg = md.row_groups[static_cast<size_t>(g)];
    for (int c : columns) {
      if (c < 0 || static_cast<size_t>(c) >= rg.columns.size()) continue;
      const ColumnChunk& cc = rg.columns[static_cast<size_t>(c)];
      // The decoding pass dereferences meta_data without a test of its own and relies on this one.
      if (!cc.meta_data) continue;
      auto oi = place(cc.offset_index_offset, cc.offset_index_length);
      if (!oi) continue;
      Want w{g, c, *oi, std::nullopt};
      if (with_column_index) w.columns = place(cc.column_index_offset, cc.column_index_length);
      const uint64_t bytes = oi->length + (w.columns ? w.columns->length : 0);
      // `total` stays within the limit, so the subtraction cannot wrap. With 60 MiB chosen, a
      // chunk that needs 5 MiB ends the selection, even if a later one would still fit.
      if (bytes > kMaxPageIndexReadBytes - total) {
        full = true;
        break;
      }
      total += bytes;
      wants.push_back(w);
    }
  }
  if (wants.empty()) return out;
  std::vector<ByteRange> ranges;
  // Each chunk adds its offset index and then its column index, if it has one; the decoding loop
  // takes the buffers in this same order.
  for (const Want& w : wants) {
    ranges.push_back(w.offsets);
    if (w.columns) ranges.push_back(*w.columns);
  }
  std::vector<std::vector<uint8_t>> bufs(ranges.size());
  std::vector<std::span<uint8_t>> outs;
  try {
    for (size_t i = 0; i < ranges.size(); ++i) {
      bufs[i].resize(static_cast<size_t>(ranges[i].length));
      outs.emplace_back(bufs[i]);
    }
  } catch (const std::exception&) {
    return out;
  }
  if (!file.read_ranges(ranges, outs)) return out;
  size_t at = 0;
  uint64_t pages_left = kMaxIndexedPagesPerRead;
  for (const Want& w : wants) {
    // Both buffers are claimed before the first `continue`, so a dropped chunk does not shift the
    // buffers of those after it.
    const std::vector<uint8_t>& oi_bytes = bufs[at++];
    const std::vector<uint8_t>* ci_bytes = w.columns ? &bufs[at++] : nullptr;
    const ColumnChunk& cc =
        md.row_groups[static_cast<size_t>(w.group)].columns[static_cast<size_t>(w.column)];
    const int64_t rows = group_rows[static_cast<size_t>(w.group)];
    // Once pages_left is 0, a non-empty list is over the limit and its chunk is left out. Four
    // chunks of 131072 pages use up the 524288 of one call.
    const auto max_pages = static_cast<uint32_t>(std::min<uint64_t>(kMaxIndexedPages, pages_left));
    auto oi = decode_offset_index(oi_bytes, max_pages);
    if (!oi || !check_offset_index(*oi, *cc.meta_data, rows, footer_start)) continue;
    pages_left -= oi->pages.size();
    ChunkPageIndex idx;
    idx.group_rows = rows;
    if (ci_bytes) {
      // With the offset index's page count as the limit, a longer list fails on its header, before
      // its entries are decoded.
      auto ci = decode_column_index(*ci_bytes, static_cast<uint32_t>(oi->pages.size()));
      if (ci && check_column_index(*ci, oi->pages.size())) idx.columns = std::move(*ci);
    }
    // Moved only now, because the column index is checked against oi->pages above.
    idx.offsets = std::move(*oi);
    // emplace keeps an entry that is already there, so a chunk asked for twice is decoded twice
    // but appears once.
    out.chunks.emplace(std::make_pair(w.group, w.column), std::move(idx));
  }
  return out;
}

}  // namespace platform::parquet
