/*
 * Decodes one portable Roaring bitmap in a single forward pass over untrusted-length input, with a
 * cursor that moves only after the bytes it passes are known to exist. The headers come first:
 * they give the container keys and the total number of values, which is held against the caller's
 * limit before anything is allocated for values. Each container is then expanded as runs, a sorted
 * array or a bitset, and the number of values found must equal the number its header states.
 * Strictly rising keys, together with rising values inside each container, make the output
 * ascending and free of duplicates.
 */
#include "platform/columnar/lake/iceberg/roaring_values.hpp"

#include <bit>
#include <string>

namespace platform::iceberg {

namespace {

// The format's cookies: without run containers (a 32-bit container count follows), and with
// them (the count is in the cookie's upper half, a bitset of which containers are runs follows).
constexpr uint32_t kCookieWithoutRuns = 12346;
constexpr uint32_t kCookieWithRuns = 12347;
// With runs, the offset header is written only from this many containers on.
constexpr size_t kOffsetsFromContainers = 4;
// A container holds the values under one 16-bit key: there are at most 65,536 of them.
constexpr uint64_t kMaxContainers = 65536;
// An array container holds at most this many values; a fuller one is a bitset of 8 KiB.
constexpr uint32_t kMaxArrayValues = 4096;
constexpr size_t kBitsetBytes = 8192;

Error damaged(const std::string& what) { return Error::corruption("a Roaring bitmap " + what); }

// Neither reader checks bounds: the caller must have made sure that the bytes from `at` on are
// there.
uint16_t u16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t u32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

}  // namespace

Res<PortableBitmap> decode_portable_bitmap(std::span<const uint8_t> b, uint64_t max_values) {
  size_t at = 0;
  // The subtraction cannot wrap, because `at` advances only after a check against left().
  const auto left = [&] { return b.size() - at; };
  if (left() < 4) return damaged("is cut before its cookie");
  const uint32_t cookie = u32(b, at);
  at += 4;
  uint64_t containers = 0;
  std::span<const uint8_t> run_flags;
  const bool with_runs = (cookie & 0xFFFF) == kCookieWithRuns;
  if (with_runs) {
    // The cookie stores the count less one. 0x0002303B has 12347 in its low half and 2 above it,
    // so 3 containers follow and their run flags take (3 + 7) / 8 = 1 byte.
    containers = (cookie >> 16) + 1;
    const size_t flag_bytes = static_cast<size_t>((containers + 7) / 8);
    if (left() < flag_bytes) return damaged("is cut in its run flags");
    run_flags = b.subspan(at, flag_bytes);
    at += flag_bytes;
  } else if (cookie == kCookieWithoutRuns) {
    if (left() < 4) return damaged("is cut before its container count");
    containers = u32(b, at);
    at += 4;
    if (containers > kMaxContainers)
      return damaged("states " + std::to_string(containers) + " containers, more than there are");
  } else {
    return damaged("has no cookie of the format (" + std::to_string(cookie) + ")");
  }
  // Dividing what is left, instead of multiplying the stated count, keeps the comparison free of
  // overflow.
  if (left() / 4 < containers) return damaged("is cut in its container headers");
  const size_t headers = at;
  at += static_cast<size_t>(containers) * 4;
  PortableBitmap out;
  int64_t previous_key = -1;
  for (uint64_t i = 0; i < containers; ++i) {
    const uint16_t key = u16(b, headers + 4 * i);
    // Starting from -1 in a signed 64-bit variable lets key 0 pass as the first one. Equal keys
    // are refused as well, since two containers under one key could repeat values.
    if (key <= previous_key) return damaged("has container keys out of order");
    previous_key = key;
    // Counts are stored less one: 0 means 1 value and 65535 means 65,536, so no container is empty
    // by its header.
    out.stated += uint64_t{u16(b, headers + 4 * i + 2)} + 1;
  }
  if (!with_runs || containers >= kOffsetsFromContainers) {
    // Containers follow one another; the offsets are not needed to read them in order.
    if (left() / 4 < containers) return damaged("is cut in its offsets");
    at += static_cast<size_t>(containers) * 4;
  }
  // This has to come before the reserve, which trusts the stated total. On this path `bytes` stays
  // 0, as the containers were not walked and their end is unknown.
  if (out.stated > max_values) {
    out.over_limit = true;
    return out;
  }
  out.values.reserve(static_cast<size_t>(out.stated));
  for (uint64_t i = 0; i < containers; ++i) {
    const uint32_t high = uint32_t{u16(b, headers + 4 * i)} << 16;
    const uint32_t count = uint32_t{u16(b, headers + 4 * i + 2)} + 1;
    const bool run = with_runs && ((run_flags[i / 8] >> (i % 8)) & 1) != 0;
    uint64_t found = 0;
    if (run) {
      if (left() < 2) return damaged("is cut in a run container");
      const uint16_t runs = u16(b, at);
      at += 2;
      if (left() / 4 < runs) return damaged("is cut in a run container");
      int64_t previous_end = -1;
      for (uint16_t r = 0; r < runs; ++r) {
        const uint32_t start = u16(b, at);
        // A run stores its start and its length less one: 10 and 4 mean the values 10 to 14, five
        // in all. The 32-bit sum can pass 0xFFFF without wrapping, so the next test sees it.
        const uint32_t end = start + u16(b, at + 2);
        at += 4;
        if (end > 0xFFFF || static_cast<int64_t>(start) <= previous_end)
          return damaged("has runs out of order or past their container");
        previous_end = end;
        found += end - start + 1;
        // Tested before the run is expanded, so the output cannot outgrow the space reserved from
        // the header.
        if (found > count) return damaged("holds more values than its header states");
        for (uint32_t v = start; v <= end; ++v) out.values.push_back(high | v);
      }
    } else if (count <= kMaxArrayValues) {
      if (left() / 2 < count) return damaged("is cut in an array container");
      int64_t previous = -1;
      for (uint32_t k = 0; k < count; ++k) {
        const uint16_t v = u16(b, at + 2 * k);
        if (v <= previous) return damaged("has an array container out of order");
        previous = v;
        out.values.push_back(high | v);
      }
      at += 2 * size_t{count};
      found = count;
    } else {
      if (left() < kBitsetBytes) return damaged("is cut in a bitset container");
      for (size_t w = 0; w < kBitsetBytes / 8; ++w) {
        uint64_t word = 0;
        for (int k = 0; k < 8; ++k) word |= uint64_t{b[at + 8 * w + k]} << (8 * k);
        found += static_cast<uint64_t>(std::popcount(word));
        if (found > count) return damaged("holds more values than its header states");
        while (word != 0) {
          const int bit = std::countr_zero(word);
          // Bit 3 of word 2 is the value 2 * 64 + 3 = 131 under this container's key. Clearing the
          // lowest set bit afterwards yields the values in ascending order.
          out.values.push_back(high | static_cast<uint32_t>(w * 64 + bit));
          word &= word - 1;
        }
      }
      at += kBitsetBytes;
    }
    // Excess was refused while expanding, so only a shortfall can remain here.
    if (found != count) return damaged("holds fewer values than its header states");
  }
  out.bytes = at;
  return out;
}

}  // namespace platform::iceberg
