// The credential chain, region, endpoint and addressing style (see s3_config.hpp).
#include "platform/remote/s3_config.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/remote/presentable.hpp"

extern char** environ;

namespace platform::remote {

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool truthy(const std::string& v) {
  std::string l;
  for (char c : v) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l == "true" || l == "1" || l == "yes";
}

std::string strip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The string value of "Key" in a flat JSON object (the metadata service's credentials).
std::string json_string(const std::string& json, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  size_t k = json.find(quoted);
  if (k == std::string::npos) return "";
  size_t colon = json.find(':', k + quoted.size());
  if (colon == std::string::npos) return "";
  size_t q = json.find('"', colon + 1);
  if (q == std::string::npos) return "";
  std::string out;
  for (size_t i = q + 1; i < json.size(); ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) {
      out += json[++i];
    } else if (json[i] == '"') {
      return out;
    } else {
      out += json[i];
    }
  }
  return "";
}

}  // namespace

S3Environment S3Environment::from_process() {
  S3Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = kv.substr(0, eq);
    if (name.rfind("AWS_", 0) == 0) env.vars[name] = kv.substr(eq + 1);
  }
  if (const char* h = std::getenv("HOME")) env.home = h;
  return env;
}

std::string S3Environment::get(const std::string& name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

std::map<std::string, std::map<std::string, std::string>> parse_ini(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::string section, parent;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    const bool indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = trim(line.substr(1, line.size() - 2));
      parent.clear();
      out[section];
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty()) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (indented && !parent.empty()) {
      out[section][parent + "." + key] = value;
      continue;
    }
    parent = value.empty() ? key : std::string();
    out[section][key] = value;
  }
  return out;
}

S3Config resolve_s3_config(const S3Environment& env) {
  S3Config c;
  const std::string profile = env.get("AWS_PROFILE").empty() ? "default" : env.get("AWS_PROFILE");
  std::string creds_file = env.get("AWS_SHARED_CREDENTIALS_FILE");
  if (creds_file.empty() && !env.home.empty()) creds_file = env.home + "/.aws/credentials";
  std::string config_file = env.get("AWS_CONFIG_FILE");
  if (config_file.empty() && !env.home.empty()) config_file = env.home + "/.aws/config";

  std::map<std::string, std::string> creds_section, config_section;
  if (!creds_file.empty())
    if (auto text = read_text(creds_file)) {
      auto ini = parse_ini(*text);
      if (auto it = ini.find(profile); it != ini.end()) creds_section = it->second;
    }
  if (!config_file.empty())
    if (auto text = read_text(config_file)) {
      auto ini = parse_ini(*text);
      auto it = ini.find("profile " + profile);
      if (it == ini.end() && profile == "default") it = ini.find("default");
      if (it != ini.end()) config_section = it->second;
    }
  auto setting = [&](const std::string& key) {
    if (auto it = config_section.find(key); it != config_section.end()) return it->second;
    return std::string();
  };

  c.sources.push_back("AWS_ACCESS_KEY_ID/AWS_SECRET_ACCESS_KEY");
  const std::string ak = env.get("AWS_ACCESS_KEY_ID"), sk = env.get("AWS_SECRET_ACCESS_KEY");
  if (!ak.empty() && !sk.empty()) {
    c.credentials = SigV4{"", ak, sk, env.get("AWS_SESSION_TOKEN")};
    c.credential_source = "environment";
  }
  if (!c.credentials) {
    c.sources.push_back("profile '" + profile + "' in " + (creds_file.empty() ? "~/.aws/credentials" : creds_file) +
                        " and " + (config_file.empty() ? "~/.aws/config" : config_file));
    for (const auto* section : {&creds_section, &config_section}) {
      auto a = section->find("aws_access_key_id");
      auto s = section->find("aws_secret_access_key");
      if (a == section->end() || s == section->end() || a->second.empty() || s->second.empty())
        continue;
      auto t = section->find("aws_session_token");
      c.credentials =
          SigV4{"", a->second, s->second, t == section->end() ? std::string() : t->second};
      c.credential_source = "profile '" + profile + "'";
      break;
    }
  }

  for (const std::string& v : {env.get("AWS_REGION"), env.get("AWS_DEFAULT_REGION"),
                               setting("region")})
    if (!v.empty()) {
      c.region = v;
      break;
    }
  for (const std::string& v : {env.get("AWS_ENDPOINT_URL_S3"), env.get("AWS_ENDPOINT_URL"),
                               setting("s3.endpoint_url"), setting("endpoint_url")})
    if (!v.empty()) {
      c.endpoint = strip_slash(v);
      break;
    }
  const std::string style = setting("s3.addressing_style");
  c.path_style = style == "path" || (style != "virtual" && !c.endpoint.empty());
  if (c.credentials) {
    c.credentials->region = c.region;
    remember_secret(c.credentials->secret_key);
    remember_secret(c.credentials->session_token);
  }
  return c;
}

void add_instance_credentials(S3Config& c, const S3Environment& env, const HttpClient& client) {
  if (c.credentials || truthy(env.get("AWS_EC2_METADATA_DISABLED"))) return;
  std::string base = env.get("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (base.empty()) base = "http://169.254.169.254";
  base = strip_slash(base);
  c.sources.push_back("instance metadata at " + presentable_url(base));
  // One second for the whole exchange: off an instance, nothing answers there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
    return static_cast<long>(ms);
  };
  auto call = [&](const std::string& method, const std::string& path,
                  std::vector<std::string> headers) -> std::optional<std::string> {
    const long ms = left();
    if (ms <= 0) return std::nullopt;
    HttpRequest r;
    r.method = method;
    r.url = base + path;
    r.headers = std::move(headers);
    r.connect_timeout_ms = ms;
    r.total_timeout_ms = ms;
    std::string body;
    auto resp = client.perform(r, [&](long, const auto&, const char* d, size_t n) {
      if (body.size() + n > 64 * 1024) return false;
      body.append(d, n);
      return true;
    });
    if (!resp || resp->transport_failed || resp->status != 200) return std::nullopt;
    return body;
  };
  auto token = call("PUT", "/latest/api/token", {"X-aws-ec2-metadata-token-ttl-seconds: 21600"});
  if (!token || token->empty()) return;
  remember_secret(trim(*token));
  const std::string auth = "X-aws-ec2-metadata-token: " + trim(*token);
  auto roles = call("GET", "/latest/meta-data/iam/security-credentials/", {auth});
  if (!roles) return;
  const std::string role = trim(roles->substr(0, roles->find('\n')));
  if (role.empty() || role.find('/') != std::string::npos) return;
  auto doc = call("GET", "/latest/meta-data/iam/security-credentials/" + uri_encode(role, false),
                  {auth});
  if (!doc) return;
  SigV4 s{c.region, json_string(*doc, "AccessKeyId"), json_string(*doc, "SecretAccessKey"),
          json_string(*doc, "Token")};
  if (s.access_key.empty() || s.secret_key.empty()) return;
  remember_secret(s.secret_key);
  remember_secret(s.session_token);
  c.credentials = std::move(s);
  c.credential_source = "instance metadata";
}

const S3Config& process_s3_config() {
  static std::once_flag once;
  static S3Config config;
  std::call_once(once, [] {
    const S3Environment env = S3Environment::from_process();
    config = resolve_s3_config(env);
    add_instance_credentials(config, env, *HttpClient::shared());
  });
  return config;
}

}  // namespace platform::remote
