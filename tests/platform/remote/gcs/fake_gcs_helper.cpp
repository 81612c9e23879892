// The GCS tests' store, token endpoint and metadata server (see fake_gcs_helper.hpp).
#include "tests/platform/remote/gcs/fake_gcs_helper.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/percent_decode.hpp"

namespace platform::remote::testing_gcs {

namespace {

using testing_http::Reply;
using testing_http::Request;

// Splits "a=1&b" into a mapped to "1" and b mapped to an empty text. A name given twice keeps its
// last value.
std::map<std::string, std::string> form(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    const size_t eq = pair.find('=');
    out[percent_decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    // Removes the pair and its separator. At the last pair the view becomes empty, which ends the
    // loop.
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
  }
  return out;
}

// Works character by character, so the ampersands it inserts are not escaped again. These three
// characters are enough for element text, the only place it is used.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// Decodes the unpadded, URL-friendly base64 of JWT parts by turning it into the standard alphabet
// with padding, which EVP_DecodeBlock expects. Invalid characters give nullopt.
std::optional<std::string> unbase64url(std::string s) {
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  std::string out(s.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so these are cut off again: "QQ" is padded to
  // "QQ==", decodes to 3 bytes, and 2 are dropped, leaving "A".
  size_t pad = 0;
  while (pad < 2 && !s.empty() && s[s.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The message is inserted unescaped, so callers pass plain text without markup characters.
Reply error_xml(int status, const std::string& code, const std::string& message) {
  Reply r;
  r.status = status;
  r.headers.push_back({"Content-Type", "application/xml"});
  r.body = "<?xml version='1.0' encoding='UTF-8'?><Error><Code>" + code + "</Code><Message>" +
           message + "</Message></Error>";
  return r;
}

}  // namespace

// The pair is made once, on first use, and shared for the rest of the process. The service account
// file and check_assertion() must use the same key, and generating one is slow. The key is not
// freed.
const TestKeyPair& TestKeyPair::get() {
  static const TestKeyPair pair = [] {
    TestKeyPair p;
    p.key = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, p.key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO is
    // freed.
    p.private_pem.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
    return p;
  }();
  return pair;
}

// Makes a new key on every call, unrelated to TestKeyPair, so an assertion signed with it is well
// formed but fails the signature check.
std::string unknown_private_pem() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

// The handler keeps `this`, so the object must stay where it is for as long as its server runs.
FakeGcs::FakeGcs()
    : server_(std::make_unique<testing_http::TestServer>(
          [this](const Request& r) { return handle(r); })) {}

std::string FakeGcs::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(server_->port());
}

void FakeGcs::put(const std::string& name, const std::string& bytes) {
  std::lock_guard lock(mu_);
  // The name is "bucket/key". The counter is shared by all objects and grows with each put, so
  // overwriting an object changes its ETag and a read with the old one in If-Match gets a 412.
  objects_[name] = {bytes, "\"v" + std::to_string(++versions_) + "\""};
}

// An empty set switches the check off, and requests without any token are then served.
void FakeGcs::accept_tokens(std::set<std::string> tokens) {
  std::lock_guard lock(mu_);
  tokens_ = std::move(tokens);
}

// Gives one entry per request, with an empty text where no header was sent, so positions line up
// with those of targets().
std::vector<std::string> FakeGcs::authorizations() const {
  std::vector<std::string> out;
  for (const Request& r : server_->requests()) {
    auto it = r.headers.find("authorization");
    out.push_back(it == r.headers.end() ? "" : it->second);
  }
  return out;
}

std::vector<std::string> FakeGcs::targets() const {
  std::vector<std::string> out;
  for (const Request& r : server_->requests()) out.push_back(r.target);
  return out;
}

// Stores each regular file under its path relative to the folder. The prefix is joined as it is,
// so it needs its own slash: with "data/", the file a/b.txt becomes "bucket/data/a/b.txt".
void FakeGcs::mirror(const std::string& folder, const std::string& bucket,
                     const std::string& prefix) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // generic_string() gives forward slashes on every platform, as object names need. put() takes
    // the lock itself, so this method must not hold it.
    put(bucket + "/" + prefix + e.path().lexically_relative(folder).generic_string(), bytes.str());
  }
}

Reply FakeGcs::handle(const Request& r) {
  // Held for the whole answer, since list() reads the objects without locking and the lookup below
  // keeps references into them.
  std::lock_guard lock(mu_);
  if (!tokens_.empty()) {
    auto it = r.headers.find("authorization");
    // No header at all gives 401, while a header with the wrong scheme or an unlisted token gives
    // 403, so tests can tell the two apart.
    if (it == r.headers.end())
      return error_xml(401, "AuthenticationRequired", "Anonymous caller does not have access");
    if (it->second.rfind("Bearer ", 0) != 0 || !tokens_.count(it->second.substr(7)))
      return error_xml(403, "AccessDenied", "The caller does not have storage.objects.get");
  }
  const std::string target = r.target.substr(1);
  const size_t query = target.find('?');
  // Decoded only after the query is split off, so an encoded question mark in an object name does
  // not start a query.
  const std::string path = percent_decode(target.substr(0, query));
  // A path without a slash names just a bucket and is a listing; anything else is an object.
  if (path.find('/') == std::string::npos) {
    std::map<std::string, std::string> q;
    if (query != std::string::npos) q = form(std::string_view(target).substr(query + 1));
    return list(path, q);
  }
  auto it = objects_.find(path);
  if (it == objects_.end()) return error_xml(404, "NoSuchKey", "The specified key does not exist.");
  const auto& [bytes, etag] = it->second;
  // The ETag is compared as text, quotes included. Without the header, the current version is
  // served.
  if (auto m = r.headers.find("if-match"); m != r.headers.end() && m->second != etag)
    return error_xml(412, "PreconditionFailed",
                     "At least one of the pre-conditions you specified did not hold.");
  return testing_http::range_reply(r, bytes, etag);
}

// Lists one page in the S3 style. Keys that share a part up to the delimiter are folded into one
// common prefix, which counts as a single entry towards max-keys. The caller must hold the lock.
Reply FakeGcs::list(const std::string& bucket, const std::map<std::string, std::string>& q) {
  auto get = [&](const std::string& k) {
    auto it = q.find(k);
    return it == q.end() ? std::string() : it->second;
  };
  const std::string prefix = get("prefix"), marker = get("marker"), delimiter = get("delimiter");
  const size_t max_keys = q.count("max-keys") ? std::stoul(get("max-keys")) : 1000;
  std::string contents, prefixes, last;
  size_t entries = 0;
  bool truncated = false;
  std::set<std::string> common;
  for (const auto& [name, object] : objects_) {
    // The slash keeps bucket "data" from also listing the objects of "data2".
    if (name.rfind(bucket + "/", 0) != 0) continue;
    const std::string key = name.substr(bucket.size() + 1);
    if (key.rfind(prefix, 0) != 0 || key <= marker) continue;
    std::string entry = key;
    if (!delimiter.empty()) {
      // The search starts after the prefix: with prefix "a/" and delimiter "/", the key
      // "a/b/c.txt" is folded into "a/b/", while "a/b.txt" stays a key of its own.
      const size_t d = key.find(delimiter, prefix.size());
      if (d != std::string::npos) entry = key.substr(0, d + 1);
    }
    // The marker may itself be a common prefix. After "a/b/", the key "a/b/c.txt" sorts later but
    // folds into the entry already given, so it has to be skipped here.
    if (entry <= marker || common.count(entry)) continue;
    // Tested only when a further entry turns up, so a listing of exactly max-keys entries is not
    // marked as truncated.
    if (entries == max_keys) {
      truncated = true;
      break;
    }
    ++entries;
    // Keeps the folded entry rather than the key, so that NextMarker skips the whole common prefix
    // on the next page.
    last = entry;
    if (entry != key) {
      common.insert(entry);
      prefixes += "<CommonPrefixes><Prefix>" + xml_escape(entry) + "</Prefix></CommonPrefixes>";
    } else {
      contents += "<Contents><Key>" + xml_escape(key) + "</Key><Size>" +
                  std::to_string(object.first.size()) + "</Size><ETag>" + object.second +
                  "</ETag><LastModified>2024-05-01T12:00:00.000Z</LastModified></Contents>";
    }
  }
  Reply r;
  r.headers.push_back({"Content-Type", "application/xml"});
  // NextMarker only with a delimiter, as S3-style V1 listings give it: without one the client
  // must go on from the last key.
  r.body =
      "<?xml version='1.0' encoding='UTF-8'?><ListBucketResult><Name>" + bucket +
      "</Name><Prefix>" + xml_escape(prefix) + "</Prefix><Marker>" + xml_escape(marker) +
      "</Marker><IsTruncated>" + (truncated ? "true" : "false") + "</IsTruncated>" +
      (truncated && !delimiter.empty() ? "<NextMarker>" + xml_escape(last) + "</NextMarker>" : "") +
      contents + prefixes + "</ListBucketResult>";
  return r;
}

TokenStub::TokenStub()
    : server(std::make_unique<testing_http::TestServer>(
          [this](const Request& r) { return handle(r); })) {}

std::string TokenStub::host_port() const { return "127.0.0.1:" + std::to_string(server->port()); }

// Returns nullopt for a good assertion and otherwise the reason, which handle() records. The
// signature is verified before the JSON is parsed, so a wrong key is reported as such and not as
// bad claims.
std::optional<std::string> TokenStub::check_assertion(const std::string& jwt) {
  // The first and last dots mark off the three parts; if they coincide or are missing, there are
  // fewer than three.
  const size_t a = jwt.find('.'), b = jwt.rfind('.');
  if (a == std::string::npos || a == b) return "not three parts";
  const auto header = unbase64url(jwt.substr(0, a));
  const auto claims = unbase64url(jwt.substr(a + 1, b - a - 1));
  const auto signature = unbase64url(jwt.substr(b + 1));
  if (!header || !claims || !signature) return "not base64url";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The signature covers the header and claims in their encoded form, with the dot between them,
  // so the original text is used and not the decoded parts.
  const std::string signed_part = jwt.substr(0, b);
  const bool verified =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, TestKeyPair::get().key) == 1 &&
      EVP_DigestVerify(
          ctx, reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
          reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!verified) return "the signature does not verify with the test key";
  // Parsing without exceptions gives a discarded value on bad input, which then fails the
  // is_object() tests.
  const auto h = nlohmann::json::parse(*header, nullptr, false);
  const auto c = nlohmann::json::parse(*claims, nullptr, false);
  if (!h.is_object() || h.value("alg", "") != "RS256" || h.value("typ", "") != "JWT")
    return "header " + *header;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The audience must be this stub's own token address. The issue time may differ from the clock
  // by up to 300 seconds, but the lifetime must be exactly 3600.
  if (!c.is_object() || c.value("iss", "") != client_email ||
      c.value("scope", "") != "https://www.googleapis.com/auth/devstorage.read_only" ||
      c.value("aud", "") != url("/token") || !c["iat"].is_number_integer() ||
      !c["exp"].is_number_integer() || std::abs(c["iat"].get<int64_t>() - now) > 300 ||
      c["exp"].get<int64_t>() - c["iat"].get<int64_t>() != 3600)
    return "claims " + *claims;
  return std::nullopt;
}

// Plays two servers told apart by the target: the metadata path, which needs a GET with its
// header, and /token, which takes a signed assertion or a refresh token. The lock covers the
// counter and the list of refusals.
Reply TokenStub::handle(const Request& r) {
  std::lock_guard lock(mu);
  // The reason is kept in `refusals` for the test to read, while the client gets the same general
  // error each time.
  auto refuse = [&](const std::string& why) {
    refusals.push_back(why);
    Reply no;
    no.status = 400;
    no.body = R"({"error":"invalid_grant","error_description":"refused"})";
    return no;
  };
  const bool metadata = r.target == "/computeMetadata/v1/instance/service-accounts/default/token";
  if (metadata) {
    auto flavor = r.headers.find("metadata-flavor");
    if (r.method != "GET" || flavor == r.headers.end() || flavor->second != "Google")
      return refuse("a metadata request without Metadata-Flavor: Google");
  } else {
    if (r.method != "POST" || r.target != "/token") return refuse("asked for " + r.target);
    const auto f = form(r.body);
    auto get = [&](const std::string& k) { return f.count(k) ? f.at(k) : std::string(); };
    if (get("grant_type") == "urn:ietf:params:oauth:grant-type:jwt-bearer") {
      if (auto bad = check_assertion(get("assertion"))) return refuse(*bad);
    } else if (get("grant_type") == "refresh_token") {
      if (get("client_id") != client_id || get("client_secret") != client_secret ||
          get("refresh_token") != refresh_token)
        return refuse("the refresh grant's fields " + r.body);
    } else {
      return refuse("grant " + get("grant_type"));
    }
  }
  Reply ok;
  // A preset answer replaces only the reply. The request has passed the checks above by now, so a
  // malformed one is still refused.
  if (answer) {
    ok = *answer;
  } else {
    // The counter makes each token different, so a test can tell a renewed token from one used
    // again.
    ok.body = R"({"access_token":"tok-)" + std::to_string(++issued) + R"(-a7Kq","expires_in":)" +
              std::to_string(expires_in) + R"(,"token_type":"Bearer"})";
    ok.headers.push_back({"Content-Type", "application/json"});
  }
  // The header is added to metadata answers only, and a test can turn it off to see how the client
  // treats a server that does not identify itself.
  if (metadata && flavor_header) ok.headers.push_back({"Metadata-Flavor", "Google"});
  return ok;
}

// Uses the shared test key and the stub's own client_email, so an assertion made from this file
// passes check_assertion(). The caller picks token_uri, and dump() escapes the line breaks of the
// PEM text.
std::string service_account_json(const TokenStub& stub, const std::string& token_uri) {
  return nlohmann::json{{"type", "service_account"},
                        {"project_id", "test-project"},
                        {"private_key_id", "0123456789abcdef"},
                        {"private_key", TestKeyPair::get().private_pem},
                        {"client_email", stub.client_email},
                        {"token_uri", token_uri}}
      .dump();
}

// Carries the same three values that handle() compares for a refresh_token grant, taken from the
// stub as they are at the time of the call.
std::string authorized_user_json(const TokenStub& stub) {
  return nlohmann::json{{"type", "authorized_user"},
                        {"client_id", stub.client_id},
                        {"client_secret", stub.client_secret},
                        {"refresh_token", stub.refresh_token}}
      .dump();
}

}  // namespace platform::remote::testing_gcs
