// read_footer: the framing of a Parquet file ("PAR1" at both ends, the footer length before
// the last magic) and the decoded FileMetaData, reading only the file's last bytes. Used where
// the footer alone answers (schema and metadata reports), so no page is ever touched and a file
// whose data cannot be decoded still describes itself.
//
//   auto file = platform::RandomAccessFile::open(path);
//   auto md = read_footer(**file);   // Res<FileMetaData>
//
// Thread-safety: a pure function of the file's bytes.
#pragma once

#include "platform/columnar/parquet/metadata.hpp"
#include "platform/error.hpp"
#include "platform/io/file.hpp"

namespace platform::parquet {

// The largest footer read. Real footers reach tens of MiB (thousands of columns times thousands
// of row groups, with statistics); the length is read from the file's last bytes and its buffer
// is allocated before any footer byte arrives, so without a cap a 4-byte length could ask for
// 4 GiB of a file (or a server) that merely claims to be that large.
inline constexpr uint64_t kMaxFooterBytes = uint64_t{256} << 20;

// Errors: Corruption for a file too small, a missing magic, a footer length past the start of
// the file or above kMaxFooterBytes, or an undecodable footer; NotSupported for an encrypted footer
// ("PARE"). A plaintext footer of a file with encrypted columns decodes (has_encryption_algorithm
// is then set). `footer_start`, when given, receives the offset where the footer begins (the end of
// the data).
Res<FileMetaData> read_footer(const RandomAccessFile& file, uint64_t* footer_start = nullptr);

}  // namespace platform::parquet
