// Locations that are not local paths: s3://bucket/key, gs://bucket/object, Azure blobs
// (azure/azure_store.hpp) and http(s):// URLs. The one place that turns a path argument into a
// RandomAccessFile (local or remote), lists a folder (local, s3://, GCS or Azure) and reads a
// whole small file, for the dataset and lake table layers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/io/file.hpp"

namespace platform::remote {

// Whether `path` is an s3://, gs://, az://, abfs[s]://, http:// or https:// location
// (case-insensitive scheme).
bool is_url(std::string_view path);
// Whether `path` is an s3:// location.
bool is_s3(std::string_view path);
// Whether `path` is a location on a store whose folders can be listed: s3://, GCS (gs://, or
// https://storage.googleapis.com/ without a query), or Azure blob storage (az://, abfs[s]://,
// https://ACCOUNT.blob.core.windows.net/, AZURE_STORAGE_ENDPOINT) without a query: a URL with
// its own SAS names one blob (a folder's SAS is given in AZURE_STORAGE_SAS_TOKEN).
bool is_listable(std::string_view path);

// Opens a local path or a remote location. A remote open costs one request (the file's tail).
// An s3:// or GCS object that list_folder found is opened with the size and ETag of that
// listing (no HEAD; an object replaced since it was listed is an error, and every open of it
// reads the same version).
Res<std::shared_ptr<RandomAccessFile>> open_location(const std::string& path);

struct ListedFile {
  std::string relative;  // below the folder, '/'-separated
  uint64_t size = 0;
  std::string etag;          // empty for a local file
  int64_t modified_ms = 0;  // last modified, milliseconds since 1970 (0: unknown)
};

struct FolderScope {
  bool one_level = false;        // only the files directly in the folder
  size_t max_files = SIZE_MAX;  // enough to know the folder is not empty, say
};

// The files below `folder` (a local folder, or s3://bucket/prefix or a GCS prefix, with or
// without a trailing '/'), relative to it, in byte-wise order; "folder" marker keys left out.
// A local folder that does not exist is a NotFound error; a prefix with nothing below it is an
// empty list.
Res<std::vector<ListedFile>> list_folder(const std::string& folder, const FolderScope& scope = {});

// The whole content of a small local or remote file, refused (NotSupported) beyond `limit`
// bytes. A remote file under 256 KiB costs one request.
Res<std::string> read_location(const std::string& path, uint64_t limit);

// `relative` ('/'-separated) below `folder`: a local path made lexically normal, or a URL
// with exactly one '/' between the two (before the URL's query, which a SAS URL carries).
std::string join_location(std::string_view folder, std::string_view relative);

}  // namespace platform::remote
