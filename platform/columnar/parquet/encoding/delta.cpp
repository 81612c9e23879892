// DELTA_BINARY_PACKED: the streaming reader and the public integer decoder.
#include <algorithm>
#include <climits>
#include <string>
#include <type_traits>

#include "platform/columnar/parquet/encoding/bit_util.hpp"
#include "platform/columnar/parquet/encoding/delta.hpp"
#include "platform/columnar/parquet/encoding/delta_reader.hpp"

namespace platform::parquet {
namespace detail {
namespace {

// With n near 2^32 and a delta near 2^31 in magnitude, n * d alone comes close to the int64 limit,
// so 128 bits remove the need for overflow checks.
__extension__ typedef __int128 Int128;  // exact sums of arithmetic runs of int32 lengths

}  // namespace

template <typename U>
Error DeltaReader<U>::error(std::string message) const {
  return Error::corruption(std::string(what_) + ": " + message);
}

template <typename U>
Res<DeltaReader<U>> DeltaReader<U>::open(std::span<const uint8_t> in, const char* what) {
  DeltaReader r;
  r.what_ = what;
  r.begin_ = r.pos_ = in.data();
  r.end_ = in.data() + in.size();
  // A reference, so each varint read moves pos_ itself forward. Each read runs only if the one
  // before succeeded, which is why testing first covers all four.
  const uint8_t*& p = r.pos_;
  auto block = read_uleb128(p, r.end_, 32);
  auto miniblocks = block ? read_uleb128(p, r.end_, 32) : std::nullopt;
  auto total = miniblocks ? read_uleb128(p, r.end_, 64) : std::nullopt;
  auto first = total ? read_uleb128(p, r.end_, 64) : std::nullopt;
  if (!first) {
    return r.error("header is cut off or has a bad varint (" + std::to_string(in.size()) +
                   " bytes)");
  }
  if (*block == 0 || *block % 128 != 0) {
    return r.error("block size " + std::to_string(*block) + " is not a positive multiple of 128");
  }
  // A block of 128 with 4 miniblocks gives 32 values each and passes; 8 miniblocks would give 16
  // and fail. Multiples of 32 keep every miniblock a whole number of 8-value groups and of bytes.
  if (*miniblocks == 0 || *block % *miniblocks != 0 || (*block / *miniblocks) % 32 != 0) {
    return r.error(std::to_string(*miniblocks) + " miniblocks do not split a block of " +
                   std::to_string(*block) + " values into multiples of 32");
  }
  r.miniblocks_ = *miniblocks;
  r.per_miniblock_ = *block / *miniblocks;
  r.total_ = *total;
  // Counts deltas not yet given to a miniblock. The first value sits in the header and needs none;
  // the zero case keeps the subtraction from wrapping.
  r.unassigned_ = *total == 0 ? 0 : *total - 1;
  r.first_ = static_cast<U>(zigzag_decode(*first));
  // next_miniblock() starts reading at mb_end_, so this places the first block right after the
  // header.
  r.mb_end_ = r.pos_;
  return r;
}

template <typename U>
Status DeltaReader<U>::next_miniblock() {
  // Starts from the end of the previous body, not from mb_data_, so values left unread there are
  // skipped. Call it only while unassigned_ is not zero; otherwise the bytes after the encoded
  // data would be parsed as a block.
  const uint8_t* p = mb_end_;
  if (!in_block_ || mb_index_ + 1 >= miniblocks_) {
    auto min_delta = read_uleb128(p, end_, 64);
    if (!min_delta) {
      return error("block min delta is cut off or has a bad varint (" +
                   std::to_string(end_ - mb_end_) + " bytes left)");
    }
    // Checking the whole width array once lets later miniblocks of this block index widths_
    // without a bounds check.
    if (miniblocks_ > static_cast<uint64_t>(end_ - p)) {
      return error("block of " + std::to_string(miniblocks_) + " miniblocks has only " +
                   std::to_string(end_ - p) + " bytes left for their bit widths");
    }
    min_delta_ = static_cast<U>(zigzag_decode(*min_delta));
    widths_ = p;
    p += miniblocks_;
    mb_index_ = 0;
    in_block_ = true;
  } else {
    ++mb_index_;
  }
  const int width = widths_[mb_index_];
  // unchecked_unpack() requires a width no larger than its output type.
  if (width > static_cast<int>(sizeof(U) * 8)) {
    return error("miniblock bit width " + std::to_string(width) + " exceeds " +
                 std::to_string(sizeof(U) * 8));
  }
  // 32 values at 5 bits take 32 / 8 * 5 = 20 bytes.
  const uint64_t body = per_miniblock_ / 8 * static_cast<uint64_t>(width);
  if (body > static_cast<uint64_t>(end_ - p)) {
    return error("miniblock of " + std::to_string(per_miniblock_) + " values at " +
                 std::to_string(width) + " bits needs " + std::to_string(body) + " bytes, " +
                 std::to_string(end_ - p) + " left");
  }
  width_ = width;
  mb_data_ = p;
  mb_end_ = p + body;
  pos_ = mb_end_;
  // The last miniblock may hold fewer values than its body has room for. With a total of 100 there
  // are 99 deltas, so miniblocks of 32 get 32, 32, 32 and 3.
  mb_left_ = std::min(per_miniblock_, unassigned_);
  unassigned_ -= mb_left_;
  return {};
}

template <typename U>
Status DeltaReader<U>::read(U* out, size_t n) {
  // Fills out from three sources: deltas buffered by an earlier call, whole groups unpacked in
  // place, and single groups through buf_. last_ and the buffer carry over, so a caller may read
  // in pieces, but must not ask for more than the values left.
  size_t i = 0;
  if (n != 0 && emitted_ == 0) {
    out[0] = first_;
    last_ = first_;
    i = 1;
  }
  while (i < n) {
    const U md = min_delta_;  // changes at each block
    if (buf_pos_ < buf_end_) {
      const size_t k = std::min(static_cast<size_t>(buf_end_ - buf_pos_), n - i);
      U v = last_;
      for (size_t j = 0; j < k; ++j) {
        // Unsigned wraparound handles negative deltas: last 7, min delta -2 and packed 3 give 8. A
        // new min delta is loaded only once the buffer is empty, so md fits every buffered entry.
        v += md + buf_[buf_pos_ + static_cast<int>(j)];
        out[i + j] = v;
      }
      last_ = v;
      buf_pos_ += static_cast<int>(k);
      i += k;
    } else if (mb_left_ >= 8 && n - i >= 8) {
      // Whole groups straight into the output, then the running sum in place.
      const size_t groups = static_cast<size_t>(std::min<uint64_t>(mb_left_, n - i) / 8);
      // out briefly holds raw deltas. Rounding down to whole groups keeps the write inside it:
      // with 32 left and 20 wanted, 16 go here and 4 through buf_.
      unchecked_unpack(mb_data_, width_, groups, out + i);
      mb_data_ += groups * static_cast<size_t>(width_);
      mb_left_ -= groups * 8;
      U v = last_;
      U* o = out + i;
      for (size_t j = 0; j < groups * 8; ++j) {
        v += md + o[j];
        o[j] = v;
      }
      last_ = v;
      i += groups * 8;
    } else if (mb_left_ != 0) {
      unchecked_unpack(mb_data_, width_, 1, buf_);  // padded groups lie inside the body
      mb_data_ += width_;
      buf_pos_ = 0;
      // Unpacking yields 8 entries, but with 3 values left only 3 are kept and the padding is
      // ignored.
      buf_end_ = static_cast<int>(std::min<uint64_t>(mb_left_, 8));
      mb_left_ -= static_cast<uint64_t>(buf_end_);
    } else if (auto s = next_miniblock(); !s) {
      return s;
    }
  }
  emitted_ += n;
  return {};
}

template <typename U>
Res<size_t> DeltaReader<U>::skip_rest() {
  buf_pos_ = buf_end_;
  mb_left_ = 0;
  emitted_ = total_;
  // Only headers and widths are read, nothing is unpacked. Each miniblock uses up at least its
  // width byte, so a huge claimed total runs out of input instead of looping on.
  while (unassigned_ != 0) {
    if (auto s = next_miniblock(); !s) return s.error();
  }
  return consumed();
}

template <typename U>
Res<uint64_t> DeltaReader<U>::sum_rest_as_lengths(uint64_t limit) {
  // Covers only values read() has not delivered, including the header's first value if nothing was
  // read yet.
  uint64_t sum = 0;
  auto bad = [&](int64_t v) { return error("length " + std::to_string(v) + " is negative"); };
  if (emitted_ == 0 && total_ != 0) {
    last_ = first_;
    emitted_ = 1;
    if (static_cast<int32_t>(last_) < 0) return bad(static_cast<int32_t>(last_));
    sum += last_;
  }
  for (; buf_pos_ < buf_end_; ++buf_pos_) {
    last_ += min_delta_ + buf_[buf_pos_];
    if (static_cast<int32_t>(last_) < 0) return bad(static_cast<int32_t>(last_));
    sum += last_;
  }
  while (true) {
    // At most 64 lengths are added between two checks, so sum cannot run far past the limit.
    if (sum > limit) {
      return error("lengths add up to more than the " + std::to_string(limit) + " bytes left");
    }
    if (mb_left_ == 0) {
      if (unassigned_ == 0) break;
      if (auto s = next_miniblock(); !s) return s.error();
      continue;
    }
    if (width_ == 0) {
      // Every delta is min_delta: an arithmetic run, valid when both ends are lengths.
      const Int128 l = static_cast<int32_t>(last_);
      const Int128 d = static_cast<int32_t>(min_delta_);
      const Int128 n = mb_left_;
      // The run is linear, so its extremes are its first and last values. From l = 10 with d = -2
      // and n = 4 it is 8, 6, 4, 2, and the formula below gives 40 - 20 = 20. Solving it directly
      // matters because zero-width miniblocks have no body to bound a loop.
      const Int128 lo = std::min(l + d, l + n * d);
      const Int128 hi = std::max(l + d, l + n * d);
      if (lo < 0) return error("a run of lengths goes negative");
      if (hi > INT32_MAX) return error("a run of lengths exceeds 2147483647");
      const Int128 run = n * l + d * n * (n + 1) / 2;
      if (run > static_cast<Int128>(limit)) {
        return error("lengths add up to more than the " + std::to_string(limit) + " bytes left");
      }
      sum += static_cast<uint64_t>(run);
      last_ = static_cast<U>(static_cast<int32_t>(l + n * d));
      mb_left_ = 0;
      continue;
    }
    U chunk[64];
    // Rounds up to take in a partial last group, and stops at 8 groups to fit chunk. 100 values
    // left unpack as 64, then as 5 groups of which 36 entries are real.
    const uint64_t groups = std::min<uint64_t>((mb_left_ + 7) / 8, 8);
    unchecked_unpack(mb_data_, width_, static_cast<size_t>(groups), chunk);
    mb_data_ += groups * static_cast<uint64_t>(width_);
    const size_t real = static_cast<size_t>(std::min<uint64_t>(mb_left_, groups * 8));
    mb_left_ -= real;
    for (size_t j = 0; j < real; ++j) {
      last_ += min_delta_ + chunk[j];
      if (static_cast<int32_t>(last_) < 0) return bad(static_cast<int32_t>(last_));
      sum += last_;
    }
  }
  emitted_ = total_;
  return sum;
}

// The member definitions live in this .cpp, so other sources can link only against these two
// instantiations.
template class DeltaReader<uint32_t>;
template class DeltaReader<uint64_t>;

}  // namespace detail

template <typename T>
Res<size_t> decode_delta_binary_packed(std::span<const uint8_t> in, size_t count, T* out) {
  static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>);
  using U = std::make_unsigned_t<T>;
  // An empty page is valid for zero values. If bytes are present the header is still parsed, so
  // that the consumed size comes out right.
  if (count == 0 && in.empty()) return size_t{0};
  auto r = detail::DeltaReader<U>::open(in, "DELTA_BINARY_PACKED");
  if (!r) return r.error();
  // read() does not check the total itself and depends on this test.
  if (count > r->total()) {
    return Error::corruption("DELTA_BINARY_PACKED: asked for " + std::to_string(count) +
                             " values, the header holds " + std::to_string(r->total()));
  }
  // A signed integer and its unsigned counterpart may alias.
  if (auto s = r->read(reinterpret_cast<U*>(out), count); !s) return s.error();
  // Walks past values beyond count, so the result is the size of the whole encoded structure.
  return r->skip_rest();
}

template Res<size_t> decode_delta_binary_packed<int32_t>(std::span<const uint8_t>, size_t,
                                                         int32_t*);
template Res<size_t> decode_delta_binary_packed<int64_t>(std::span<const uint8_t>, size_t,
                                                         int64_t*);

}  // namespace platform::parquet
