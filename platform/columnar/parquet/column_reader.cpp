// Column decoding: row groups, data pages, levels and values into Arrow arrays. Values are
// decoded densely (non-null values only) straight into the batch's buffers and then spread
// out to their rows from the back, so a page is never decoded value by value.
#include "platform/columnar/parquet/column_reader.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/columnar/parquet/encoding/byte_stream_split.hpp"
#include "platform/columnar/parquet/encoding/delta.hpp"
#include "platform/columnar/parquet/encoding/plain.hpp"
#include "platform/columnar/parquet/value_convert.hpp"

namespace platform::parquet {

namespace {

using columnar::Array;

std::string n(int64_t v) { return std::to_string(v); }


// Bits are numbered from the low end of each byte: i = 10 reads bit 2 of byte 1.
bool bit(const std::vector<uint8_t>& bits, int64_t i) {
  return (bits[static_cast<size_t>(i) >> 3] >> (i & 7)) & 1;
}

// Moves `count` dense values at the front of dst out to their rows (the valid bits of rows
// base..base+rows), from the back so nothing is overwritten before it is moved.
template <size_t W>
void spread_fixed(uint8_t* dst, size_t w, const std::vector<uint8_t>& validity, int64_t base,
                  int64_t rows, size_t count) {
  // A nonzero W makes the copy size a compile-time constant, so memcpy can become a single move; W
  // = 0 takes the width from w at run time.
  const size_t width = W ? W : w;
  size_t j = count;
  // count must equal the number of valid bits in the range, which keeps j at or below r. With 4
  // rows of which 0, 2 and 3 are valid, value 2 goes to row 3, value 1 to row 2, row 1 is passed
  // over and value 0 stays. Null rows keep whatever bytes were in their slots.
  for (int64_t r = rows - 1; r >= 0 && j > 0; --r) {
    if (!bit(validity, base + r)) continue;
    --j;
    // Equal positions mean the value is already in its row, and memcpy must not be given
    // overlapping ranges. When they differ, the two slots lie at least one full width apart.
    if (j != static_cast<size_t>(r)) std::memcpy(dst + r * width, dst + j * width, width);
  }
}

// Picks the constant-width copy for the listed sizes; other widths share the run-time version. All
// cases give the same result, so adding or dropping one changes speed only.
void spread(uint8_t* dst, size_t w, const std::vector<uint8_t>& validity, int64_t base,
            int64_t rows, size_t count) {
  switch (w) {
    case 1:
      return spread_fixed<1>(dst, w, validity, base, rows, count);
    case 2:
      return spread_fixed<2>(dst, w, validity, base, rows, count);
    case 4:
      return spread_fixed<4>(dst, w, validity, base, rows, count);
    case 8:
      return spread_fixed<8>(dst, w, validity, base, rows, count);
    case 16:
      return spread_fixed<16>(dst, w, validity, base, rows, count);
    default:
      return spread_fixed<0>(dst, w, validity, base, rows, count);
  }
}

template <size_t W>
void gather_fixed(uint8_t* dst, size_t w, const uint8_t* dict, const uint32_t* idx, size_t count) {
  // The indices are not checked here: each must be below the number of dictionary entries, or the
  // copy reads past dict. Values land densely, and nulls are opened up later by spread.
  const size_t width = W ? W : w;
  for (size_t i = 0; i < count; ++i) std::memcpy(dst + i * width, dict + idx[i] * width, width);
}

void gather(uint8_t* dst, size_t w, const uint8_t* dict, const uint32_t* idx, size_t count) {
  switch (w) {
    case 1:
      return gather_fixed<1>(dst, w, dict, idx, count);
    case 4:
      return gather_fixed<4>(dst, w, dict, idx, count);
    case 8:
      return gather_fixed<8>(dst, w, dict, idx, count);
    case 16:
      return gather_fixed<16>(dst, w, dict, idx, count);
    default:
      return gather_fixed<0>(dst, w, dict, idx, count);
  }
}

// Appends values [first, first + count) of offsets/data to the array's offsets and data.
void append_strings(Array& out, const int64_t* offsets, const uint8_t* data, size_t first,
                    size_t count) {
  // The shift rebases the source offsets onto the end of out.data. For offsets {0, 3, 5, 9}, first
  // = 1, count = 2 and 10 bytes already held, bytes 3 to 9 are appended, the shift is 7 and the
  // new end offsets are 12 and 16. Only ends are pushed, so out.offsets must already hold the
  // start of the first value.
  const int64_t begin = offsets[first];
  const int64_t end = offsets[first + count];
  const int64_t shift = static_cast<int64_t>(out.data.size()) - begin;
  out.data.insert(out.data.end(), data + begin, data + end);
  for (size_t i = 1; i <= count; ++i) out.offsets.push_back(offsets[first + i] + shift);
}

// Passes over `count` PLAIN BYTE_ARRAY values by their lengths, nothing copied; the bytes they
// take, or a Corruption error (without context) where a value runs past the page.
Res<size_t> skip_plain_byte_array(std::span<const uint8_t> in, size_t count) {
  // pos never passes in.size(), so the unsigned subtractions below cannot wrap. Two values of
  // lengths 3 and 0 take 4 + 3 + 4 = 11 bytes.
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    if (in.size() - pos < 4)
      return Error::corruption("PLAIN BYTE_ARRAY: value " + n(static_cast<int64_t>(i)) +
                               " has no length (" + n(static_cast<int64_t>(in.size() - pos)) +
                               " bytes left)");
    uint32_t len = 0;
    // The length can sit at any address, so it is copied out instead of being read through a
    // uint32_t pointer.
    std::memcpy(&len, in.data() + pos, 4);
    pos += 4;
    // Compared with the bytes left, not as pos + len, so a huge length cannot overflow the test.
    if (len > in.size() - pos)
      return Error::corruption("PLAIN BYTE_ARRAY: value " + n(static_cast<int64_t>(i)) +
                               " of length " + n(len) + " runs past the end of the page (" +
                               n(static_cast<int64_t>(in.size() - pos)) + " bytes left)");
    pos += len;
  }
  return pos;
}

// These encodings are decoded in one go by decode_whole when the page is loaded, and then consumed
// through whole_pos_. An encoding added here needs a branch there too.
bool whole_page_encoding(PageEncoding e) {
  return e == PageEncoding::DeltaBinaryPacked || e == PageEncoding::DeltaLengthByteArray ||
         e == PageEncoding::DeltaByteArray || e == PageEncoding::ByteStreamSplit;
}

}  // namespace

// group_rows decides how many rows each group yields. in_width_ is the size of a value as stored
// in the file and out_width_ its size in the Arrow array; the two may differ, so input positions
// must use the first and output positions the second. file is copied into file_ because pages_
// takes the parameter itself by move.
ColumnReader::ColumnReader(std::shared_ptr<const RandomAccessFile> file, const FileMetaData& md,
                           const ColumnDescriptor& column, int column_index,
                           std::vector<int64_t> group_rows, uint64_t footer_start, bool nested,
                           ChunkSource* source, std::shared_ptr<const ReadSelection> selection)
    : file_(file),
      md_(md),
      column_(column),
      column_index_(column_index),
      group_rows_(std::move(group_rows)),
      footer_start_(footer_start),
      nested_(nested),
      chunk_source_(source),
      selection_(std::move(selection)),
      var_out_(columnar::is_variable_length(column.type->id)),
      in_width_(stored_width(column)),
      out_width_(columnar::fixed_width(*column.type)),
      pages_(std::move(file)) {}

Error ColumnReader::error(const std::string& what) const {
  return Error::corruption(pages_.context() + ": " + what);
}

// Moves to the next row group and resets what belongs to a single chunk. It must run only when the
// current group has no rows left to give, since whatever remained of it is dropped.
Status ColumnReader::start_group() {
  ++group_;
  if (static_cast<size_t>(group_) >= group_rows_.size())
    return Error::invalid_argument("column '" + column_.path.back() +
                                   "': more rows asked for than the row groups hold");
  group_rows_left_ = group_rows_[static_cast<size_t>(group_)];
  // The total stays fixed while group_rows_left_ falls, so their difference is the current row
  // within the group: 1000 in total with 400 left means row 600. load_page relies on this to match
  // pages to the offset index.
  group_total_ = group_rows_left_;
  // For a flat column each row has one value or null, so the row count is also the value count.
  // Nested columns replace it below, because one row may hold many entries or a single empty one.
  chunk_values_left_ = group_rows_left_;
  chunk_started_ = false;
  // A dictionary belongs to one chunk. If the flag were kept, the next chunk's dictionary would be
  // refused as a second one, or its pages could be read against the old entries.
  have_dictionary_ = false;
  page_rows_left_ = 0;
  source_ = Source::None;
  // An empty group opens nothing. fill and skip see zero rows left and call again, so runs of
  // empty groups are stepped over.
  if (group_rows_left_ == 0) return {};
  const ColumnChunk& cc =
      md_.row_groups[static_cast<size_t>(group_)].columns[static_cast<size_t>(column_index_)];
  if (nested_) chunk_values_left_ = cc.meta_data->num_values;
  std::string path;
  for (const auto& p : column_.path) path += (path.empty() ? "" : ".") + p;
  // Only a flat column reads a chunk in part: its rows are its values, so the pages' first rows
  // say which values are passed over.
  plan_.reset();
  // Without a plan the chunk is opened whole and load_page passes over pages by their value
  // counts; with one, it goes by the rows the plan gives them.
  if (selection_ && !nested_) plan_ = selection_->plan(*cc.meta_data, group_, column_index_);
  return pages_.open(*cc.meta_data, "column '" + path + "' in row group " + n(group_),
                     footer_start_, chunk_source_, group_, column_index_,
                     plan_ ? &*plan_ : nullptr);
}

// Decodes every entry once into its output form, so data pages only copy by index. Variable-length
// types end up in out.offsets and out.data, all others in out.fixed. Messages carry no column or
// row group; load_dictionary adds those.
Status decode_dictionary(const ColumnDescriptor& column, std::span<const uint8_t> body,
                         size_t count, DictionaryValues& out) {
  const bool var_out = columnar::is_variable_length(column.type->id);
  const int32_t in_width = stored_width(column);
  const int32_t out_width = columnar::fixed_width(*column.type);
  Res<size_t> used = size_t{0};
  if (column.physical_type == PhysicalType::ByteArray) {
    // Each value takes at least its 4-byte length, so 100 bytes hold at most 25 values. Checking
    // first keeps a false count from driving the allocations below.
    if (count > body.size() / 4)
      return Error::corruption("dictionary of " + n(static_cast<int64_t>(count)) + " values in " +
                               n(static_cast<int64_t>(body.size())) + " bytes");
    // Decimals stored as text are converted to fixed-width values; their offsets and bytes are
    // scratch then.
    out.offsets.assign(1, 0);
    out.data.clear();
    used = decode_plain_byte_array(body, count, out.offsets, out.data);
    // The conversion runs only after a successful decode; a failed one falls through to the common
    // check at the end.
    if (used && !var_out) {
      out.fixed.resize(count * static_cast<size_t>(out_width));
      if (auto s = convert_decimal_strings(out.offsets.data(), out.data.data(), count,
                                           out.fixed.data(), out_width);
          !s)
        return Error::corruption("dictionary: " + s.error().message());
    }
  } else if (column.physical_type == PhysicalType::Boolean) {
    // Booleans are packed eight to a byte, so 3 bytes hold at most 24. The output takes one byte
    // for each.
    if (count > body.size() * 8)
      return Error::corruption("dictionary of " + n(static_cast<int64_t>(count)) + " booleans in " +
                               n(static_cast<int64_t>(body.size())) + " bytes");
    out.fixed.resize(count);
    used = decode_plain_boolean(body, count, out.fixed.data());
  } else {
    // convert_fixed is given a pointer without a length, so the body must be shown to hold count
    // values before the call.
    if (count > body.size() / static_cast<size_t>(in_width))
      return Error::corruption("dictionary of " + n(static_cast<int64_t>(count)) + " values of " +
                               n(in_width) + " bytes in " + n(static_cast<int64_t>(body.size())) +
                               " bytes");
    out.fixed.resize(count * static_cast<size_t>(out_width));
    if (auto s = convert_fixed(column.conversion, body.data(), count, in_width, out.fixed.data(),
                               out_width);
        !s)
      return Error::corruption("dictionary: " + s.error().message());
  }
  // The fixed-width branch leaves used at its initial zero, which counts as success here.
  if (!used) return Error::corruption("dictionary page: " + used.error().message());
  return {};
}

Status ColumnReader::load_dictionary(const Page& page) {
  // start_group clears the flag, so this limits each chunk to one dictionary.
  if (have_dictionary_) return error("a second dictionary page");
  if (page.encoding != PageEncoding::Plain && page.encoding != PageEncoding::PlainDictionary)
    return error("dictionary page of unsupported encoding " +
                 n(static_cast<int32_t>(page.encoding)));
  const size_t count = static_cast<size_t>(page.num_values);
  // The flag and size are set even for an all-null column, whose entries are not decoded because
  // no value will be looked up. dict_size_ is later handed to the index decoder as the number of
  // entries.
  have_dictionary_ = true;
  dict_size_ = static_cast<uint32_t>(count);
  if (column_.conversion == Conversion::AllNull) return {};
  if (auto s = decode_dictionary(column_, page.body, count, dict_); !s)
    return error(s.error().message());
  return {};
}

// Sets up the definition levels of a page and cuts them off the front of body, leaving only the
// values. Afterwards levels come from levels_ piece by piece, or from all_levels_ when
// have_all_levels_ is set, or there are none because the column cannot be null.
Status ColumnReader::start_levels(const Page& page, std::span<const uint8_t>& body) {
  levels_.reset();
  have_all_levels_ = false;
  all_levels_pos_ = 0;
  if (nested_) return start_nested_levels(page, body);
  const int16_t max_def = column_.max_definition_level;
  if (max_def == 0) return {};
  const int bw = bit_width_for(static_cast<uint32_t>(max_def));
  // A v2 page keeps its levels apart from the values, so body is left as it is.
  if (page.v2) {
    levels_.emplace(page.def_levels, bw);
    return {};
  }
  if (page.def_encoding == PageEncoding::Rle) {
    uint32_t len = 0;
    if (body.size() < 4) return error("data page too short for its definition levels");
    std::memcpy(&len, body.data(), 4);
    // The size was checked to be at least 4, so the subtraction cannot wrap. In a body of 100
    // bytes with len = 6, the levels are bytes 4 to 9 and the values start at byte 10.
    if (len > body.size() - 4)
      return error("definition levels of " + n(len) + " bytes in a page of " +
                   n(static_cast<int64_t>(body.size())));
    levels_.emplace(body.subspan(4, len), bw);
    body = body.subspan(4 + static_cast<size_t>(len));
    return {};
  }
  if (page.def_encoding != PageEncoding::BitPacked)
    return error("definition levels of unsupported encoding " +
                 n(static_cast<int32_t>(page.def_encoding)));
  // Bits are rounded up to whole bytes: 10 levels of 1 bit take 2 bytes. The product is formed in
  // 64 bits so that a large value count cannot overflow it.
  const uint64_t bytes =
      (static_cast<uint64_t>(page.num_values) * static_cast<uint64_t>(bw) + 7) / 8;
  // Both limits are tested before the resize, so the page header alone cannot cause a large
  // allocation.
  if (page.num_values > kMaxWholePageValues || bytes > body.size())
    return error("BIT_PACKED definition levels of " + n(page.num_values) +
                 " values do not fit the page");
  all_levels_.resize(static_cast<size_t>(page.num_values));
  if (auto s = decode_bit_packed_levels(body.first(static_cast<size_t>(bytes)), bw, all_levels_);
      !s)
    return error(s.error().message());
  // levels_ stays empty on this path, so read_levels must be told to take its levels from the
  // array.
  have_all_levels_ = true;
  body = body.subspan(static_cast<size_t>(bytes));
  return {};
}

// Decodes all values of a page into whole_fixed_, or into whole_offsets_ and whole_data_ for byte
// arrays. count is the number of non-null values, not of rows, since nulls are not stored.
Status ColumnReader::decode_whole(std::span<const uint8_t> body, size_t count) {
  const PhysicalType t = column_.physical_type;
  const PageEncoding e = page_encoding_;
  whole_pos_ = 0;
  Res<size_t> used = size_t{0};
  if (e == PageEncoding::DeltaBinaryPacked &&
      (t == PhysicalType::Int32 || t == PhysicalType::Int64)) {
    // INT32 pages are decoded at 64 bits and truncated: the same values as 32-bit wrapping
    // arithmetic, and some writers (DuckDB) store 33-bit deltas of INT32 columns.
    whole_fixed_.resize(count * 8);
    used = decode_delta_binary_packed<int64_t>(body, count,
                                               reinterpret_cast<int64_t*>(whole_fixed_.data()));
    // Narrowing in place works front to back: value i is read at byte 8 * i and written at 4 * i,
    // so no value still to be read is overwritten. Only the low 32 bits stay: 2^32 + 5 becomes 5.
    if (used && t == PhysicalType::Int32) {
      for (size_t i = 0; i < count; ++i) {
        int64_t v;
        std::memcpy(&v, whole_fixed_.data() + 8 * i, 8);
        const int32_t x = static_cast<int32_t>(v);
        std::memcpy(whole_fixed_.data() + 4 * i, &x, 4);
      }
    }
  } else if ((e == PageEncoding::DeltaLengthByteArray && t == PhysicalType::ByteArray) ||
             (e == PageEncoding::DeltaByteArray &&
              (t == PhysicalType::ByteArray || t == PhysicalType::FixedLenByteArray))) {
    whole_offsets_.assign(1, 0);
    whole_data_.clear();
    used = e == PageEncoding::DeltaByteArray
               ? decode_delta_byte_array(body, count, whole_offsets_, whole_data_)
               : decode_delta_length_byte_array(body, count, whole_offsets_, whole_data_);
    // Each length is checked because read_values finds value i at i * in_width_; one value of
    // another size would shift all that follow.
    if (used && t == PhysicalType::FixedLenByteArray) {
      for (size_t i = 0; i < count; ++i)
        if (whole_offsets_[i + 1] - whole_offsets_[i] != in_width_)
          return error("DELTA_BYTE_ARRAY value " + n(static_cast<int64_t>(i)) + " is not " +
                       n(in_width_) + " bytes long");
      // The swap hands the bytes over without a copy, and fixed-length values are read from
      // whole_fixed_ from here on.
      whole_fixed_.swap(whole_data_);
    }
  } else if (e == PageEncoding::ByteStreamSplit && t != PhysicalType::Boolean &&
             t != PhysicalType::Int96 && t != PhysicalType::ByteArray) {
    const size_t w = static_cast<size_t>(in_width_);
    if (count > body.size() / w)
      return error("BYTE_STREAM_SPLIT page of " + n(static_cast<int64_t>(body.size())) +
                   " bytes holds fewer than " + n(static_cast<int64_t>(count)) + " values");
    whole_fixed_.resize(count * w);
    // The decoder gets exactly count * w bytes, because in this encoding the position of each byte
    // stream follows from the value count. Trailing bytes are left out.
    if (auto s = decode_byte_stream_split(body.first(count * w), count, w, whole_fixed_.data()); !s)
      return error(s.error().message());
  } else {
    return Error::not_supported(pages_.context() + ": encoding " + n(static_cast<int32_t>(e)) +
                                " is not supported for this column's physical type");
  }
  if (!used) return error(used.error().message());
  return {};
}

// Loads the next page that holds values to read and returns how many rows were passed over on the
// way, at most skip_budget. The group and chunk counters already reflect those rows, so the caller
// takes the result off its own count only.
Res<int64_t> ColumnReader::load_page(int64_t skip_budget) {
  int64_t passed = 0;
  while (true) {
    // Under a plan pages are passed over by the rows the OffsetIndex gives them.
    const int64_t at_row = group_total_ - group_rows_left_;
    // The limit for a planned chunk is a row of the group, not a count. At row 600 with a budget
    // of 300 it is 900, and it stays 900 as pages are passed, because at_row grows by what passed
    // takes away.
    auto next = nested_  ? pages_.next()
                : plan_  ? pages_.next(0, at_row + skip_budget - passed)
                         : pages_.next(skip_budget - passed);
    if (!next) return next.error();
    // The callers ask for a page only while rows are still owed, so the end of the chunk here
    // means its pages hold less than was promised.
    if (!*next)
      return error("column chunk ends with " + n(chunk_values_left_) + " of its values missing");
    const Page& page = **next;
    // A dictionary page holds no rows, so the loop goes on to the page after it.
    if (page.type == PageType::DictionaryPage) {
      if (auto s = load_dictionary(page); !s) return s.error();
      continue;
    }
    if (page.first_row) {
      // A planned page: the rows before it, in pages left unread, are passed over.
      const int64_t at = group_total_ - group_rows_left_;
      // At row 100 with a budget of 200, a page starting at row 250 gives a jump of 150 and leaves
      // 50. A negative jump would repeat rows, and one above the budget would lose rows the caller
      // wants.
      const int64_t jump = *page.first_row - at;
      if (jump < 0 || jump > skip_budget - passed)
        return error("the offset index puts a page at row " + n(*page.first_row) +
                     " where the reader is at row " + n(at) + " and may pass over " +
                     n(skip_budget - passed));
      // Later pages are placed by the index's row numbers, so a page of another size would put
      // values in the wrong rows.
      if (page.num_values != page.planned_rows)
        return error("the page at row " + n(*page.first_row) + " holds " + n(page.num_values) +
                     " values where the offset index says " + n(page.planned_rows) + " rows");
      passed += jump;
      group_rows_left_ -= jump;
      chunk_values_left_ -= jump;
    }
    // This comes before the counters are reduced, which keeps chunk_values_left_ from going
    // negative.
    if (page.num_values > chunk_values_left_)
      return error("data page holds " + n(page.num_values) + " values but only " +
                   n(chunk_values_left_) + " remain in the column chunk");
    // Passed over before its levels are looked at, since an empty page need not even hold a level
    // length.
    if (page.num_values == 0) continue;
    if (page.skipped) {
      passed += page.num_values;
      group_rows_left_ -= page.num_values;
      chunk_values_left_ -= page.num_values;
      continue;
    }
    std::span<const uint8_t> body = page.body;
    if (auto s = start_levels(page, body); !s) return s.error();
    page_rows_left_ = page.num_values;
    // Chunk values are counted off when the page is loaded, but group rows only as they are read
    // or discarded.
    chunk_values_left_ -= page.num_values;
    body_ = body;
    body_pos_ = 0;
    page_encoding_ = page.encoding;
    // Nothing is decoded for an all-null column, so its pages are accepted in any encoding.
    if (column_.conversion == Conversion::AllNull) {
      source_ = Source::None;
      return passed;
    }
    switch (page.encoding) {
      case PageEncoding::Plain:
        source_ =
            column_.physical_type == PhysicalType::Boolean ? Source::PlainBool : Source::Plain;
        return passed;
      case PageEncoding::PlainDictionary:
      case PageEncoding::RleDictionary: {
        // The dictionary must come earlier in the chunk, because the indices are checked and
        // resolved against it.
        if (!have_dictionary_)
          return error("dictionary-encoded data page without a dictionary page");
        auto d = DictionaryIndexDecoder::open(body, dict_size_);
        if (!d) return error(d.error().message());
        indices_.emplace(std::move(*d));
        source_ = Source::Dictionary;
        return passed;
      }
      case PageEncoding::Rle: {
        // For other types the break leads to the not-supported error below, as RLE is not a
        // whole-page encoding.
        if (column_.physical_type != PhysicalType::Boolean) break;
        uint32_t len = 0;
        if (body.size() < 4) return error("RLE boolean page without its length");
        std::memcpy(&len, body.data(), 4);
        if (len > body.size() - 4)
          return error("RLE boolean data of " + n(len) + " bytes in a page of " +
                       n(static_cast<int64_t>(body.size())));
        rle_bool_.emplace(body.subspan(4, len), 1);
        source_ = Source::RleBool;
        return passed;
      }
      default:
        break;
    }
    if (!whole_page_encoding(page.encoding))
      return Error::not_supported(pages_.context() + ": encoding " +
                                  n(static_cast<int32_t>(page.encoding)) +
                                  " is not supported for this column");
    // Whole-page encodings need the count of non-null values up front.
    if (page.num_values > kMaxWholePageValues)
      return error("page of " + n(page.num_values) + " values is above the limit of " +
                   n(kMaxWholePageValues));
    // Without nulls every value is stored. Otherwise the levels are decoded for the whole page
    // first: levels {1, 0, 1, 1} with a maximum of 1 give 3 stored values.
    size_t count = static_cast<size_t>(page.num_values);
    if (column_.max_definition_level > 0) {
      if (!have_all_levels_) {
        all_levels_.resize(count);
        auto got = levels_->decode(std::span<int16_t>(all_levels_));
        if (!got) return error(got.error().message());
        if (*got != count)
          return error("definition levels end after " + n(static_cast<int64_t>(*got)) + " of " +
                       n(page.num_values) + " values");
        // levels_ is now used up, so read_levels must take its levels from all_levels_, starting
        // at the front.
        have_all_levels_ = true;
        all_levels_pos_ = 0;
      }
      count =
          static_cast<size_t>(std::count(all_levels_.begin(), all_levels_.begin() + page.num_values,
                                         column_.max_definition_level));
    }
    source_ = Source::Whole;
    if (auto s = decode_whole(body, count); !s) return s.error();
    return passed;
  }
}

// Consumes the levels of the next rows, clears the validity bit of each null and returns how many
// values are stored for them. The bits must have been set by prepare, as valid rows are not
// written.
Res<size_t> ColumnReader::read_levels(Array& out, int64_t base, int64_t rows) {
  const int16_t max_def = column_.max_definition_level;
  if (column_.conversion == Conversion::AllNull) {
    for (int64_t i = 0; i < rows; ++i) columnar::set_bit(out.validity, base + i, false);
    out.null_count += rows;
    return size_t{0};
  }
  // A column that cannot be null has no levels and no validity bitmap, so all rows count as valid.
  if (max_def == 0) return static_cast<size_t>(rows);
  const int16_t* lv;
  if (have_all_levels_) {
    lv = all_levels_.data() + all_levels_pos_;
    all_levels_pos_ += static_cast<size_t>(rows);
  } else {
    if (level_scratch_.size() < static_cast<size_t>(rows))
      level_scratch_.resize(static_cast<size_t>(rows));
    auto got =
        levels_->decode(std::span<int16_t>(level_scratch_.data(), static_cast<size_t>(rows)));
    if (!got) return error(got.error().message());
    if (*got != static_cast<size_t>(rows))
      return error("definition levels end " + n(rows - static_cast<int64_t>(*got)) +
                   " values early");
    lv = level_scratch_.data();
  }
  size_t valid = 0;
  bool out_of_range = false;
  // Counting first lets a stretch without nulls skip the second loop. A level out of range never
  // equals max_def, so it always leads into that loop and is caught there.
  for (int64_t i = 0; i < rows; ++i) valid += lv[i] == max_def;
  if (valid != static_cast<size_t>(rows)) {
    for (int64_t i = 0; i < rows; ++i) {
      if (lv[i] == max_def) continue;
      out_of_range |= lv[i] > max_def || lv[i] < 0;
      columnar::set_bit(out.validity, base + i, false);
    }
  }
  if (out_of_range) return error("definition level above the column's maximum of " + n(max_def));
  out.null_count += rows - static_cast<int64_t>(valid);
  return valid;
}

// Looks up count indices and writes the values densely: fixed-width ones from row base on,
// variable-length ones at the end of out.data. base is not used for the latter, whose place
// follows from the offsets already pushed.
Status ColumnReader::read_dictionary_values(Array& out, int64_t base, size_t count) {
  if (index_scratch_.size() < count) index_scratch_.resize(count);
  if (auto s = indices_->decode(std::span<uint32_t>(index_scratch_.data(), count)); !s)
    return error(s.error().message());
  const uint32_t* idx = index_scratch_.data();
  if (!var_out_) {
    gather(out.values.data() + base * out_width_, static_cast<size_t>(out_width_),
           dict_.fixed.data(), idx, count);
    return {};
  }
  // The lengths are summed first so that the data buffer grows once for the whole batch.
  size_t total = 0;
  for (size_t i = 0; i < count; ++i)
    total += static_cast<size_t>(dict_.offsets[idx[i] + 1] - dict_.offsets[idx[i]]);
  size_t at = out.data.size();
  out.data.resize(at + total);
  for (size_t i = 0; i < count; ++i) {
    const int64_t b = dict_.offsets[idx[i]];
    const size_t len = static_cast<size_t>(dict_.offsets[idx[i] + 1] - b);
    // An empty value has nothing to copy, and the data pointer may be null when the dictionary
    // holds only empty strings.
    if (len) std::memcpy(out.data.data() + at, dict_.data.data() + b, len);
    at += len;
    out.offsets.push_back(static_cast<int64_t>(at));
  }
  return {};
}

// Decodes count stored values for rows rows in two steps: densely from the position base, then out
// to their rows by the validity bits. read_levels must therefore have run for the same rows first.
// Each source keeps its own position, so successive calls continue through the page.
Status ColumnReader::read_values(Array& out, int64_t base, int64_t rows, size_t count) {
  if (source_ == Source::None) return {};
  // The clamp is needed because body_pos_ may pass the end of the body, where subspan is not
  // allowed; the decoders then see an empty rest and report the shortage.
  const std::span<const uint8_t> rest = body_.subspan(std::min(body_pos_, body_.size()));
  if (var_out_) {
    switch (source_) {
      case Source::Plain: {
        auto used = decode_plain_byte_array(rest, count, out.offsets, out.data);
        if (!used) return error(used.error().message());
        body_pos_ += *used;
        break;
      }
      case Source::Whole:
        append_strings(out, whole_offsets_.data(), whole_data_.data(), whole_pos_, count);
        whole_pos_ += count;
        break;
      case Source::Dictionary:
        if (auto s = read_dictionary_values(out, base, count); !s) return s;
        break;
      default:
        return error("unsupported encoding for a byte array column");
    }
    if (count != static_cast<size_t>(rows)) {
      // Spread the dense end offsets to their rows; a null row repeats the previous end.
      const size_t first = static_cast<size_t>(base) + 1;
      out.offsets.resize(first + static_cast<size_t>(rows));
      // With rows 0 and 2 of 4 valid and lengths 3 and 2, the dense offsets {0, 3, 5} become {0,
      // 3, 3, 5, 5}. Going from the back, the entry read is never behind one already overwritten,
      // since j is at most r + 1.
      size_t j = count;
      for (int64_t r = rows - 1; r >= 0; --r) {
        out.offsets[first + r] = out.offsets[first - 1 + j];
        if (bit(out.validity, base + r) && j > 0) --j;
      }
    }
    return {};
  }
  uint8_t* dst = out.values.data() + base * out_width_;
  switch (source_) {
    case Source::Plain:
      if (column_.physical_type == PhysicalType::ByteArray) {
        // Text decimals have no fixed size in the page, so they are gathered in scratch and then
        // converted to fixed-width values in dst.
        offsets_scratch_.assign(1, 0);
        raw_scratch_.clear();
        auto used = decode_plain_byte_array(rest, count, offsets_scratch_, raw_scratch_);
        if (!used) return error(used.error().message());
        body_pos_ += *used;
        if (auto s = convert_decimal_strings(offsets_scratch_.data(), raw_scratch_.data(), count,
                                             dst, out_width_);
            !s)
          return error(s.error().message());
      } else {
        // convert_fixed takes no input length, so the bytes left are checked here.
        if (count > rest.size() / static_cast<size_t>(in_width_))
          return error("PLAIN page holds fewer than " + n(static_cast<int64_t>(count)) + " values");
        if (auto s =
                convert_fixed(column_.conversion, rest.data(), count, in_width_, dst, out_width_);
            !s)
          return error(s.error().message());
        body_pos_ += count * static_cast<size_t>(in_width_);
      }
      break;
    case Source::PlainBool: {
      // The boolean decoder gets the whole body and its own position in it, and returns the new
      // one; body_pos_ is not a byte offset into rest for this source.
      auto bits = decode_plain_boolean_bits(body_, body_pos_, count, dst);
      if (!bits) return error(bits.error().message());
      body_pos_ = *bits;
      break;
    }
    case Source::RleBool: {
      // The run decoder remembers where it stopped, so body_pos_ is not moved.
      auto got = rle_bool_->decode(std::span<uint8_t>(dst, count));
      if (!got) return error(got.error().message());
      if (*got != count)
        return error("RLE booleans end " + n(static_cast<int64_t>(count - *got)) + " values early");
      break;
    }
    case Source::Whole:
      if (column_.physical_type == PhysicalType::ByteArray) {
        // Only the offsets pointer moves on: the offsets count from the start of whole_data_, so
        // value 100 is still found through entries 100 and 101.
        if (auto s = convert_decimal_strings(whole_offsets_.data() + whole_pos_, whole_data_.data(),
                                             count, dst, out_width_);
            !s)
          return error(s.error().message());
      } else if (auto s =
                     convert_fixed(column_.conversion, whole_fixed_.data() + whole_pos_ * in_width_,
                                   count, in_width_, dst, out_width_);
                 !s) {
        return error(s.error().message());
      }
      whole_pos_ += count;
      break;
    case Source::Dictionary:
      if (auto s = read_dictionary_values(out, base, count); !s) return s;
      break;
    case Source::None:
      break;
  }
  // With no nulls in the stretch the dense values already sit in their rows.
  if (count != static_cast<size_t>(rows))
    spread(dst, static_cast<size_t>(out_width_), out.validity, base, rows, count);
  return {};
}

// Resets an array for rows rows while keeping the capacity of its buffers, which matters for the
// scratch array that discard prepares again for each piece.
void ColumnReader::prepare(Array& out, int64_t rows) const {
  out.type = column_.type;
  out.length = rows;
  out.null_count = 0;
  const bool nullable =
      column_.max_definition_level > 0 || column_.conversion == Conversion::AllNull;
  out.validity.clear();
  // All bits start as valid, because read_levels clears the nulls and leaves the rest alone.
  if (nullable) out.validity.assign(columnar::bitmap_bytes(rows), 0xff);
  out.offsets.clear();
  out.data.clear();
  if (var_out_) {
    out.offsets.reserve(static_cast<size_t>(rows) + 1);
    // The leading 0 is the start of the first value; the decoders append only end offsets.
    out.offsets.push_back(0);
  } else {
    out.values.resize(static_cast<size_t>(rows) * static_cast<size_t>(out_width_));
  }
}

// Each turn either opens a group, loads a page or reads a stretch, and then checks again, so empty
// groups need no case of their own. If 100 rows are wanted and the page has 30 left, 30 are read
// and the next turn loads another page.
Status ColumnReader::fill(Array& out, int64_t base, int64_t rows) {
  int64_t done = 0;
  while (done < rows) {
    if (group_rows_left_ == 0) {
      if (auto s = start_group(); !s) return s;
      continue;
    }
    if (page_rows_left_ == 0) {
      auto passed = load_page();
      if (!passed) return passed.error();
      continue;
    }
    const int64_t m = std::min({rows - done, page_rows_left_, group_rows_left_});
    // Levels go first: they give the number of stored values and the validity bits that
    // read_values needs.
    auto valid = read_levels(out, base + done, m);
    if (!valid) return valid.error();
    if (auto s = read_values(out, base + done, m, *valid); !s) return s;
    done += m;
    page_rows_left_ -= m;
    group_rows_left_ -= m;
  }
  return {};
}

// Passes over rows of the loaded page only, so rows must not exceed page_rows_left_. The caller
// counts them off; here only the positions of levels and values move.
Status ColumnReader::discard(int64_t rows) {
  // Plain values and pages decoded whole are passed over by position (byte arrays by their
  // lengths); the other encodings are decoded into scratch, a piece at a time.
  for (int64_t done = 0; done < rows;) {
    const int64_t m = std::min(rows - done, kSkipPieceRows);
    prepare(skip_scratch_, m);
    // Levels must be consumed even for unwanted rows, as they tell how many values are stored. For
    // 100 rows with 20 nulls and 4-byte values, the position moves by 80 * 4 = 320 bytes.
    auto valid = read_levels(skip_scratch_, 0, m);
    if (!valid) return valid.error();
    const bool fixed_plain = source_ == Source::Plain && !var_out_ &&
                             column_.physical_type != PhysicalType::ByteArray;
    if (fixed_plain) {
      body_pos_ += *valid * static_cast<size_t>(in_width_);
    } else if (source_ == Source::Plain && column_.physical_type == PhysicalType::ByteArray) {
      auto used = skip_plain_byte_array(body_.subspan(std::min(body_pos_, body_.size())), *valid);
      if (!used) return error(used.error().message());
      body_pos_ += *used;
    } else if (source_ == Source::Whole) {
      // The values are decoded already, so moving the index is enough.
      whole_pos_ += *valid;
    } else if (auto s = read_values(skip_scratch_, 0, m, *valid); !s) {
      return s;
    }
    done += m;
  }
  return {};
}

// Passes over rows at the lowest cost available: the rest of a group, then pages within the
// budget, then part of a page through discard. Nested columns read their entries and drop them,
// because a row there may span any number of values.
Status ColumnReader::skip(int64_t rows) {
  if (nested_) {
    for (int64_t done = 0; done < rows;) {
      const int64_t m = std::min(rows - done, kSkipPieceRows);
      if (auto s = read_entries(m, skip_entries_); !s) return s;
      done += m;
    }
    return {};
  }
  while (rows > 0) {
    if (group_rows_left_ == 0) {
      if (auto s = start_group(); !s) return s;
      continue;
    }
    // Zero rows left makes the next turn, or the next fill, open the following group. This also
    // covers a skip ending exactly at the group's end.
    if (rows >= group_rows_left_) {
      // The rest of the group is never read.
      rows -= group_rows_left_;
      group_rows_left_ = 0;
      page_rows_left_ = 0;
      continue;
    }
    if (page_rows_left_ == 0) {
      // Fewer rows than the group has left are to be skipped here, so the whole rest can be
      // offered as budget. If pages of 100 rows are passed over for a skip of 250, 200 come off
      // here and discard handles the other 50.
      auto passed = load_page(rows);
      if (!passed) return passed.error();
      rows -= *passed;
      continue;
    }
    // The group's rest needs no place in this minimum, since rows is already below it.
    const int64_t m = std::min(rows, page_rows_left_);
    if (auto s = discard(m); !s) return s;
    rows -= m;
    page_rows_left_ -= m;
    group_rows_left_ -= m;
  }
  return {};
}

Res<columnar::ArrayPtr> ColumnReader::read(int64_t rows) {
  const RowStep step{0, rows};
  return read(std::span<const RowStep>(&step, 1));
}

Res<columnar::ArrayPtr> ColumnReader::read(std::span<const RowStep> steps) {
  int64_t rows = 0;
  // The total is known before decoding, so the output is sized once for all steps.
  for (const RowStep& s : steps) rows += s.take;
  auto out = std::make_shared<Array>();
  prepare(*out, rows);
  int64_t done = 0;
  // Each skip counts from the end of the step before. Steps {10, 5} and {20, 5} give rows 10 to 14
  // and 35 to 39, next to each other in the output. The reader stays after the last row taken,
  // where the next call goes on.
  for (const RowStep& step : steps) {
    if (auto s = skip(step.skip); !s) return s.error();
    if (auto s = fill(*out, done, step.take); !s) return s.error();
    done += step.take;
  }
  // Arrow lets an array without nulls go without its bitmap, so the all-ones bitmap is dropped.
  if (out->null_count == 0) out->validity.clear();
  return out;
}

}  // namespace platform::parquet
