// Reading Azure storage settings (see azure_config.hpp).
#include "platform/remote/azure/azure_config.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// Copies a fixed list of environment variables into a map, then turns that map into one
// AzureConfig. azure_config reads the connection string first and lets the single variables fill
// only fields still empty after it, so the order of the two stages is the precedence rule.
// blob_service_url later builds an account's address from the result. A variable missing from this
// list reads as unset through get(), even when the process has it.
constexpr const char* kVariables[] = {"AZURE_STORAGE_ACCOUNT",
                                      "AZURE_STORAGE_KEY",
                                      "AZURE_STORAGE_SAS_TOKEN",
                                      "AZURE_STORAGE_CONNECTION_STRING",
                                      "AZURE_STORAGE_ENDPOINT",
                                      "AZURE_TENANT_ID",
                                      "AZURE_CLIENT_ID",
                                      "AZURE_CLIENT_SECRET",
                                      "AZURE_FEDERATED_TOKEN_FILE",
                                      "AZURE_AUTHORITY_HOST",
                                      "IDENTITY_ENDPOINT",
                                      "IDENTITY_HEADER",
                                      "AZURE_POD_IDENTITY_AUTHORITY_HOST",
                                      "PATH"};

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  // Returns an owned string, not a view, because azure_config passes temporaries such as
  // part.substr(0, eq), which are gone once the statement ends.
  return std::string(s);
}

std::string lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char above 0x7F can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Endpoints are stored without a trailing '/' because parse_azure_path expects the '/' right after
// the endpoint and blob_request_url adds its own.
std::string without_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string without_question_mark(std::string s) {
  if (!s.empty() && s.front() == '?') s.erase(0, 1);
  return s;
}

}  // namespace

AzureEnvironment AzureEnvironment::from_process() {
  AzureEnvironment env;
  // A variable set to an empty text is left out, so it counts as unset.
  for (const char* name : kVariables)
    if (const char* v = std::getenv(name); v && *v) env.vars[name] = v;
  return env;
}

std::string AzureEnvironment::get(const std::string& name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

Res<AzureConfig> azure_config(const AzureEnvironment& env) {
  AzureConfig c;
  const std::string cs = env.get("AZURE_STORAGE_CONNECTION_STRING");
  const std::string what = "AZURE_STORAGE_CONNECTION_STRING";
  if (cs.size() > kMaxConnectionStringBytes)
    return Error::invalid_argument(what + " is longer than " +
                                   std::to_string(kMaxConnectionStringBytes) + " bytes");
  // Setting `at` to end + 1 steps over the ';'. For the last part `end` is cs.size(), so `at`
  // passes the end and the loop stops. A trailing ';' or a doubled one gives empty parts, which
  // are skipped.
  for (size_t at = 0; at < cs.size();) {
    size_t end = cs.find(';', at);
    if (end == std::string::npos) end = cs.size();
    const std::string part = trimmed(std::string_view(cs).substr(at, end - at));
    at = end + 1;
    if (part.empty()) continue;
    // Only the first '=' separates name and value, since a base64 key may end in '=' itself:
    // "AccountKey=ab==" gives "accountkey" and "ab==".
    const size_t eq = part.find('=');
    // The message describes the expected form without quoting the part, which may hold a key.
    if (eq == std::string::npos || eq == 0)
      return Error::invalid_argument(what +
                                     ": a part without a name and '=' (parts are "
                                     "Name=value, separated by ';')");
    const std::string name = lower(trimmed(part.substr(0, eq)));
    std::string value = trimmed(part.substr(eq + 1));
    if (name == "accountname") {
      c.account = value;
    } else if (name == "accountkey") {
      remember_secret(value);
      c.key = value;
      c.key_source = what;
    } else if (name == "blobendpoint") {
      c.endpoint = without_slash(value);
    } else if (name == "sharedaccesssignature") {
      // The token is wrapped in a dummy URL because remember_url_secrets takes a URL, and a SAS is
      // a query string.
      remember_url_secrets("https://h/?" + without_question_mark(value));
      c.sas = without_question_mark(value);
      c.sas_source = what;
    } else if (name == "defaultendpointsprotocol") {
      value = lower(value);
      if (value != "http" && value != "https")
        return Error::invalid_argument(what + ": DefaultEndpointsProtocol must be http or https");
      c.protocol = value;
    } else if (name == "endpointsuffix") {
      c.suffix = without_slash(value);
    }
    // Other parts (the queue, table and file endpoints) are not the blob service's.
  }
  // An empty value in the connection string, such as "AccountName=", also falls through to the
  // variable here.
  if (c.account.empty()) c.account = env.get("AZURE_STORAGE_ACCOUNT");
  if (c.key.empty() && !env.get("AZURE_STORAGE_KEY").empty()) {
    c.key = env.get("AZURE_STORAGE_KEY");
    c.key_source = "AZURE_STORAGE_KEY";
    remember_secret(c.key);
  }
  if (c.sas.empty() && !env.get("AZURE_STORAGE_SAS_TOKEN").empty()) {
    c.sas = without_question_mark(env.get("AZURE_STORAGE_SAS_TOKEN"));
    c.sas_source = "AZURE_STORAGE_SAS_TOKEN";
    remember_url_secrets("https://h/?" + c.sas);
  }
  if (c.endpoint.empty()) c.endpoint = without_slash(env.get("AZURE_STORAGE_ENDPOINT"));
  return c;
}

std::string blob_service_url(const AzureConfig& config, const std::string& account) {
  if (!config.endpoint.empty() && (account == config.account || config.account.empty()))
    return config.endpoint;
  return config.protocol + "://" + account + ".blob." + config.suffix;
}

}  // namespace platform::remote
