// What the credential tests share: a temporary home with profile files, the answers STS, the
// SSO portal and container endpoints give, the SigV4 check of a signed request, and the check
// that no secret appears in a text.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/remote/credentials/aws_environment.hpp"
#include "platform/remote/presentable.hpp"
#include "tests/platform/remote/http_server_helper.hpp"
#include "tests/temp_path.hpp"

namespace platform::remote::testing_credentials {

namespace fs = std::filesystem;

// A home folder of its own per test, removed afterwards.
class TempHome {
 public:
  // Clears the folder before creating it, because a run that was cut short may have left files
  // under the same name. The SSO cache folder is always made, so a test can leave it empty.
  explicit TempHome(const std::string& name)
      : dir_(testing_files::process_temp_path("creds_", name)) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/.aws/sso/cache");
  }
  // Paths returned by write() and environments made by env() point into this folder, so the object
  // must live as long as they are used.
  ~TempHome() { fs::remove_all(dir_); }
  const std::string& dir() const { return dir_; }
  // Takes a path relative to the home, creates missing parent folders and replaces an existing
  // file. The full path is returned for variables that name a file.
  std::string write(const std::string& relative, const std::string& text) const {
    const std::string path = dir_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned. Binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // An environment reading only this home's files, plus `vars`.
  AwsEnvironment env(std::map<std::string, std::string> vars = {}) const {
    AwsEnvironment e;
    e.home = dir_;
    // Both profile files are named explicitly, so the real ones of the user running the tests are
    // not read, and the lookup of EC2 metadata is switched off.
    e.vars = {{"AWS_SHARED_CREDENTIALS_FILE", dir_ + "/.aws/credentials"},
              {"AWS_CONFIG_FILE", dir_ + "/.aws/config"},
              {"AWS_EC2_METADATA_DISABLED", "true"}};
    // Applied after the defaults, so a test can replace any of them by passing the same name.
    for (auto& [k, v] : vars) e.vars[k] = v;
    return e;
  }

 private:
  std::string dir_;
};

// An ISO 8601 UTC time `minutes` from now.
inline std::string iso_in(std::chrono::minutes minutes) {
  // Rounding down to whole seconds also works for negative offsets, which the tests use for
  // expired logins.
  const auto t =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() + minutes);
  // Splits the time into a date and the time since midnight. Five minutes before 00:02:00 falls on
  // the previous day at 23:57:00, and the date follows.
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(t - day);
  char buf[32];
  // Fields are padded with zeros, giving 20 characters such as 2030-01-02T03:04:05Z, well within
  // the buffer. The casts match the format's argument types.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                long(hms.minutes().count()), long(hms.seconds().count()));
  return buf;
}

// The action names both wrapping elements: "AssumeRole" gives AssumeRoleResponse around
// AssumeRoleResult. Values are inserted unescaped, so they must not contain XML markup characters.
inline std::string sts_xml(const std::string& action, const std::string& key,
                           const std::string& secret, const std::string& token,
                           const std::string& expiration) {
  return "<" + action + "Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><" + action +
         "Result><Credentials><AccessKeyId>" + key + "</AccessKeyId><SecretAccessKey>" + secret +
         "</SecretAccessKey><SessionToken>" + token + "</SessionToken><Expiration>" + expiration +
         "</Expiration></Credentials></" + action + "Result></" + action + "Response>";
}

// The value of `name` in a query or form text ("a=1&b=2"), percent-decoded.
inline std::string form_value(const std::string& text, const std::string& name) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(at, end - at);
    // Including the equals sign keeps "Role" from matching "RoleArn=x". The first match wins, and
    // names are compared as they stand, without decoding.
    if (pair.rfind(name + "=", 0) == 0) {
      std::string v = pair.substr(name.size() + 1), out;
      for (size_t i = 0; i < v.size(); ++i) {
        // Needs two characters after the percent sign: "%2F" becomes "/", while a cut-off "%2" at
        // the end is kept as it is.
        if (v[i] == '%' && i + 2 < v.size()) {
          out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += v[i] == '+' ? ' ' : v[i];
        }
      }
      return out;
    }
    // After the last pair this lies past the end of the text, which ends the loop.
    at = end + 1;
  }
  // A missing name and an empty value look the same to the caller.
  return "";
}

inline std::string hex(const unsigned char* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // High half of the byte first, so 0xa5 gives "a5".
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// Returns the 32 raw bytes, not hex, because signed_by() feeds each result in as the key of the
// next step. Lengths are passed explicitly, so zero bytes inside a key are kept.
inline std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

inline std::string sha256_hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  return hex(out, n);
}

// Whether `r` (a GET with an empty body) carries a valid SigV4 signature by `access_key` /
// `secret_key` for `region` and `service`: the server's side of the check, recomputed.
inline ::testing::AssertionResult signed_by(const testing_http::Request& r,
                                            const std::string& access_key,
                                            const std::string& secret_key,
                                            const std::string& region, const std::string& service) {
  auto auth = r.headers.find("authorization");
  if (auth == r.headers.end()) return ::testing::AssertionFailure() << "no Authorization";
  const std::string a = auth->second;
  // The slash ends the key id, so a longer id that merely starts the same does not match.
  const std::string cred = "Credential=" + access_key + "/";
  const size_t c = a.find(cred);
  if (a.rfind("AWS4-HMAC-SHA256 ", 0) != 0 || c == std::string::npos)
    return ::testing::AssertionFailure() << "not signed by " << access_key << ": " << a;
  // The date is taken from the credential itself, so the check does not depend on the clock. The
  // region and service come from the caller and must match the scope sent.
  const std::string date = a.substr(c + cred.size(), 8);
  const std::string scope = date + "/" + region + "/" + service + "/aws4_request";
  if (a.find(cred + scope) == std::string::npos)
    return ::testing::AssertionFailure() << "scope is not " << scope << ": " << a;
  const size_t sh = a.find("SignedHeaders=") + 14;
  const std::string signed_headers = a.substr(sh, a.find(',', sh) - sh);
  // Runs to the end of the header, so the signature has to be its last field.
  const std::string signature = a.substr(a.find("Signature=") + 10);
  const size_t q = r.target.find('?');
  // The query goes in exactly as it was sent, without sorting or encoding again, so the client
  // must already send it in canonical form.
  std::string canonical = r.method + "\n" + r.target.substr(0, q) + "\n" +
                          (q == std::string::npos ? "" : r.target.substr(q + 1)) + "\n";
  size_t at = 0;
  // Headers are taken in the order SignedHeaders lists them, since the signer hashed them in that
  // order. One that is listed but not sent counts as empty.
  while (at < signed_headers.size()) {
    size_t end = signed_headers.find(';', at);
    if (end == std::string::npos) end = signed_headers.size();
    const std::string name = signed_headers.substr(at, end - at);
    auto h = r.headers.find(name);
    canonical += name + ":" + (h == r.headers.end() ? "" : trim_text(h->second)) + "\n";
    at = end + 1;
  }
  // The last line is the hash of an empty body, which is why only requests without a body can be
  // checked.
  canonical += "\n" + signed_headers + "\n" + sha256_hex("");
  const std::string amz_date = r.headers.count("x-amz-date") ? r.headers.at("x-amz-date") : "";
  const std::string to_sign =
      "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + sha256_hex(canonical);
  std::string k = hmac("AWS4" + secret_key, date);
  // Derives the signing key by chaining: the date first, then region, service and the fixed
  // ending. Any other order gives a different key.
  for (const std::string& part : {region, service, std::string("aws4_request")}) k = hmac(k, part);
  const std::string sig = hmac(k, to_sign);
  const std::string want = hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
  if (want != signature)
    return ::testing::AssertionFailure() << "the signature does not verify with the secret key";
  return ::testing::AssertionSuccess();
}

// No value of `secrets` appears in `text`, and each is remembered (cut out of messages).
inline void expect_secret_free(const std::string& text,
                               std::initializer_list<std::string> secrets) {
  for (const std::string& s : secrets) {
    EXPECT_EQ(text.find(s), std::string::npos) << "'" << s << "' shown in: " << text;
    // The angle brackets show that the secret is replaced in full and the text around it is left
    // alone.
    EXPECT_EQ(scrub_secrets("<" + s + ">"), "<***>") << s << " is not remembered";
  }
}

}  // namespace platform::remote::testing_credentials
