// Deletion vector decoding: the array framing here, each 32-bit bitmap by the portable Roaring
// decoder of roaring_values.hpp (Debian 12's CRoaring 0.2.66 trusts counts a damaged bitmap
// states, and walked past its buffers on fuzzed input).
#include "platform/columnar/lake/delta/deletion_vector.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/columnar/lake/delta/log_path.hpp"
#include "platform/columnar/lake/iceberg/roaring_values.hpp"
#include "platform/io/file.hpp"
#include "platform/remote/table_path.hpp"

namespace platform::lake::delta {

namespace {

// A character's position is its digit value, from '0' for 0 to '#' for 84, so the order of this
// text is part of the format.
constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
constexpr uint32_t kBitmapArrayMagic = 1681511377;
// The UUID of a 'u' descriptor is the last 20 characters of its text.
constexpr size_t kUuidChars = 20;

// Copies the bytes because `p` may point anywhere in the vector's text and need not be aligned for
// a uint32_t.
uint32_t load_le32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// For the length and checksum framing a vector in a file, stored high byte first: 00 00 00 24
// reads as 36. Each byte is widened to uint32_t before its shift, so a high first byte does not
// overflow a signed int.
uint32_t load_be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Hex text with dashes before bytes 4, 6, 8 and 10: 16 bytes become the 36 characters of the usual
// 8-4-4-4-12 form.
std::string uuid_text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // Made unsigned first: a negative char would give a negative index into kHex.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

// Type 'u', text "ab" and offset 1 give "uab@1"; without an offset the "@" part is left out. The
// log replay puts this in its key for a live file, so an add and its remove must yield the same
// text.
std::string DeletionVectorDescriptor::unique_id() const {
  std::string id(1, storage_type);
  id += path_or_inline;
  if (offset) id += "@" + std::to_string(*offset);
  return id;
}

// Turns each group of 5 characters into 4 bytes, high byte first: "00001" has the value 1 and
// gives 00 00 00 01. Empty text gives empty bytes.
Res<std::string> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0)
    return Error::corruption("Z85 text of " + std::to_string(text.size()) +
                             " characters (not a multiple of 5)");
  std::array<int8_t, 256> digit{};
  // -1 marks characters outside the alphabet; the digits 0 to 84 fit an int8_t beside it.
  digit.fill(-1);
  for (size_t i = 0; i < kZ85.size(); ++i) digit[static_cast<unsigned char>(kZ85[i])] =
      static_cast<int8_t>(i);
  std::string out;
  out.reserve(text.size() / 5 * 4);
  for (size_t i = 0; i < text.size(); i += 5) {
    uint64_t value = 0;
    for (size_t k = 0; k < 5; ++k) {
      const int8_t d = digit[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return Error::corruption("a character outside Z85 in a deletion vector");
      value = value * 85 + static_cast<uint64_t>(d);
    }
    // Five digits can state more than four bytes hold: "#####" is 4437053124, above 4294967295.
    // Hence the 64-bit accumulator and this check, without which the high bits would be dropped
    // silently.
    if (value > UINT32_MAX) return Error::corruption("a Z85 group above 32 bits");
    for (int shift = 24; shift >= 0; shift -= 8)
      out += static_cast<char>(value >> shift & 0xff);
  }
  return out;
}

// Walks the array once with `at` as the read position: a 12-byte header (magic, then a 64-bit
// count), then per bitmap a 4-byte key and the bitmap itself. The key supplies the upper 32 bits
// of each row position and the bitmap's values the lower 32.
Res<std::vector<uint64_t>> decode_bitmap_array(std::string_view bytes, uint64_t max_positions,
                                               uint64_t file_rows) {
  if (bytes.size() < 12) return Error::corruption("a deletion vector shorter than its header");
  if (load_le32(bytes.data()) != kBitmapArrayMagic)
    return Error::not_supported("a deletion vector of an unknown format (magic " +
                                std::to_string(load_le32(bytes.data())) + ")");
  uint64_t count;
  std::memcpy(&count, bytes.data() + 4, 8);
  size_t at = 12;
  // Each bitmap takes at least the 4 bytes of its key, so 36 bytes can hold no more than (36 - 12)
  // / 4 = 6. Dividing the space left, rather than multiplying the count, keeps a huge count from
  // overflowing.
  if (count > (bytes.size() - at) / 4)
    return Error::corruption("a deletion vector claiming " + std::to_string(count) + " bitmaps");
  std::vector<uint64_t> rows;
  // Signed 64-bit and starting at -1, so that key 0 is accepted for the first bitmap while each
  // later key must be strictly larger. That keeps the result ascending and rules out a key used
  // twice.
  int64_t last_key = -1;
  for (uint64_t b = 0; b < count; ++b) {
    if (bytes.size() - at < 4) return Error::corruption("a deletion vector cut short");
    const uint32_t key = load_le32(bytes.data() + at);
    at += 4;
    if (static_cast<int64_t>(key) <= last_key)
      return Error::corruption("deletion vector bitmaps out of order");
    last_key = key;
    // The decoder is given the rest of the bytes, since a bitmap's length is known only once it is
    // decoded, and what remains of the limit after the earlier bitmaps.
    auto bitmap = platform::iceberg::decode_portable_bitmap(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at),
        max_positions - rows.size());
    if (!bitmap) return Error::corruption("a damaged bitmap in a deletion vector: " +
                                          bitmap.error().message());
    // More rows than the file has: some lie past its end (told before expanding).
    // (A bitmap states at most 2^32 values: the sum cannot overflow.)
    if (rows.size() + bitmap->stated > file_rows)
      return Error::corruption("a deletion vector deletes " +
                               std::to_string(rows.size() + bitmap->stated) +
                               " rows of a file of " + std::to_string(file_rows) + " rows");
    if (bitmap->over_limit)
      return Error::corruption("a deletion vector of more than the " +
                               std::to_string(max_positions) + " rows it may hold");
    const std::vector<uint32_t>& low = bitmap->values;
    if (!low.empty()) {
      // Key 1 with low value 5 is row 4294967301. Looking at the last value alone relies on the
      // bitmap's values being in ascending order.
      const uint64_t largest = uint64_t{key} << 32 | low.back();
      if (largest >= file_rows)
        return Error::corruption("a deletion vector names row " + std::to_string(largest) +
                                 " of a file of " + std::to_string(file_rows) + " rows");
    }
    for (uint32_t v : low) rows.push_back(uint64_t{key} << 32 | v);
    // The next key starts right after the bytes this bitmap took up.
    at += bitmap->bytes;
  }
  return rows;
}

Res<std::string> deletion_vector_path(const DeletionVectorDescriptor& dv,
                                      const std::string& table_root) {
  // An absolute URI, read as the log's paths are; the table may name only its own files.
  if (dv.storage_type == 'p') {
    if (dv.path_or_inline.empty()) return Error::corruption("a deletion vector without a path");
    return checked_log_location(table_root, table_root, dv.path_or_inline);
  }
  if (dv.storage_type != 'u')
    return Error::invalid_argument(std::string("no file for a deletion vector stored as '") +
                                   dv.storage_type + "'");
  const std::string_view text = dv.path_or_inline;
  // For 'u' the text is an optional folder name followed by the 20 Z85 characters of the UUID,
  // which decode to 16 bytes. Under root "/t", the prefix "ab" gives
  // "/t/ab/deletion_vector_<uuid>.bin".
  if (text.size() < kUuidChars)
    return Error::corruption("a deletion vector path of " + std::to_string(text.size()) +
                             " characters");
  auto uuid = z85_decode(text.substr(text.size() - kUuidChars));
  if (!uuid) return uuid.error();
  const std::string_view prefix = text.substr(0, text.size() - kUuidChars);
  if (prefix.find("..") != std::string_view::npos || prefix.find('/') != std::string_view::npos)
    return Error::corruption("a deletion vector prefix that is not a folder name");
  std::string path = table_root;
  // An empty root stays empty: adding a slash would turn a relative path into one at the file
  // system's root.
  if (!path.empty() && path.back() != '/') path += '/';
  if (!prefix.empty()) path += std::string(prefix) + "/";
  path += "deletion_vector_" + uuid_text(*uuid) + ".bin";
  // Inside by construction (the prefix is one folder name); asked all the same, as for every
  // path a table names.
  if (auto allowed = remote::check_table_path(table_root, path); !allowed) return allowed.error();
  return path;
}

// Checks the descriptor's numbers first, then gets the serialised bytes from the inline text or
// the file, and lastly expands them with decode_bitmap_array. The early checks matter because the
// size decides an allocation and the cardinality limits the expansion.
Res<std::vector<uint64_t>> read_deletion_vector(const DeletionVectorDescriptor& dv,
                                                const std::string& table_root,
                                                std::optional<uint64_t> file_rows) {
  if (dv.size_in_bytes < 0 || dv.size_in_bytes > (int64_t{1} << 31))
    return Error::corruption("a deletion vector of " + std::to_string(dv.size_in_bytes) +
                             " bytes");
  if (dv.cardinality < 0 || static_cast<uint64_t>(dv.cardinality) > kMaxDeletedRows)
    return Error::corruption("a deletion vector of " + std::to_string(dv.cardinality) +
                             " rows (at most " + std::to_string(kMaxDeletedRows) + " are read)");
  const uint64_t cardinality = static_cast<uint64_t>(dv.cardinality);
  if (file_rows && cardinality > *file_rows)
    return Error::corruption("a deletion vector of " + std::to_string(cardinality) +
                             " rows for a file of " + std::to_string(*file_rows) + " rows");
  std::string data;
  if (dv.storage_type == 'i') {
    auto decoded = z85_decode(dv.path_or_inline);
    if (!decoded) return decoded.error();
    if (decoded->size() < static_cast<size_t>(dv.size_in_bytes))
      return Error::corruption("an inline deletion vector shorter than its size");
    // Z85 works in groups of 4 bytes, so the decoded text may carry padding: a 34-byte vector is
    // written as 45 characters, which decode to 36 bytes. The inline form has no length or
    // checksum around it.
    data = decoded->substr(0, static_cast<size_t>(dv.size_in_bytes));
  } else {
    auto path = deletion_vector_path(dv, table_root);
    if (!path) return path.error();
    auto file = remote::open_table_file(*path);
    if (!file) return file.error().with_context("deletion vector '" + *path + "'");
    // Without an offset, the vector is read from byte 1, just after the file's first byte.
    const int64_t offset = dv.offset.value_or(1);
    const uint64_t size = static_cast<uint64_t>(dv.size_in_bytes);
    // The offset is compared with the file's size before it is subtracted, as the unsigned
    // difference would otherwise wrap to a huge number and pass.
    if (offset < 0 || (*file)->size() < static_cast<uint64_t>(offset) ||
        (*file)->size() - static_cast<uint64_t>(offset) < size + 8)
      return Error::corruption("deletion vector '" + *path + "' is shorter than its descriptor");
    // The stored frame is a 4-byte length, the data and a 4-byte CRC-32. For a size of 36, 44
    // bytes are read: length at 0, data at 4, checksum at 40.
    std::vector<uint8_t> bytes(size + 8);
    if (auto s = (*file)->read_at(static_cast<uint64_t>(offset), bytes); !s)
      return s.error().with_context("deletion vector '" + *path + "'");
    if (load_be32(bytes.data()) != size)
      return Error::corruption("deletion vector '" + *path + "' holds " +
                               std::to_string(load_be32(bytes.data())) + " bytes, not " +
                               std::to_string(size));
    // The checksum covers the data alone, not the length in front of it.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, bytes.data() + 4, static_cast<uInt>(size)));
    if (crc != load_be32(bytes.data() + 4 + size))
      return Error::corruption("deletion vector '" + *path + "' fails its checksum");
    data.assign(reinterpret_cast<const char*>(bytes.data()) + 4, size);
  }
  // The log's cardinality serves as the position limit, so a vector that claims more rows than the
  // log says is refused by the decoder's limit. The comparison below then catches one that holds
  // fewer.
  auto rows = decode_bitmap_array(data, cardinality, file_rows.value_or(UINT64_MAX));
  if (!rows) return rows.error();
  if (rows->size() != static_cast<uint64_t>(dv.cardinality))
    return Error::corruption("a deletion vector of " + std::to_string(rows->size()) +
                             " rows where the log says " + std::to_string(dv.cardinality));
  return rows;
}

}  // namespace platform::lake::delta
