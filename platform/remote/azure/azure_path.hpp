// Azure blob locations and their request URLs. The forms read:
//
//   az://CONTAINER/BLOB                                   account from the settings
//   abfs[s]://CONTAINER@ACCOUNT.dfs.core.windows.net/BLOB  (a .blob. host too)
//   https://ACCOUNT.blob.core.windows.net/CONTAINER/BLOB[?SAS]
//   ENDPOINT/CONTAINER/BLOB[?SAS]                         below AZURE_STORAGE_ENDPOINT (Azurite)
//
// A folder is the same with BLOB a prefix ending in '/' (or empty). Blob names are kept as
// written in az:// and abfs[s]:// forms and %-decoded from https URLs; request URLs encode
// every byte of a name but '/' (a name holding '%' is encoded too), and its "." and ".."
// segments.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/remote/azure/azure_config.hpp"

namespace platform::remote {

struct AzureBlobPath {
  std::string account;
  std::string container;
  std::string blob;     // may be empty or end in '/'
  std::string service;  // the blob service URL, without a trailing '/'
  std::string sas;      // the location's own query (a SAS), without '?'; empty: none
};

// Whether `location` has one of the forms above (case-insensitive scheme and host).
bool is_azure_location(std::string_view location, const AzureConfig& config);

// The parts of an Azure location; InvalidArgument naming the location and the part that is
// wrong (an account or container name outside Azure's rules, no account for az://).
Res<AzureBlobPath> parse_azure_path(std::string_view location, const AzureConfig& config);

// The request URL of `blob` in the path's container (empty: the container itself), with
// `query` (already encoded, without '?') and then the path's SAS.
std::string blob_request_url(const AzureBlobPath& path, std::string_view blob,
                             const std::string& query = "");

}  // namespace platform::remote
