// The application default credentials search (see google_credentials.hpp).
#include "platform/remote/gcs/google_credentials.hpp"

#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/credentials/credential_requests.hpp"
#include "platform/remote/gcs/google_token.hpp"
#include "platform/remote/gcs/metadata_server.hpp"
#include "platform/remote/gcs/service_account.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// Searches for Google credentials and turns the first match into a token source.
// find_google_credentials tries the named file, then the path adc_file builds, then the metadata
// server; google_file_credentials parses either file and chooses the token exchange by its type.
// Each place is recorded in looked_at before it is tried, so messages can list the search even
// when it finds nothing.
std::string adc_file(const GoogleEnvironment& env) {
  std::string folder = env.get("CLOUDSDK_CONFIG");
  if (folder.empty()) {
    // Without a home folder there is no default path; the empty result makes the search skip this
    // step.
    if (env.home.empty()) return "";
    folder = env.home + "/.config/gcloud";
  }
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/application_default_credentials.json";
}

}  // namespace

// Each account type ends in a closure passed to refreshing_source, which calls it for the first
// token and for renewals. The closures copy the parsed fields, so the file is not read again at
// renewal, but they hold client by reference: it must outlive the source.
Res<FoundKeys> google_file_credentials(const std::string& path, const std::string& origin,
                                       const GoogleEnvironment& env, const HttpClient& client) {
  const std::string shown = "the credentials file '" + path + "' (" + origin + ")";
  auto text = read_small_file(path, kMaxGoogleCredentialFileBytes);
  if (!text) return text.error().with_context(shown);
  if (!*text) return Error::not_found(shown + " cannot be read");
  auto doc = parse_json_object(**text, shown);
  if (!doc) return doc.error();
  const std::string type = json_text(*doc, "type");
  if (type == "service_account") {
    ServiceAccountKey key{json_text(*doc, "client_email"), json_text(*doc, "private_key"),
                          json_text(*doc, "private_key_id"), json_text(*doc, "token_uri")};
    // Remembered before the checks below, so no error built from here on can show the key.
    remember_secret(key.private_key);
    if (key.client_email.empty() || key.private_key.empty())
      return Error::corruption(shown + ": a service account without client_email or private_key");
    // A key file may name its own token endpoint; the usual one serves only when token_uri is
    // empty.
    if (key.token_uri.empty()) key.token_uri = std::string(kGoogleTokenUrl);
    const std::string source = "service account " + key.client_email + " of " + shown;
    return refreshing_source(source, [key, shown, &client]() -> Res<AccessKeys> {
      auto token = fetch_service_account_token(key, client);
      // A renewal can fail long after the file was read, so the error is given the file's name
      // here too.
      if (!token) return token.error().with_context(shown);
      return token;
    });
  }
  if (type == "authorized_user") {
    AuthorizedUser user{json_text(*doc, "client_id"), json_text(*doc, "client_secret"),
                        json_text(*doc, "refresh_token")};
    remember_secret(user.client_secret);
    remember_secret(user.refresh_token);
    if (user.client_id.empty() || user.client_secret.empty() || user.refresh_token.empty())
      return Error::corruption(shown +
                               ": an authorized user without client_id, client_secret or "
                               "refresh_token");
    // Read for authorized users only; a service account goes by the token_uri of its file.
    std::string token_url = env.get("GRIDPEEK_TEST_GOOGLE_TOKEN_URL");
    if (token_url.empty()) token_url = std::string(kGoogleTokenUrl);
    const std::string source = "the authorized user of " + shown;
    return refreshing_source(source, [user, token_url, shown, &client]() -> Res<AccessKeys> {
      auto token = fetch_user_token(user, token_url, client);
      if (!token) return token.error().with_context(shown);
      return token;
    });
  }
  // The type is text from the file, so it is cut to 64 bytes and made presentable before it enters
  // a message.
  return Error::not_supported(shown + ": credentials of type '" +
                              presentable_text(type.substr(0, 64)) +
                              "' are not supported (only service_account and authorized_user)");
}

GoogleCredentials find_google_credentials(const GoogleEnvironment& env, const HttpClient& client) {
  GoogleCredentials out;
  // Turns a result into the final answer. A failure becomes a FailedKeys source rather than a null
  // token, because null means "send requests without a token" and would hide the reason. It
  // returns a copy of out, so looked_at must be complete before it is called.
  auto use = [&](Res<FoundKeys> found) {
    if (found) {
      out.token = found->refresh;
      out.source = found->source;
    } else {
      out.token = std::make_shared<FailedKeys>(found.error());
      out.source = "a source that failed";
    }
    return out;
  };
  const std::string named = env.get("GOOGLE_APPLICATION_CREDENTIALS");
  out.looked_at.push_back("GOOGLE_APPLICATION_CREDENTIALS");
  // A file named explicitly settles the search even when it fails; falling through could silently
  // use another identity.
  if (!named.empty())
    return use(google_file_credentials(named, "GOOGLE_APPLICATION_CREDENTIALS", env, client));
  const std::string adc = adc_file(env);
  if (!adc.empty()) {
    out.looked_at.push_back("'" + adc + "'");
    // Only a file that reads as absent (an empty optional) lets the search go on. A read error,
    // such as a file over the size limit, enters the branch too, and google_file_credentials then
    // reads the file again and reports it.
    if (auto readable = read_small_file(adc, kMaxGoogleCredentialFileBytes); !readable || *readable)
      return use(
          google_file_credentials(adc, "gcloud application default credentials", env, client));
  }
  // Leaves token null, so requests go out without one.
  if (truthy(env.get("NO_GCE_CHECK"))) return out;
  const std::string address = metadata_address(env);
  out.looked_at.push_back("the metadata server at " + presentable_url(address));
  auto metadata =
      refreshing_source("the metadata server at " + presentable_url(address),
                        [address, &client] { return fetch_metadata_token(address, client); });
  // Unlike a failing file, a metadata server that gives no token is no error: off Google's cloud
  // there is none, and token stays null so public buckets still work.
  if (metadata) {
    out.token = metadata->refresh;
    out.source = metadata->source;
  }
  return out;
}

}  // namespace platform::remote
