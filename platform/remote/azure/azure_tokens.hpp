// Bearer tokens for the blob service from Microsoft Entra ID, in the order of Azure's own tools
// (DefaultAzureCredential): a service principal's secret (AZURE_TENANT_ID, AZURE_CLIENT_ID,
// AZURE_CLIENT_SECRET), workload identity (AZURE_FEDERATED_TOKEN_FILE with the tenant and
// client), managed identity (App Service's IDENTITY_ENDPOINT and IDENTITY_HEADER, else the
// instance metadata service, asked within kManagedIdentityBudgetMs), then the Azure CLI
// (`az account get-access-token`, only when `az` is on PATH). Each token is kept and fetched
// again before it expires (RefreshingKeys, the token in AccessKeys::secret_key) and remembered
// as a secret.
//
// A source whose variables are set but which gives no token is an error; the instance metadata
// service and the CLI are only probed, and their failure passes on to the next source.
//
// Thread safety: the sources' current() may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/remote/azure/azure_config.hpp"
#include "platform/remote/credentials/refreshing_keys.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

inline constexpr const char* kStorageScope = "https://storage.azure.com/.default";
inline constexpr const char* kStorageResource = "https://storage.azure.com/";
inline constexpr const char* kDefaultAuthority = "https://login.microsoftonline.com";
inline constexpr const char* kInstanceMetadataHost = "http://169.254.169.254";
// The instance metadata service answers within milliseconds on an Azure machine; elsewhere the
// address leads nowhere, and every program start would wait on it.
inline constexpr long kManagedIdentityBudgetMs = 1000;
// The CLI may renew its own refresh token over the network before it prints; one that has not
// answered in half a minute is stuck.
inline constexpr long kAzureCliTimeoutMs = 30'000;
// A federated token (a JWT from the cluster) is a few KiB.
inline constexpr size_t kMaxFederatedTokenBytes = 64 * 1024;
// An access token is sent in a header: longer than this it is not one.
inline constexpr size_t kMaxAccessTokenBytes = 16 * 1024;

// A token answer of Entra ID or a managed identity endpoint:
// {"access_token": "...", "expires_in": 3599 | "3599", "expires_on": 1700000000 | "1700000000"}.
// `what` names the service in errors.
Res<AccessKeys> parse_token_answer(const std::string& body, const std::string& what);

// The sources in the chain's order that `env` configures or that may be probed; nothing when
// none gives a token. `looked_at` receives every source tried, for a 403 without credentials.
std::optional<Res<FoundKeys>> azure_token_source(const AzureEnvironment& env,
                                                 const HttpClient& client,
                                                 std::vector<std::string>& looked_at);

}  // namespace platform::remote
