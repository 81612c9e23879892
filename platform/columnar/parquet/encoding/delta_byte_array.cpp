// DELTA_LENGTH_BYTE_ARRAY and DELTA_BYTE_ARRAY. Both decode a whole lengths block first (its
// end is where the bytes start), check every length against the bytes present, and only then
// grow the caller's buffers.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/columnar/parquet/encoding/delta.hpp"
#include "platform/columnar/parquet/encoding/delta_reader.hpp"

namespace platform::parquet {
namespace {

// Lengths are decoded this many at a time, so memory follows the values really decoded and
// not a count the caller or the header claims.
constexpr size_t kLengthChunk = 1024;

struct LengthBlock {
  size_t end = 0;             // bytes of the lengths block
  uint64_t counted = 0;       // sum of the first `count` lengths
  uint64_t all = 0;           // sum of every length in the block
};

// Decodes a lengths block; sink(const uint32_t* lengths, size_t n) receives the first `count`
// lengths in order. The sum of all lengths must fit in the bytes after the block.
template <typename Sink>
Res<LengthBlock> decode_lengths(std::span<const uint8_t> in, size_t count, const char* what,
                                Sink&& sink) {
  auto r = detail::DeltaReader<uint32_t>::open(in, what);
  if (!r) return r.error();
  if (count > r->total()) {
    return Error::corruption(std::string(what) + ": asked for " + std::to_string(count) +
                             " values, the lengths header holds " + std::to_string(r->total()));
  }
  LengthBlock b;
  uint32_t chunk[kLengthChunk];
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kLengthChunk, count - done);
    if (auto s = r->read(chunk, n); !s) return s.error();
    for (size_t i = 0; i < n; ++i) {
      if (static_cast<int32_t>(chunk[i]) < 0) {
        return Error::corruption(std::string(what) + ": value " + std::to_string(done + i) +
                                 " has negative length " +
                                 std::to_string(static_cast<int32_t>(chunk[i])));
      }
      b.counted += chunk[i];
    }
    if (b.counted > in.size()) {
      return Error::corruption(std::string(what) + ": lengths add up to more than the " +
                               std::to_string(in.size()) + "-byte page");
    }
    sink(static_cast<const uint32_t*>(chunk), n);
    done += n;
  }
  auto rest = r->sum_rest_as_lengths(in.size());
  if (!rest) return rest.error();
  b.end = r->consumed();
  b.all = b.counted + *rest;
  if (b.all > in.size() - b.end) {
    return Error::corruption(std::string(what) + ": lengths add up to " + std::to_string(b.all) +
                             " bytes but " + std::to_string(in.size() - b.end) +
                             " bytes follow them");
  }
  return b;
}

// Restores the caller's vectors unless the decode succeeds.
class Rollback {
 public:
  Rollback(std::vector<int64_t>& offsets, std::vector<uint8_t>& data)
      : offsets_(offsets), data_(data), offsets_size_(offsets.size()), data_size_(data.size()) {}
  ~Rollback() {
    if (!committed_) {
      offsets_.resize(offsets_size_);
      data_.resize(data_size_);
    }
  }
  void commit() { committed_ = true; }

 private:
  std::vector<int64_t>& offsets_;
  std::vector<uint8_t>& data_;
  size_t offsets_size_;
  size_t data_size_;
  bool committed_ = false;
};

}  // namespace

Res<size_t> decode_delta_length_byte_array(std::span<const uint8_t> in, size_t count,
                                           std::vector<int64_t>& offsets,
                                           std::vector<uint8_t>& data) {
  if (count == 0 && in.empty()) return size_t{0};
  Rollback rollback(offsets, data);
  auto end = static_cast<int64_t>(data.size());
  auto block = decode_lengths(in, count, "DELTA_LENGTH_BYTE_ARRAY",
                              [&](const uint32_t* lengths, size_t n) {
                                for (size_t i = 0; i < n; ++i) {
                                  end += lengths[i];
                                  offsets.push_back(end);
                                }
                              });
  if (!block) return block.error();
  // The values are stored back to back: one copy.
  const uint8_t* bytes = in.data() + block->end;
  data.insert(data.end(), bytes, bytes + block->counted);
  rollback.commit();
  return block->end + static_cast<size_t>(block->all);
}

Res<size_t> decode_delta_byte_array(std::span<const uint8_t> in, size_t count,
                                    std::vector<int64_t>& offsets, std::vector<uint8_t>& data) {
  constexpr const char* kWhat = "DELTA_BYTE_ARRAY";
  if (count == 0 && in.empty()) return size_t{0};
  Rollback rollback(offsets, data);

  // Prefix lengths: the first `count`, then the end of their block.
  auto prefix_reader = detail::DeltaReader<uint32_t>::open(in, kWhat);
  if (!prefix_reader) return prefix_reader.error();
  if (count > prefix_reader->total()) {
    return Error::corruption(std::string(kWhat) + ": asked for " + std::to_string(count) +
                             " values, the prefix lengths header holds " +
                             std::to_string(prefix_reader->total()));
  }
  std::vector<uint32_t> prefixes;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kLengthChunk, count - done);
    prefixes.resize(done + n);
    if (auto s = prefix_reader->read(prefixes.data() + done, n); !s) return s.error();
    done += n;
  }
  auto prefix_end = prefix_reader->skip_rest();
  if (!prefix_end) return prefix_end.error();

  // Suffixes: a DELTA_LENGTH_BYTE_ARRAY after the prefix block.
  const auto suffix_in = in.subspan(*prefix_end);
  std::vector<uint32_t> suffixes;
  suffixes.reserve(prefixes.size());  // bounded by values really decoded above
  auto block = decode_lengths(suffix_in, count, kWhat, [&](const uint32_t* lengths, size_t n) {
    suffixes.insert(suffixes.end(), lengths, lengths + n);
  });
  if (!block) return block.error();

  // First pass: value lengths, prefix checks and the output size.
  uint64_t prev_len = 0;
  uint64_t total = 0;
  const auto base = static_cast<int64_t>(data.size());
  offsets.reserve(offsets.size() + count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = prefixes[i];
    if (static_cast<int32_t>(p) < 0 || p > prev_len) {
      return Error::corruption(std::string(kWhat) + ": value " + std::to_string(i) +
                               " has prefix length " +
                               std::to_string(static_cast<int32_t>(p)) +
                               " but the previous value has " + std::to_string(prev_len) +
                               " bytes");
    }
    prev_len = uint64_t{p} + suffixes[i];
    total += prev_len;
    if (total > kMaxDeltaByteArrayOutput) {
      return Error::corruption(std::string(kWhat) + ": values expand to more than " +
                               std::to_string(kMaxDeltaByteArrayOutput) + " bytes");
    }
    offsets.push_back(base + static_cast<int64_t>(total));
  }

  // Second pass: each value is a copy of the previous value's prefix and its own suffix.
  size_t at = data.size();
  data.resize(at + static_cast<size_t>(total));
  uint8_t* out = data.data();
  const uint8_t* suffix = suffix_in.data() + block->end;
  size_t prev_at = at;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = prefixes[i];
    const uint32_t s = suffixes[i];
    if (p != 0) std::memcpy(out + at, out + prev_at, p);
    if (s != 0) std::memcpy(out + at + p, suffix, s);
    suffix += s;
    prev_at = at;
    at += uint64_t{p} + s;
  }
  rollback.commit();
  return *prefix_end + block->end + static_cast<size_t>(block->all);
}

}  // namespace platform::parquet
