// Page decompression: one small function per codec, each checking that the codec produced
// exactly the number of bytes the page header promised.
#include "platform/columnar/parquet/encoding/codec.hpp"

#include <brotli/decode.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <cstring>
#include <string>

namespace platform::parquet {
namespace {

// Page sizes are int32 in the page header; the C codec interfaces take int or 32-bit sizes.
constexpr size_t kMaxPageBytes = INT_MAX;

std::string sizes_text(std::span<const uint8_t> in, std::span<uint8_t> out) {
  return std::to_string(in.size()) + " compressed bytes, " + std::to_string(out.size()) +
         " expected";
}

// Names the codec, the cause and both sizes, for input the codec itself rejected. The text of why
// is copied into the message, so it only has to live until this returns.
Error failed(CompressionCodec c, std::span<const uint8_t> in, std::span<uint8_t> out,
             std::string_view why) {
  std::string m(codec_name(c));
  m += ": decompression failed (";
  m += why;
  m += ") for ";
  m += sizes_text(in, out);
  return Error::corruption(std::move(m));
}

// For input that decoded, or declared its length, without error but disagrees with the page
// header. Keeping this apart from failed() tells a bad header size from a damaged stream.
Error wrong_size(CompressionCodec c, size_t produced, size_t expected) {
  return Error::corruption(std::string(codec_name(c)) + ": page decompressed to " +
                           std::to_string(produced) + " bytes, its header says " +
                           std::to_string(expected));
}

Status copy_uncompressed(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.size() != out.size()) return wrong_size(CompressionCodec::Uncompressed, in.size(), out.size());
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!in.empty()) std::memcpy(out.data(), in.data(), in.size());
  return {};
}

Status snappy(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const auto* src = reinterpret_cast<const char*>(in.data());
  size_t claimed = 0;
  if (snappy_uncompressed_length(src, in.size(), &claimed) != SNAPPY_OK) {
    return failed(CompressionCodec::Snappy, in, out, "bad length preamble");
  }
  // The length in the preamble is compared before any decoding, so a mismatch is reported as a
  // wrong size rather than as invalid input.
  if (claimed != out.size()) return wrong_size(CompressionCodec::Snappy, claimed, out.size());
  // In and out parameter: it goes in as the room available and comes back as the bytes written.
  size_t produced = out.size();
  if (snappy_uncompress(src, in.size(), reinterpret_cast<char*>(out.data()), &produced) !=
      SNAPPY_OK) {
    return failed(CompressionCodec::Snappy, in, out, "invalid input");
  }
  if (produced != out.size()) return wrong_size(CompressionCodec::Snappy, produced, out.size());
  return {};
}

// zlib or gzip streams (detected from the header), several gzip members one after another.
Status gzip(std::span<const uint8_t> in, std::span<uint8_t> out) {
  z_stream z{};
  // 15 is the largest window (32 KiB); adding 32 makes zlib detect a zlib or gzip header by
  // itself.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return failed(CompressionCodec::Gzip, in, out, "init");
  z.next_in = const_cast<Bytef*>(in.data());  // zlib's interface is not const-correct
  // The narrowing casts here and for avail_out lose nothing because decompress() has already
  // capped both sizes at INT_MAX.
  z.avail_in = static_cast<uInt>(in.size());
  // zlib refuses a null output pointer even with no room, which an empty page's buffer has.
  Bytef unused = 0;
  z.next_out = out.empty() ? &unused : out.data();
  z.avail_out = static_cast<uInt>(out.size());
  Status result;
  while (true) {
    // All input and all output room are offered at once, so one call must finish a member; any
    // result but Z_STREAM_END is an error. inflateReset() leaves the input and output positions
    // alone, so the next member continues where the last one stopped in both buffers.
    const int rc = inflate(&z, Z_FINISH);
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      // Another member follows; a member that ends exactly at the output's end with more
      // input left means the page holds more than the header says.
      if (inflateReset(&z) != Z_OK) {
        result = failed(CompressionCodec::Gzip, in, out, "reset");
        break;
      }
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_out == 0) {
      result = failed(CompressionCodec::Gzip, in, out, "more output than expected");
    } else {
      // zlib sets msg for malformed data but can leave it null when the input just ends early.
      result = failed(CompressionCodec::Gzip, in, out, z.msg != nullptr ? z.msg : "truncated");
    }
    break;
  }
  // avail_out shrinks across all members, so this is their combined size. Errors leave the loop by
  // break rather than return so that inflateEnd() runs on each path.
  const size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  if (!result) return result;
  if (produced != out.size()) return wrong_size(CompressionCodec::Gzip, produced, out.size());
  return {};
}

Status brotli(std::span<const uint8_t> in, std::span<uint8_t> out) {
  // Passed as the capacity of out and overwritten with the decoded size, so a page that decodes
  // short is caught below.
  size_t produced = out.size();
  if (BrotliDecoderDecompress(in.size(), in.data(), &produced, out.data()) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return failed(CompressionCodec::Brotli, in, out, "invalid or larger than expected");
  }
  if (produced != out.size()) return wrong_size(CompressionCodec::Brotli, produced, out.size());
  return {};
}

// One bare LZ4 block that must fill out exactly; -1 when it does not.
int lz4_block(std::span<const uint8_t> in, std::span<uint8_t> out) {
  // Returns the bytes written, which can be fewer than out.size(), or a negative value for a
  // malformed or oversized block. Callers therefore compare the result with the size they expect.
  // The int casts rely on the limit in decompress().
  return LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()),
                             reinterpret_cast<char*>(out.data()), static_cast<int>(in.size()),
                             static_cast<int>(out.size()));
}

Status lz4_raw(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const int produced = lz4_block(in, out);
  if (produced < 0) return failed(CompressionCodec::Lz4Raw, in, out, "invalid block");
  if (static_cast<size_t>(produced) != out.size()) {
    return wrong_size(CompressionCodec::Lz4Raw, static_cast<size_t>(produced), out.size());
  }
  return {};
}

uint32_t load_be32(const uint8_t* p) {
  // Each byte is widened to unsigned before shifting, since a byte of 128 or more shifted by 24
  // would overflow int. Bytes 00 00 01 00 give 256 on any host.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Hadoop's framing: repeated <BE uncompressed length> <BE compressed length> <block>. True
// only when the frames cover the input exactly and fill the output exactly.
bool lz4_hadoop(std::span<const uint8_t> in, std::span<uint8_t> out) {
  size_t ip = 0;
  size_t op = 0;
  while (ip < in.size()) {
    // ip never exceeds in.size(), so the subtraction cannot wrap, and both 4-byte lengths are
    // known to be present before they are read.
    if (in.size() - ip < 8) return false;
    const uint32_t raw_len = load_be32(in.data() + ip);
    const uint32_t packed_len = load_be32(in.data() + ip + 4);
    ip += 8;
    // Compared with what is left rather than by adding to ip or op, and done before subspan(),
    // whose bounds are a precondition.
    if (packed_len > in.size() - ip || raw_len > out.size() - op) return false;
    const int produced = lz4_block(in.subspan(ip, packed_len), out.subspan(op, raw_len));
    if (produced < 0 || static_cast<uint32_t>(produced) != raw_len) return false;
    ip += packed_len;
    op += raw_len;
  }
  // Empty input skips the loop and would match an empty output, so it is refused here and left to
  // the later attempts.
  return op == out.size() && !in.empty();
}

// The LZ4 frame format; several frames may follow one another.
bool lz4_frame(std::span<const uint8_t> in, std::span<uint8_t> out) {
  LZ4F_dctx* ctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) return false;
  size_t ip = 0;
  size_t op = 0;
  bool ok = true;
  while (ip < in.size()) {
    // dst and src go in as room and bytes available and come back as bytes written and consumed.
    // One call may handle only part of the input, hence the loop.
    size_t dst = out.size() - op;
    size_t src = in.size() - ip;
    const size_t hint = LZ4F_decompress(ctx, out.data() + op, &dst, in.data() + ip, &src, nullptr);
    // A call that neither reads nor writes, as when output is full but input remains, would repeat
    // forever, so it counts as failure.
    if (LZ4F_isError(hint) || (src == 0 && dst == 0)) {
      ok = false;
      break;
    }
    ip += src;
    op += dst;
  }
  LZ4F_freeDecompressionContext(ctx);
  return ok && op == out.size();
}

Status lz4_legacy(std::span<const uint8_t> in, std::span<uint8_t> out) {
  // The attempts run in order until one fits. A failed attempt may leave bytes in out, but the
  // next one writes from the start again and succeeds only if it fills the whole buffer.
  if (lz4_hadoop(in, out)) return {};
  // out.size() is never negative as an int, so an error code from lz4_block() cannot match it.
  if (lz4_block(in, out) == static_cast<int>(out.size())) return {};
  if (lz4_frame(in, out)) return {};
  return failed(CompressionCodec::Lz4, in, out, "neither Hadoop-framed, a raw block nor a frame");
}

Status zstd(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const size_t produced = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
  // zstd returns errors as special size_t values, so this test has to come before the result is
  // used as a size.
  if (ZSTD_isError(produced)) {
    return failed(CompressionCodec::Zstd, in, out, ZSTD_getErrorName(produced));
  }
  if (produced != out.size()) return wrong_size(CompressionCodec::Zstd, produced, out.size());
  return {};
}

}  // namespace

std::string_view codec_name(CompressionCodec c) {
  switch (c) {
    case CompressionCodec::Uncompressed: return "UNCOMPRESSED";
    case CompressionCodec::Snappy: return "SNAPPY";
    case CompressionCodec::Gzip: return "GZIP";
    case CompressionCodec::Lzo: return "LZO";
    case CompressionCodec::Brotli: return "BROTLI";
    case CompressionCodec::Lz4: return "LZ4";
    case CompressionCodec::Zstd: return "ZSTD";
    case CompressionCodec::Lz4Raw: return "LZ4_RAW";
  }
  // Reached when the enum holds a number outside its named values, which a cast from a stored
  // integer can produce.
  return "UNKNOWN";
}

Status decompress(CompressionCodec codec, std::span<const uint8_t> input,
                  std::span<uint8_t> output) {
  // Must stay ahead of the dispatch: the codec functions cast sizes to int or uInt without
  // checking. 2147483647 bytes pass, 2147483648 do not.
  if (input.size() > kMaxPageBytes || output.size() > kMaxPageBytes) {
    return Error::corruption(std::string(codec_name(codec)) + ": page of " +
                             sizes_text(input, output) + " exceeds the 2 GiB page limit");
  }
  switch (codec) {
    case CompressionCodec::Uncompressed: return copy_uncompressed(input, output);
    case CompressionCodec::Snappy: return snappy(input, output);
    case CompressionCodec::Gzip: return gzip(input, output);
    case CompressionCodec::Brotli: return brotli(input, output);
    case CompressionCodec::Lz4: return lz4_legacy(input, output);
    case CompressionCodec::Zstd: return zstd(input, output);
    case CompressionCodec::Lz4Raw: return lz4_raw(input, output);
    case CompressionCodec::Lzo:
      return Error::not_supported("compression codec LZO is not supported");
  }
  // Values outside the enum end up here and are reported by number, since codec_name() has no name
  // for them.
  return Error::not_supported("compression codec " + std::to_string(static_cast<int32_t>(codec)) +
                              " is not supported");
}

}  // namespace platform::parquet
