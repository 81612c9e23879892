// Deletion vectors and Puffin footers; see deletion_vector.hpp. The 32-bit buckets are read by
// the portable Roaring decoder of roaring_values.hpp; the 64-bit envelope, the blob framing and
// the Puffin footer are here.
#include "platform/columnar/lake/iceberg/deletion_vector.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/columnar/lake/iceberg/roaring_values.hpp"
#include "platform/json_limits.hpp"

namespace platform::iceberg {
namespace {

constexpr uint8_t kDvMagic[4] = {0xD1, 0xD3, 0x39, 0x64};
constexpr uint8_t kPuffinMagic[4] = {'P', 'F', 'A', '1'};
// 64 MiB. It bounds the buffer allocated for a footer, whose size is a number read from the file
// itself.
constexpr int64_t kMaxFooterBytes = int64_t{64} << 20;

// Big-endian, used for the length and checksum that frame a deletion vector blob. The bytes are
// widened before the shift because a promoted int would shift into its sign bit.
uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Little-endian, used for the Roaring64 count and keys and for the Puffin footer's size and flags.
// Mixing it up with load_be32 would misread those fields.
uint32_t load_le32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace

// Reads an 8-byte little-endian bucket count, then per bucket a 4-byte key and a 32-bit portable
// bitmap. The key is the high half of a position and the bitmap's values the low half. A count of
// 0 with nothing after it gives an empty result.
Res<std::vector<int64_t>> decode_roaring64(std::span<const uint8_t> bytes, int64_t file_rows) {
  if (bytes.size() < 8)
    return Error::corruption("deletion vector: Roaring64 map cut before its count");
  uint64_t buckets = uint64_t{load_le32(bytes.data())} | uint64_t{load_le32(bytes.data() + 4)}
                                                             << 32;
  // Offset of the next unread byte. It must not pass bytes.size(), or the unsigned subtractions
  // below would wrap. With 20 bytes in all, the check below allows (20 - 8) / 12 = 1 bucket.
  size_t at = 8;
  // Each bucket takes at least its key and an 8-byte bitmap header.
  if (buckets > (bytes.size() - at) / 12)
    return Error::corruption("deletion vector: Roaring64 map claims " + std::to_string(buckets) +
                             " buckets in " + std::to_string(bytes.size()) + " bytes");
  std::vector<int64_t> out;
  // Starts below every possible key so that a first key of 0 is accepted.
  int64_t previous_key = -1;
  for (uint64_t b = 0; b < buckets; ++b) {
    if (bytes.size() - at < 4) return Error::corruption("deletion vector: Roaring64 map is cut");
    uint32_t key = load_le32(bytes.data() + at);
    at += 4;
    // A larger key would set the sign bit once shifted into the high half of an int64_t.
    if (key > 0x7FFFFFFFu)
      return Error::corruption("deletion vector: position key " + std::to_string(key) +
                               " is beyond the positions a file can have");
    // Equal keys are refused too. Strictly rising keys keep positions of different buckets
    // distinct and in order.
    if (static_cast<int64_t>(key) <= previous_key)
      return Error::corruption("deletion vector: Roaring64 keys are not ascending");
    previous_key = key;
    // The limit is for the whole vector, so each bucket gets only what earlier ones left of it.
    auto bitmap = decode_portable_bitmap(bytes.subspan(at), kMaxDeletedPositions - out.size());
    if (!bitmap) return Error::corruption("deletion vector: " + bitmap.error().message());
    // More positions than the file has rows: some lie past its end (told before expanding).
    // (A bitmap states at most 2^32 values: the sum cannot overflow.)
    if (out.size() + bitmap->stated > static_cast<uint64_t>(std::max<int64_t>(file_rows, 0)))
      return Error::corruption("deletion vector: deletes " +
                               std::to_string(out.size() + bitmap->stated) +
                               " positions of a file of " + std::to_string(file_rows) + " rows");
    // Asked after the comparison with the file's rows, so a vector that breaks both rules is
    // reported as not fitting its file.
    if (bitmap->over_limit)
      return Error::corruption("deletion vector: more than the " +
                               std::to_string(kMaxDeletedPositions) + " positions read");
    // The bitmap does not state its length in front; the bytes the decoder consumed tell where the
    // next key starts.
    at += bitmap->bytes;
    const std::vector<uint32_t>& low = bitmap->values;
    // The key is at most 0x7FFFFFFF, so the position fits an int64_t.
    if (!low.empty()) {
      // Only the last value is compared, which relies on the decoder returning values in ascending
      // order. Key 1 with low value 5 is row 4294967296 + 5 = 4294967301.
      const auto largest = static_cast<int64_t>(uint64_t{key} << 32 | low.back());
      if (largest >= file_rows)
        return Error::corruption("deletion vector: names row " + std::to_string(largest) +
                                 " of a file of " + std::to_string(file_rows) + " rows");
    }
    for (uint32_t v : low) out.push_back(static_cast<int64_t>(uint64_t{key} << 32 | v));
  }
  // Leftover bytes mean that the bucket count and the data disagree, so the positions already
  // decoded are not returned.
  if (at != bytes.size())
    return Error::corruption("deletion vector: " + std::to_string(bytes.size() - at) +
                             " bytes after the Roaring64 map");
  return out;
}

// Unwraps the blob: a 4-byte length, 4 magic bytes, the Roaring64 map and a 4-byte CRC-32. Framing
// and checksum are verified before the map is decoded.
Res<std::vector<int64_t>> decode_deletion_vector_blob(std::span<const uint8_t> blob,
                                                      int64_t file_rows) {
  if (blob.size() < 12)
    return Error::corruption("deletion vector: blob of " + std::to_string(blob.size()) +
                             " bytes is too short");
  uint32_t length = load_be32(blob.data());
  // The length covers magic and map, but neither itself nor the checksum, hence the 8. It is
  // widened so the sum cannot wrap. With at least 12 bytes in the blob, equality also means length
  // >= 4, which the subtraction in the last line needs.
  if (uint64_t{length} + 8 != blob.size())
    return Error::corruption("deletion vector: blob states " + std::to_string(length) +
                             " bytes of vector, the manifest " + std::to_string(blob.size() - 8));
  if (std::memcmp(blob.data() + 4, kDvMagic, 4) != 0)
    return Error::corruption("deletion vector: wrong magic (not a deletion-vector-v1 blob)");
  // The checksum follows the vector: in a 20-byte blob the length is 12, the map takes bytes 8 to
  // 15 and the checksum starts at 4 + 12 = 16.
  uint32_t want = load_be32(blob.data() + 4 + length);
  // Computed over magic and map, the same bytes that `length` counts.
  uint32_t got = static_cast<uint32_t>(crc32(0, blob.data() + 4, length));
  if (want != got) return Error::corruption("deletion vector: CRC-32 does not match");
  return decode_roaring64(blob.subspan(8, length - 4), file_rows);
}

// Works backwards from the end of the file: the last 12 bytes give the size of the JSON payload,
// which gives the start of the footer. Returned blobs have had their ranges checked against that
// start, so callers can read them without checking again.
Res<std::vector<PuffinBlob>> read_puffin_footer(const RandomAccessFile& file) {
  const std::string& name = file.path();
  uint64_t size = file.size();
  // The smallest layout: the opening magic, then the footer's own magic, payload size, flags and
  // closing magic, 4 bytes each. It also keeps size - 12 below from wrapping.
  if (size < 4 + 4 + 4 + 4 + 4) return Error::corruption(name + ": too short to be a Puffin file");
  uint8_t head[4];
  if (auto s = file.read_at(0, head); !s) return s.error();
  if (std::memcmp(head, kPuffinMagic, 4) != 0)
    return Error::corruption(name +
                             ": not a Puffin file (no PFA1 magic at its start; a bare "
                             "deletion vector blob is not read)");
  // Payload size, flags and closing magic, in that order.
  uint8_t tail[12];
  if (auto s = file.read_at(size - 12, tail); !s) return s.error();
  if (std::memcmp(tail + 8, kPuffinMagic, 4) != 0)
    return Error::corruption(name + ": Puffin file without its closing magic (cut?)");
  uint32_t payload = load_le32(tail);
  uint32_t flags = load_le32(tail + 4);
  // Bit 0 marks a compressed payload, which could not be parsed as JSON below.
  if ((flags & 1) != 0)
    return Error::not_supported(name + ": compressed Puffin footers are not read");
  // Besides limiting the allocation, this keeps footer_start at 4 or more. In a file of 120 bytes
  // a payload of 100 just fits: 120 - 12 - 100 - 4 = 4, right behind the opening magic.
  if (payload > kMaxFooterBytes || uint64_t{payload} + 12 + 4 + 4 > size)
    return Error::corruption(name + ": Puffin footer size out of range");
  uint64_t footer_start = size - 12 - payload - 4;
  std::vector<uint8_t> footer(payload + 4);
  if (auto s = file.read_at(footer_start, footer); !s) return s.error();
  if (std::memcmp(footer.data(), kPuffinMagic, 4) != 0)
    return Error::corruption(name + ": Puffin footer does not start with its magic");
  const std::string_view text(reinterpret_cast<const char*>(footer.data()) + 4, payload);
  auto guard = guard_json(text);
  if (!guard) return guard.error().with_context(name + ": Puffin footer");
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return Error::corruption(name + ": Puffin footer is not a JSON object");
  auto blobs = json.find("blobs");
  // The list must be there but may be empty, which gives an empty result.
  if (blobs == json.end() || !blobs->is_array())
    return Error::corruption(name + ": Puffin footer lists no blobs");
  std::vector<PuffinBlob> out;
  for (const auto& b : *blobs) {
    if (!b.is_object()) return Error::corruption(name + ": a Puffin blob entry is not an object");
    auto type = b.find("type");
    auto offset = b.find("offset");
    auto length = b.find("length");
    if (type == b.end() || !type->is_string() || offset == b.end() ||
        !offset->is_number_integer() || length == b.end() || !length->is_number_integer())
      return Error::corruption(name + ": a Puffin blob lacks its type, offset or length");
    // An unsigned number beyond the int64_t range converts to a negative one, which the range
    // check below refuses.
    PuffinBlob blob{.type = type->get<std::string>(),
                    .offset = offset->get<int64_t>(),
                    .length = length->get<int64_t>()};
    // The length is compared with the space left instead of adding offset and length, which could
    // overflow. With the footer at 100, a blob at 90 may have 10 bytes but not 11.
    if (blob.offset < 4 || blob.length < 0 || static_cast<uint64_t>(blob.offset) > footer_start ||
        static_cast<uint64_t>(blob.length) > footer_start - static_cast<uint64_t>(blob.offset))
      return Error::corruption(name + ": a Puffin blob lies outside the file's blob area");
    // Without this entry the field keeps its default; read_deletion_vector accepts only an empty
    // one.
    if (auto c = b.find("compression-codec"); c != b.end() && c->is_string())
      blob.compression = c->get<std::string>();
    if (auto p = b.find("properties"); p != b.end() && p->is_object())
      if (auto r = p->find("referenced-data-file"); r != p->end() && r->is_string())
        blob.referenced_data_file = r->get<std::string>();
    out.push_back(std::move(blob));
  }
  return out;
}

// Finds the blob through the footer instead of reading the given range directly, so a range the
// file does not list is an error. The blob's type and compression are checked before its bytes are
// read.
Res<std::vector<int64_t>> read_deletion_vector(const RandomAccessFile& file, int64_t offset,
                                               int64_t length, int64_t file_rows) {
  auto blobs = read_puffin_footer(file);
  if (!blobs) return blobs.error();
  for (const PuffinBlob& b : *blobs) {
    // Both numbers must match a listed blob exactly. A match also means they passed the footer's
    // range check, so the casts and the allocation below stay within the file's size.
    if (b.offset != offset || b.length != length) continue;
    if (b.type != "deletion-vector-v1")
      return Error::corruption(file.path() + ": the blob at offset " + std::to_string(offset) +
                               " is a " + b.type + ", not a deletion vector");
    if (!b.compression.empty())
      return Error::corruption(file.path() + ": a deletion vector blob must not be compressed");
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (auto s = file.read_at(static_cast<uint64_t>(offset), bytes); !s) return s.error();
    auto positions = decode_deletion_vector_blob(bytes, file_rows);
    // The decoders see only bytes, so the file's name is added to their errors here.
    if (!positions) return positions.error().with_context(file.path());
    return positions;
  }
  return Error::corruption(file.path() + ": no blob at offset " + std::to_string(offset) +
                           " with length " + std::to_string(length) + " in the Puffin footer");
}

}  // namespace platform::iceberg
