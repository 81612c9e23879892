// The Azure blob service as the locator reads it: blobs opened for range reads (RemoteFile),
// folders listed (List Blobs), each account's requests authorized by the first credential of
// the chain Azure's own tools use:
//
//   1. a SAS token: the location's own query, else AZURE_STORAGE_SAS_TOKEN or the connection
//      string's SharedAccessSignature;
//   2. the account key (AZURE_STORAGE_KEY, or the connection string's AccountKey): Shared Key;
//   3. bearer tokens (azure_tokens.hpp): service principal, workload identity, managed identity,
//      the Azure CLI;
//   4. none: a public container.
//
// Keys and SAS tokens of the settings apply to the configured account only. Opening a blob that
// no listing has seen costs a Get Blob Properties (HEAD) for its size and ETag and then one
// absolute range for its tail: Azure's emulator refuses suffix ranges (500), and the ETag makes
// every later read If-Match. A blob a listing found is opened with that listing's size and ETag.
//
// Thread safety: every member may be called from any thread; the credentials of each account
// and the listed versions are kept under one mutex, never held during a request.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/io/file.hpp"
#include "platform/remote/azure/azure_config.hpp"
#include "platform/remote/azure/azure_path.hpp"
#include "platform/remote/http_client.hpp"
#include "platform/remote/locator.hpp"
#include "platform/remote/remote_file.hpp"
#include "platform/remote/s3.hpp"

namespace platform::remote {

// Blobs asked for per List Blobs page: the service's own maximum.
inline constexpr int kAzureListingPageSize = 5000;
// A List Blobs marker is sent back in the next request's URL: the service's are under 1 KiB.
inline constexpr size_t kMaxBlobMarkerBytes = 4096;

// How the requests of one account are authorized.
struct AzureAuth {
  enum class Kind { Sas, SharedKey, Bearer, Anonymous };
  Kind kind = Kind::Anonymous;
  std::string source;   // where the credential came from, for messages (never its value)
  std::string sas;      // Kind::Sas, without '?'
  std::string account;  // Kind::SharedKey
  std::string key;      // Kind::SharedKey, base64
  std::shared_ptr<const KeySource> token;  // Kind::Bearer: the token in secret_key
  std::string looked_at;                   // Kind::Anonymous: the sources tried
};

// Adds to `request` (its method, URL and headers final) x-ms-version, x-ms-date and the
// Authorization of `auth`; a signed request follows no redirect. A bearer token that cannot
// be had is the error.
Status authorize_azure_request(const AzureAuth& auth, HttpRequest& request);

// The failure of an answer with what the credential says: "; signed with ... from X", or
// "; no credentials were found (looked at: ...)" for a 401 or 403.
std::string azure_failure(const HttpResponse& response, const AzureAuth& auth);

// One List Blobs answer, parsed; every name must start with `prefix`.
struct BlobPage {
  std::vector<ListedObject> blobs;
  size_t entries = 0;  // Blob and BlobPrefix elements, directories included
  std::string next_marker;
};
Res<BlobPage> parse_blob_page(std::string_view body, const std::string& prefix,
                              const std::string& shown);

class AzureStore {
 public:
  AzureStore(AzureEnvironment env, std::shared_ptr<const HttpClient> client);
  // The store of the process's environment and HTTP client.
  static AzureStore& process();

  bool recognizes(std::string_view location) const;
  Res<AzureBlobPath> parse(std::string_view location) const;
  // The credential of the path's account (resolved on first use, then kept).
  Res<AzureAuth> auth_for(const AzureBlobPath& path);

  Res<std::shared_ptr<RandomAccessFile>> open(const std::string& location, RetryPolicy retry = {});
  // The blobs below `folder`, relative to it; `page_size` blobs asked for a page.
  Res<std::vector<ListedFile>> list(const std::string& folder, const FolderScope& scope,
                                    int page_size = kAzureListingPageSize,
                                    const ListingLimits& limits = {},
                                    ListingStats* stats = nullptr);

 private:
  Res<AzureAuth> resolve(const AzureBlobPath& path);

  AzureEnvironment env_;
  Res<AzureConfig> config_;
  std::shared_ptr<const HttpClient> client_;
  std::mutex mu_;
  std::map<std::string, AzureAuth> auths_;       // by account
  std::map<std::string, ListedVersion> listed_;  // by "account/container/blob"
};

}  // namespace platform::remote
