// The paths a table names (data files, delete files, deletion vectors, manifests, manifest lists,
// checkpoints, sidecars) and whether they may be opened. A table's metadata is hostile input:
// the one rule that keeps what it names inside the table lives here, and every lake reader asks
// it before it opens anything a table names.
//
//   auto path = check_table_path("/data/t", "/data/t/x/../p.parquet");  // "/data/t/p.parquet"
//   check_table_path("/data/t", "/data/secret.parquet");  // NotSupported: outside the table
//   check_table_path("s3://b/t", "/etc/passwd");          // NotSupported: a local path
//   auto file = open_table_file(*path);                   // refuses a FIFO or a device
//
// The rule, for a path as it will be opened (the format's own resolution already applied:
// relative paths joined under the table, URIs turned into local paths or store locations):
//  - a local table: a local path (no URL) that lies strictly below the table's folder, compared
//    lexically after making both absolute and normal ("." and ".." segments resolved, repeated
//    slashes collapsed) -- both as given and after decoding its %-escapes, since some formats
//    decode them and some do not, and "%2e%2e" must not pass in either;
//  - a table on object storage (s3://, http://, https://): a location in the same store (the
//    same scheme, with s3a:// and s3n:// spelling s3://, and the same bucket or host) under the
//    table's prefix, with no ".." segment as given or decoded (a server, or curl, removes them
//    and would read an object outside the prefix); never a local path.
// Symbolic links are not followed by the check: it is lexical, as the formats' paths are.
//
// Thread-safety: check_table_path is a pure function; the others read the file system.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/io/file.hpp"

namespace platform::remote {

// `path` as it is to be opened (a local path made lexically normal, a remote location as
// given) when it lies inside the table at `table_root` (its folder, or its location on object
// storage); else a NotSupported error that names the path and says why it is refused.
Res<std::string> check_table_path(std::string_view table_root, std::string_view path);

// Opens a file of a table that check_table_path allowed or a listing of the table found: a
// remote location as open_location does, a local file only when it is a regular file
// (LocalFile::open_regular: a FIFO, a device or a directory is refused and never waited on).
// Errors carry no path (as open_location's); the caller names the file.
Res<std::shared_ptr<RandomAccessFile>> open_table_file(const std::string& path);

// For a local folder of a table (a Delta log, an Iceberg metadata folder): an error naming the
// first entry whose name `counts` accepts but that is not a regular file. A listing leaves such
// entries out, so a newest commit or metadata file made a FIFO or a directory would otherwise
// go unseen and an older version be shown in its place. Nothing to do for a remote folder.
Status refuse_irregular_entries(const std::string& folder,
                                const std::function<bool(std::string_view name)>& counts);

// The whole content of a small file of a table, opened as open_table_file does; NotSupported
// beyond `limit` bytes.
Res<std::string> read_table_file(const std::string& path, uint64_t limit);

}  // namespace platform::remote
