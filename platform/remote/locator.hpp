// Locations that are not local paths: s3://bucket/key and http(s):// URLs. The one place that
// turns a path argument into a RandomAccessFile (local or remote), and lists a remote folder
// for the dataset layer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/io/file.hpp"

namespace platform::remote {

// Whether `path` is an s3://, http:// or https:// location (case-insensitive scheme).
bool is_url(std::string_view path);
// Whether `path` is an s3:// location (which can be listed).
bool is_s3(std::string_view path);

// Opens a local path or a remote location. A remote open costs one request (the file's tail).
// An s3:// object that list_folder found is opened with the size and ETag of that listing (no
// HEAD; an object replaced since it was listed is an error, and every open of it reads the
// same version).
Res<std::shared_ptr<RandomAccessFile>> open_location(const std::string& path);

struct ListedFile {
  std::string relative;  // below the folder, '/'-separated
  uint64_t size = 0;
  std::string etag;
};

// The objects below `folder` (s3://bucket/prefix, with or without a trailing '/'), relative to
// it, in byte-wise order; "folder" marker keys left out.
Res<std::vector<ListedFile>> list_folder(const std::string& folder);

}  // namespace platform::remote
