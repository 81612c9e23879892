// Azure storage settings as Azure's own tools read them: the AZURE_STORAGE_* variables, a
// connection string (AZURE_STORAGE_CONNECTION_STRING: AccountName, AccountKey, BlobEndpoint,
// SharedAccessSignature, DefaultEndpointsProtocol, EndpointSuffix) and the identity variables
// of the token sources (service principal, workload and managed identity). Tests build their
// own environment instead of the process's.
//
// A connection string, when given, is taken as a whole; the single variables fill only what
// it leaves out (as the Azure CLI gives the connection string precedence).
//
// Thread safety: values; nothing shared.
#pragma once

#include <map>
#include <string>

#include "platform/error.hpp"

namespace platform::remote {

// The storage API version every request names. Bearer tokens need 2017-11-09 or later; this one
// has every call the reader makes.
inline constexpr const char* kAzureApiVersion = "2021-08-06";
// A connection string holds a handful of settings: one longer than this is not one.
inline constexpr size_t kMaxConnectionStringBytes = 16 * 1024;

struct AzureEnvironment {
  std::map<std::string, std::string> vars;
  // The variables named in this file's header (and PATH, for the Azure CLI), from the process.
  static AzureEnvironment from_process();
  std::string get(const std::string& name) const;  // empty when unset
};

struct AzureConfig {
  std::string account;  // AZURE_STORAGE_ACCOUNT or the connection string's AccountName
  // The blob service's URL for `account`, without a trailing '/' (AZURE_STORAGE_ENDPOINT or
  // BlobEndpoint; for Azurite "http://127.0.0.1:10000/devstoreaccount1"); empty: the public
  // cloud's https://ACCOUNT.blob.SUFFIX.
  std::string endpoint;
  std::string protocol = "https";           // DefaultEndpointsProtocol
  std::string suffix = "core.windows.net";  // EndpointSuffix
  std::string key;                          // the account key (base64), for Shared Key signing
  std::string key_source;                   // the variable it came from
  std::string sas;                          // a SAS token without its leading '?'
  std::string sas_source;
};

// The settings of `env`. A connection string that cannot be read is an InvalidArgument error
// naming the variable and the part, never its values.
Res<AzureConfig> azure_config(const AzureEnvironment& env);

// The blob service URL of `account` under `config`: its endpoint when the account is the
// configured one, else the public cloud's.
std::string blob_service_url(const AzureConfig& config, const std::string& account);

}  // namespace platform::remote
