// IMDSv2 credentials (see instance_metadata.hpp).
#include "platform/remote/credentials/instance_metadata.hpp"

#include <chrono>

#include "platform/remote/credentials/credential_requests.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

// Gets the keys of an EC2 instance's role from the metadata service. fetch_instance_keys makes
// three requests in a fixed order, since each needs the answer before it: a PUT for a session
// token, a GET for the role's name and a GET for that role's credentials. All three share one
// deadline. instance_metadata_keys settles the base address once and wraps the exchange as a
// source that can be run again.
std::string instance_metadata_address(const AwsEnvironment& env) {
  std::string base = env.get("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (base.empty()) base = "http://169.254.169.254";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Res<AccessKeys> fetch_instance_keys(const std::string& base, const HttpClient& client) {
  const std::string shown = "the instance metadata service at " + presentable_url(base);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kInstanceMetadataBudgetMs);
  // Each call gets only what is left of the shared budget, so a slow token request shortens the
  // later ones. Any status but 200 is an error, and nothing is retried.
  auto call = [&](const std::string& method, const std::string& path,
                  std::vector<std::string> headers) -> Res<std::string> {
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
    if (ms <= 0)
      return Error::io(shown + ": no answer within " + std::to_string(kInstanceMetadataBudgetMs) +
                       " ms");
    HttpRequest r;
    r.method = method;
    r.url = base + path;
    r.headers = std::move(headers);
    r.connect_timeout_ms = ms;
    r.total_timeout_ms = ms;
    r.follow_redirects = false;
    std::string body;
    auto resp = client.perform(r, [&](long, const auto&, const char* d, size_t n) {
      if (body.size() + n > kMaxInstanceMetadataBytes) return false;
      body.append(d, n);
      return true;
    });
    if (!resp) return resp.error().with_context(shown);
    if (resp->transport_failed || resp->status != 200)
      return Error::io(shown + ": " + describe_failure(*resp));
    return body;
  };
  // The token is asked to last 21,600 seconds, six hours, but each fetch takes a new one and keeps
  // none for the next.
  auto token = call("PUT", "/latest/api/token", {"X-aws-ec2-metadata-token-ttl-seconds: 21600"});
  if (!token) return token.error();
  const std::string session = trim_text(*token);
  if (session.empty()) return Error::io(shown + ": no session token");
  remember_secret(session);
  const std::string auth = "X-aws-ec2-metadata-token: " + session;
  auto roles = call("GET", "/latest/meta-data/iam/security-credentials/", {auth});
  if (!roles) return roles.error();
  // Only the first line counts: "role-a\nrole-b" gives "role-a", and an answer without a newline
  // is taken whole.
  const std::string role = trim_text(roles->substr(0, roles->find('\n')));
  // The name becomes the last segment of the next path, so one holding a slash is refused.
  if (role.empty() || role.find('/') != std::string::npos)
    return Error::not_found(shown + ": the instance has no role");
  auto doc_text =
      call("GET", "/latest/meta-data/iam/security-credentials/" + uri_encode(role, false), {auth});
  if (!doc_text) return doc_text.error();
  auto doc = parse_json_object(*doc_text, shown + ": the role's credentials");
  if (!doc) return doc.error();
  // Unlike in the container source, a missing or unreadable Expiration is not an error here.
  AccessKeys k{json_text(*doc, "AccessKeyId"), json_text(*doc, "SecretAccessKey"),
               json_text(*doc, "Token"), parse_aws_time(json_text(*doc, "Expiration"))};
  remember_keys(k);
  if (k.access_key.empty() || k.secret_key.empty())
    return Error::corruption(shown +
                             ": the role's credentials lack AccessKeyId or "
                             "SecretAccessKey");
  return k;
}

Res<FoundKeys> instance_metadata_keys(const AwsEnvironment& env, const HttpClient& client) {
  const std::string base = instance_metadata_address(env);
  // base is copied into the source, but client is only referenced and must outlive it.
  return refreshing_source("instance metadata",
                           [base, &client] { return fetch_instance_keys(base, client); });
}

}  // namespace platform::remote
