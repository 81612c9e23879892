// Entra ID token sources (see azure_tokens.hpp).
#include "platform/remote/azure/azure_tokens.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/credentials/credential_process.hpp"
#include "platform/remote/credentials/credential_requests.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

using Clock = std::chrono::system_clock;

std::string without_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Builds an application/x-www-form-urlencoded body. Values are encoded but names are not, so
// callers must pass names that need no encoding.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields)
    out += (out.empty() ? "" : "&") + name + "=" + uri_encode(value, false);
  return out;
}

// Seconds as a JSON number or a decimal string.
std::optional<uint64_t> json_seconds(const nlohmann::json& doc, const char* name) {
  // A missing field, a negative number, a fraction or a string that is not a plain count all give
  // nullopt, which callers treat as no expiry stated.
  auto it = doc.find(name);
  if (it == doc.end()) return std::nullopt;
  uint64_t v = 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_string() && parse_u64(it->get<std::string>(), v)) return v;
  return std::nullopt;
}

Res<AccessKeys> token_request(const HttpClient& client, HttpRequest request,
                              const std::string& what) {
  auto body = fetch_credential_answer(client, std::move(request), what);
  if (!body) return body.error();
  return parse_token_answer(*body, what);
}

// The client credentials grant of OAuth 2.0. Service principal and workload identity share it and
// differ in `proof` alone: a client_secret field, or a client assertion with its type. The fields
// go in the POST body, which keeps the secret out of the URL.
Res<AccessKeys> entra_token(const HttpClient& client, const std::string& authority,
                            const std::string& tenant, const std::string& client_id,
                            const std::vector<std::pair<std::string, std::string>>& proof,
                            const std::string& what) {
  HttpRequest r;
  r.method = "POST";
  r.url = authority + "/" + uri_encode(tenant, false) + "/oauth2/v2.0/token";
  r.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "client_credentials"}, {"client_id", client_id}, {"scope", kStorageScope}};
  fields.insert(fields.end(), proof.begin(), proof.end());
  r.body = form(fields);
  return token_request(client, std::move(r), what);
}

// Two services answer the same question. With app_service the endpoint and its header come from
// the environment, and the request goes through the shared credential fetch; otherwise the
// instance metadata service is probed directly. Both answers are read by parse_token_answer.
Res<AccessKeys> managed_identity(const HttpClient& client, const AzureEnvironment& env,
                                 bool app_service, const std::string& what) {
  HttpRequest r;
  const std::string client_id = env.get("AZURE_CLIENT_ID");
  if (app_service) {
    r.url = env.get("IDENTITY_ENDPOINT") +
            "?api-version=2019-08-01&resource=" + uri_encode(kStorageResource, false);
    r.headers = {"X-IDENTITY-HEADER: " + env.get("IDENTITY_HEADER")};
  } else {
    std::string host = without_slash(env.get("AZURE_POD_IDENTITY_AUTHORITY_HOST"));
    if (host.empty()) host = kInstanceMetadataHost;
    r.url = host + "/metadata/identity/oauth2/token?api-version=2018-02-01&resource=" +
            uri_encode(kStorageResource, false);
    // The metadata service refuses requests without this header.
    r.headers = {"Metadata: true"};
    // Outside Azure nothing may answer at this address, so both timeouts are cut to the budget;
    // otherwise each search for a credential would stall here before reaching the CLI.
    r.connect_timeout_ms = kManagedIdentityBudgetMs;
    r.total_timeout_ms = kManagedIdentityBudgetMs;
    r.follow_redirects = false;
  }
  // Names which identity is meant where a machine has several. Both URLs already have a query, so
  // '&' is right in either case.
  if (!client_id.empty()) r.url += "&client_id=" + uri_encode(client_id, false);
  if (app_service) return token_request(client, std::move(r), what);
  // Probed once, within the budget: not retried as the credential services are.
  std::string body;
  auto resp = client.perform(r, [&](long, const auto&, const char* d, size_t n) {
    // Compares with the room left, so a large n cannot overflow a sum; body never passes the
    // limit, so the subtraction does not wrap.
    if (n > kMaxCredentialAnswerBytes - body.size()) return false;
    body.append(d, n);
    return true;
  });
  if (!resp) return resp.error().with_context(what);
  if (resp->transport_failed || resp->status != 200)
    return Error::io(what + ": " + describe_failure(*resp));
  return parse_token_answer(body, what);
}

// `name` on the PATH of `env`, as an absolute path; empty when absent.
std::string on_path(const AzureEnvironment& env, const std::string& name) {
  const std::string path = env.get("PATH");
  // Walks the entries between colons. The condition is <= so that the text after the last colon is
  // visited too: for "/a:/b" the rounds start at 0 and 3, and then at becomes 6 and ends the loop.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(at, end - at);
    at = end + 1;
    // Empty and relative entries depend on the current directory, and the result must be an
    // absolute path.
    if (dir.empty() || dir[0] != '/') continue;
    const std::string full = dir + "/" + name;
    struct stat st {};
    // A directory can carry the execute bit as well, so the regular-file test is needed besides
    // access().
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
      return full;
  }
  return "";
}

// Runs `az` with its arguments as a list and reads the token from its JSON output. The checks go
// from the outside in: could it run, did it finish in time, was the output within bounds, did it
// exit with 0; only then is the output parsed.
Res<AccessKeys> azure_cli(const std::string& az, const std::string& what) {
  auto run = run_bounded_command(
      {az, "account", "get-access-token", "--resource", kStorageResource, "-o", "json"},
      kAzureCliTimeoutMs);
  if (!run) return run.error().with_context(what);
  if (run->timed_out)
    return Error::io(what + ": no answer within " + std::to_string(kAzureCliTimeoutMs) + " ms");
  if (run->too_large)
    return Error::invalid_argument(what + ": printed more than " +
                                   std::to_string(kMaxProcessOutputBytes) + " bytes");
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first; death by a
  // signal counts as failure.
  if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) {
    // Just the first line of stderr goes into the message. Without a line break find() gives npos
    // and substr takes the whole text.
    std::string line = trim_text(run->err.substr(0, run->err.find('\n')));
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return Error::io(what + " failed" +
                     (line.empty() ? "" : ": " + presentable_text(line.substr(0, 200))));
  }
  auto doc = parse_json_object(run->out, what);
  if (!doc) return doc.error();
  AccessKeys k;
  k.access_key = "bearer";
  k.secret_key = json_text(*doc, "accessToken");
  // Registered before the checks that follow, so the token is already known as a secret when an
  // error message is made.
  remember_secret(k.secret_key);
  if (k.secret_key.empty()) return Error::corruption(what + ": the answer has no accessToken");
  if (auto on = json_seconds(*doc, "expires_on"))
    k.expires = Clock::time_point(std::chrono::seconds(std::min<uint64_t>(*on, 1ULL << 40)));
  return k;
}

}  // namespace

// Shared by the Entra ID and managed identity answers. The token goes into secret_key, the field
// authorize_azure_request reads. An absolute expires_on is preferred over a relative expires_in.
Res<AccessKeys> parse_token_answer(const std::string& body, const std::string& what) {
  auto doc = parse_json_object(body, what);
  if (!doc) return doc.error();
  AccessKeys k;
  k.access_key = "bearer";
  k.secret_key = json_text(*doc, "access_token");
  remember_secret(k.secret_key);
  if (k.secret_key.empty()) return Error::corruption(what + ": the answer has no access_token");
  if (k.secret_key.size() > kMaxAccessTokenBytes)
    return Error::invalid_argument(what + ": an access token longer than " +
                                   std::to_string(kMaxAccessTokenBytes) + " bytes");
  // The token becomes part of an Authorization header line, where a line break would end the
  // header early and start another.
  for (char c : k.secret_key)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return Error::corruption(what + ": the access token holds a blank or a control character");
  // Seconds are clamped: a hostile answer's twenty digits must not overflow the clock.
  if (auto on = json_seconds(*doc, "expires_on"))
    k.expires = Clock::time_point(std::chrono::seconds(std::min<uint64_t>(*on, 1ULL << 40)));
  else if (auto in = json_seconds(*doc, "expires_in"))
    k.expires = Clock::now() + std::chrono::seconds(std::min<uint64_t>(*in, 1ULL << 32));
  return k;
}

// Tries the sources in a fixed order. One that is set up explicitly in the environment is returned
// whatever comes of it, so its error reaches the user; the metadata probe and the CLI are guesses,
// and failing there moves on to the next. nullopt means that no source was found. Names go into
// looked_at as the search proceeds, for the message of an anonymous failure.
std::optional<Res<FoundKeys>> azure_token_source(const AzureEnvironment& env,
                                                 const HttpClient& client,
                                                 std::vector<std::string>& looked_at) {
  std::string authority = without_slash(env.get("AZURE_AUTHORITY_HOST"));
  if (authority.empty()) authority = kDefaultAuthority;
  const std::string tenant = env.get("AZURE_TENANT_ID");
  const std::string client_id = env.get("AZURE_CLIENT_ID");
  const std::string secret = env.get("AZURE_CLIENT_SECRET");
  const std::string token_file = env.get("AZURE_FEDERATED_TOKEN_FILE");
  // The lambdas below copy this pointer, not the client, and run again at later renewals, so the
  // client must outlive each source returned from here.
  const HttpClient* c = &client;
  looked_at.push_back("AZURE_CLIENT_SECRET");
  if (!tenant.empty() && !client_id.empty() && !secret.empty()) {
    remember_secret(secret);
    const std::string what = "the service principal " + client_id + " (AZURE_CLIENT_SECRET) at " +
                             presentable_url(authority);
    // Captures by value because the lambda outlives this call and its local strings.
    return refreshing_source(what, [=] {
      return entra_token(*c, authority, tenant, client_id, {{"client_secret", secret}}, what);
    });
  }
  looked_at.push_back("AZURE_FEDERATED_TOKEN_FILE");
  if (!tenant.empty() && !client_id.empty() && !token_file.empty()) {
    const std::string what = "workload identity " + client_id + " (AZURE_FEDERATED_TOKEN_FILE " +
                             token_file + ") at " + presentable_url(authority);
    return refreshing_source(what, [=]() -> Res<AccessKeys> {
      // Read at every renewal: the cluster rotates the file.
      auto text = read_small_file(token_file, kMaxFederatedTokenBytes);
      if (!text) return text.error().with_context(what);
      // Two layers are checked: the outer result holds a reading error, while an empty inner value
      // means that no text was obtained.
      if (!*text) return Error::not_found(what + ": the token file cannot be read");
      const std::string assertion = trim_text(**text);
      remember_secret(assertion);
      if (assertion.empty()) return Error::corruption(what + ": the token file is empty");
      return entra_token(
          *c, authority, tenant, client_id,
          {{"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
           {"client_assertion", assertion}},
          what);
    });
  }
  // The managed identity lambdas read the environment when they run, which may be long after the
  // caller's object is gone, so they work from a copy.
  const AzureEnvironment e = env;
  // Both variables are needed. When they are set, the metadata service and the CLI are not tried
  // at all, even if this endpoint fails.
  if (!env.get("IDENTITY_ENDPOINT").empty() && !env.get("IDENTITY_HEADER").empty()) {
    looked_at.push_back("IDENTITY_ENDPOINT");
    remember_secret(env.get("IDENTITY_HEADER"));
    const std::string what =
        "the managed identity endpoint " + presentable_url(env.get("IDENTITY_ENDPOINT"));
    return refreshing_source(what, [=] { return managed_identity(*c, e, true, what); });
  }
  looked_at.push_back("managed identity");
  {
    const std::string what = "the managed identity of the instance metadata service";
    auto found = refreshing_source(what, [=] { return managed_identity(*c, e, false, what); });
    if (found) return found;
  }
  // Tried last, and only when an executable named az is on the PATH, so looked_at mentions the CLI
  // just where it exists.
  const std::string az = on_path(env, "az");
  if (!az.empty()) {
    looked_at.push_back("the Azure CLI");
    const std::string what = "the Azure CLI (" + az + ")";
    auto found = refreshing_source(what, [=] { return azure_cli(az, what); });
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace platform::remote
