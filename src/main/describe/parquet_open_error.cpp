// A file that is not Parquet, told by its first and last bytes.
#include "src/main/describe/parquet_open_error.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/remote/presentable.hpp"

namespace gridpeek {

namespace {

// The smallest Parquet file: "PAR1", a footer length and "PAR1".
constexpr uint64_t kMinParquetBytes = 12;

// Printable ASCII, tab, line breaks and the bytes of UTF-8 sequences (not checked further:
// a hint, not a verdict); a NUL or another control byte means binary.
bool looks_like_text(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) {
    return b >= 0x20 ? b != 0x7F : b == '\t' || b == '\n' || b == '\r';
  });
}

// The hint for `file`, or "" when none is obvious (or its bytes cannot be read).
std::string hint(const platform::RandomAccessFile& file) {
  const uint64_t size = file.size();
  if (size == 0) return "";
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, kTextSniffBytes)));
  if (!file.read_at(0, head)) return "";
  if (head.size() >= 4 && std::memcmp(head.data(), "PAR1", 4) == 0) {
    if (size < kMinParquetBytes) return "truncated?";
    uint8_t tail[4];
    if (!file.read_at(size - 4, tail)) return "";
    return std::memcmp(tail, "PAR1", 4) != 0 ? "truncated?" : "";
  }
  const bool delimited =
      std::any_of(head.begin(), head.end(), [](uint8_t b) { return b == ',' || b == '\t'; });
  return delimited && looks_like_text(head) ? "a CSV or text file? open it with tabsift" : "";
}

}  // namespace

ErrorChain parquet_open_error(const platform::Error& error,
                              const platform::RandomAccessFile& file) {
  std::string cause = error.message();
  // Only a file that failed as not being Parquet at all gets a hint: a readable footer that is
  // wrong, an encrypted file or a failed read says what it says.
  if (error.kind() == platform::Error::Kind::Corruption)
    if (const std::string h = hint(file); !h.empty()) cause += " (" + h + ")";
  return ErrorChain(std::move(cause))
      .context("Failed to create parquet reader for '" +
               platform::remote::presentable_url(file.path()) + "'");
}

}  // namespace gridpeek
