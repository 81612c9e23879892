// Decode throughput of the Parquet page encodings and codecs: values/s and MB/s of decoded
// output, for data shaped like real pages (decoded a batch of 1024 values at a time where a
// column reader would do so).
#include <benchmark/benchmark.h>

#include <snappy-c.h>
#include <zstd.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "platform/columnar/parquet/encoding/codec.hpp"
#include "platform/columnar/parquet/encoding/delta.hpp"
#include "platform/columnar/parquet/encoding/dictionary.hpp"
#include "platform/columnar/parquet/encoding/plain.hpp"
#include "platform/columnar/parquet/encoding/rle.hpp"

namespace {

using namespace platform::parquet;
using Bytes = std::vector<uint8_t>;

// A power of two and a multiple of kBatch, so BM_DictionaryIndices covers it in exactly 1,024 full
// batches.
constexpr size_t kValues = 1 << 20;
constexpr size_t kBatch = 1024;

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02. The
// do-while makes zero still write one byte.
void put_uleb128(Bytes& out, uint64_t v) {
  do {
    const auto b = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
    out.push_back(static_cast<uint8_t>(b | (v != 0 ? 0x80 : 0)));
  } while (v != 0);
}

// Folds the sign into the lowest bit so that small negatives stay short: 0, -1, 1, -2 become 0, 1,
// 2, 3. The left shift is done unsigned so that large values cannot overflow a signed type.
void put_zigzag(Bytes& out, int64_t v) {
  put_uleb128(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

// Packs from the lowest bit of each byte upwards, letting values straddle bytes: 1, 2, 3 at width
// 3 give D1 00. Bits are only ever OR-ed in, so the new bytes must start as zero. A width of 0
// appends nothing.
void put_packed(Bytes& out, const uint64_t* values, size_t n, int width) {
  const size_t start = out.size();
  out.resize(start + (n * static_cast<size_t>(width) + 7) / 8, 0);
  size_t bit = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int b = 0; b < width; ++b, ++bit) {
      if ((values[i] >> b) & 1) out[start + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
}

// Hybrid stream: runs of 8 * 64 bit-packed values, every fourth run an RLE run of 200.
Bytes hybrid(int width, size_t count, std::mt19937_64& rng) {
  Bytes out;
  // The shift needs a width below 64.
  const uint64_t mask = (uint64_t{1} << width) - 1;
  // Only whole runs are written, so the stream may hold more than `count` values: for kValues, 604
  // cycles of 1,736 plus one packed run make 1,049,056.
  for (size_t done = 0, run = 0; done < count; ++run) {
    if (run % 4 == 3) {
      // A clear low bit in the header marks an RLE run, and the remaining bits are its length.
      put_uleb128(out, 200 << 1);
      const uint64_t v = rng() & mask;
      // The repeated value takes whole bytes, low byte first: two at width 10, three at width 17.
      for (int i = 0; i < (width + 7) / 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
      done += 200;
    } else {
      std::vector<uint64_t> vals(512);
      for (auto& v : vals) v = rng() & mask;
      // A set low bit marks a packed run, counted in groups of eight values, so the run's size
      // must be a multiple of 8. Here 64 groups give the header 129.
      put_uleb128(out, (vals.size() / 8) << 1 | 1);
      put_packed(out, vals.data(), vals.size(), width);
      done += vals.size();
    }
  }
  return out;
}

// Encodes DELTA_BINARY_PACKED: a header with block size, miniblocks per block, value count and
// first value, then blocks of up to 128 deltas in four miniblocks of 32. `v` must not be empty,
// since v[0] is read unconditionally.
Bytes delta64(const std::vector<int64_t>& v) {
  Bytes out;
  put_uleb128(out, 128);
  put_uleb128(out, 4);
  put_uleb128(out, v.size());
  put_zigzag(out, v[0]);
  for (size_t start = 1; start < v.size(); start += 128) {
    const size_t end = std::min(v.size(), start + 128);
    std::vector<int64_t> d;
    for (size_t i = start; i < end; ++i) d.push_back(v[i] - v[i - 1]);
    const int64_t min = *std::min_element(d.begin(), d.end());
    put_zigzag(out, min);
    std::vector<uint64_t> rel[4];
    // Subtracting the block's minimum leaves no negative offsets, so each miniblock needs only the
    // bits of its largest one.
    for (size_t i = 0; i < d.size(); ++i) rel[i / 32].push_back(static_cast<uint64_t>(d[i] - min));
    int widths[4];
    for (int m = 0; m < 4; ++m) {
      uint64_t max = 0;
      for (uint64_t r : rel[m]) max = std::max(max, r);
      widths[m] = static_cast<int>(std::bit_width(max));
      // All four widths precede the packed data, and an empty miniblock still gets its byte, 0.
      out.push_back(static_cast<uint8_t>(widths[m]));
    }
    for (int m = 0; m < 4; ++m) {
      if (rel[m].empty()) continue;
      // A partial last miniblock is padded to full length. Zeros cannot exceed the width already
      // written.
      rel[m].resize(32, 0);
      put_packed(out, rel[m].data(), 32, widths[m]);
    }
  }
  return out;
}

void report(benchmark::State& state, size_t values, size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_RleHybrid(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  std::mt19937_64 rng(1);
  const Bytes in = hybrid(width, kValues, rng);
  std::vector<uint32_t> out(kBatch);
  for (auto _ : state) {
    // The decoder advances through its input, so each iteration needs a fresh one.
    RleBitPackedDecoder d(in, width);
    size_t total = 0;
    while (true) {
      auto n = d.decode(out);
      if (!n || *n == 0) break;
      total += *n;
    }
    benchmark::DoNotOptimize(out.data());
    // Tests for too few values rather than an exact count because hybrid() may overshoot. A decode
    // error also ends the loop early and shows up here.
    if (total < kValues) state.SkipWithError("short decode");
  }
  report(state, kValues, kValues * sizeof(uint32_t));
}
BENCHMARK(BM_RleHybrid)->Arg(1)->Arg(3)->Arg(10)->Arg(17);

void BM_RleBooleans(benchmark::State& state) {
  std::mt19937_64 rng(2);
  const Bytes in = hybrid(1, kValues, rng);
  std::vector<uint8_t> out(kBatch);
  for (auto _ : state) {
    RleBitPackedDecoder d(in, 1);
    while (true) {
      // The explicit span selects one byte of output per value, hence kValues as the byte count
      // below.
      auto n = d.decode(std::span<uint8_t>(out));
      if (!n || *n == 0) break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  report(state, kValues, kValues);
}
BENCHMARK(BM_RleBooleans);

void BM_DictionaryIndices(benchmark::State& state) {
  std::mt19937_64 rng(3);
  // The index stream opens with its bit width. Ten bits keep every index below the dictionary size
  // of 1,024 passed to open().
  Bytes in = {10};
  const Bytes body = hybrid(10, kValues, rng);
  in.insert(in.end(), body.begin(), body.end());
  std::vector<uint32_t> out(kBatch);
  for (auto _ : state) {
    auto d = DictionaryIndexDecoder::open(in, 1024);
    for (size_t done = 0; done + kBatch <= kValues; done += kBatch) {
      if (!d->decode(out)) state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  report(state, kValues / kBatch * kBatch, kValues / kBatch * kBatch * sizeof(uint32_t));
}
BENCHMARK(BM_DictionaryIndices);

void BM_PlainInt64(benchmark::State& state) {
  Bytes in(kValues * 8);
  // Any eight bytes form a valid int64, so an arbitrary pattern will do as input.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 31);
  std::vector<int64_t> out(kValues);
  for (auto _ : state) {
    auto n = decode_plain_fixed(in, kValues, 8, reinterpret_cast<uint8_t*>(out.data()));
    benchmark::DoNotOptimize(n);
  }
  report(state, kValues, kValues * 8);
}
BENCHMARK(BM_PlainInt64);

void BM_PlainByteArray(benchmark::State& state) {
  std::mt19937_64 rng(4);
  Bytes in;
  size_t payload = 0;
  constexpr size_t kStrings = kValues / 4;
  for (size_t i = 0; i < kStrings; ++i) {
    const auto len = static_cast<uint32_t>(4 + rng() % 25);  // 4..28 bytes, like names or ids
    // Each string is preceded by its length in four bytes, low byte first. These prefixes are left
    // out of `payload`, which counts string bytes only.
    for (int b = 0; b < 4; ++b) in.push_back(static_cast<uint8_t>(len >> (8 * b)));
    for (uint32_t k = 0; k < len; ++k) in.push_back(static_cast<uint8_t>('a' + rng() % 26));
    payload += len;
  }
  std::vector<int64_t> offsets;
  std::vector<uint8_t> data;
  for (auto _ : state) {
    // Both outputs return to their starting state on each pass, offsets with its leading 0.
    // Clearing keeps the capacity, so later passes need not grow `data` again.
    offsets.assign(1, 0);
    data.clear();
    auto n = decode_plain_byte_array(in, kStrings, offsets, data);
    benchmark::DoNotOptimize(n);
  }
  report(state, kStrings, payload);
}
BENCHMARK(BM_PlainByteArray);

void BM_DeltaInt64(benchmark::State& state) {
  std::mt19937_64 rng(5);
  std::vector<int64_t> values(kValues);
  int64_t x = 1700000000000000;  // timestamps in microseconds, a few ms apart
  // A running sum, so deltas lie between 0 and 4,999 and pack into at most 13 bits.
  for (auto& v : values) v = x += static_cast<int64_t>(rng() % 5000);
  const Bytes in = delta64(values);
  std::vector<int64_t> out(kValues);
  for (auto _ : state) {
    auto n = decode_delta_binary_packed<int64_t>(in, kValues, out.data());
    benchmark::DoNotOptimize(n);
  }
  // Compared once after the loop, outside the timing; it checks the last pass's output and delta64
  // along with the decoder.
  if (out != values) state.SkipWithError("delta round trip differs");
  report(state, kValues, kValues * 8);
}
BENCHMARK(BM_DeltaInt64);

// About 4 MB of CSV-like text: compressible like real pages, not a single run.
Bytes page_text() {
  std::mt19937_64 rng(6);
  std::string s;
  while (s.size() < (4u << 20)) {
    s += std::to_string(rng() % 100000) + ",customer_" + std::to_string(rng() % 5000) + "," +
         std::to_string(rng() % 1000) + ".5" + "\n";
  }
  return Bytes(s.begin(), s.end());
}

void BM_ZstdDecompress(benchmark::State& state) {
  const Bytes raw = page_text();
  Bytes packed(ZSTD_compressBound(raw.size()));
  // The buffer starts at the worst-case size and is cut to what was really written, so the decoder
  // sees no trailing bytes.
  packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3));
  Bytes out(raw.size());
  for (auto _ : state) {
    if (!decompress(CompressionCodec::Zstd, packed, out)) state.SkipWithError("zstd failed");
  }
  report(state, raw.size(), raw.size());
}
BENCHMARK(BM_ZstdDecompress);

void BM_SnappyDecompress(benchmark::State& state) {
  const Bytes raw = page_text();
  // `n` carries the buffer's capacity into snappy_compress and the compressed length out of it,
  // which the resize below relies on.
  size_t n = snappy_max_compressed_length(raw.size());
  Bytes packed(n);
  snappy_compress(reinterpret_cast<const char*>(raw.data()), raw.size(),
                  reinterpret_cast<char*>(packed.data()), &n);
  packed.resize(n);
  Bytes out(raw.size());
  for (auto _ : state) {
    if (!decompress(CompressionCodec::Snappy, packed, out)) state.SkipWithError("snappy failed");
  }
  report(state, raw.size(), raw.size());
}
BENCHMARK(BM_SnappyDecompress);

}  // namespace

// Expands to main(), so it must stay outside the unnamed namespace.
BENCHMARK_MAIN();
