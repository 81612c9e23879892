// Service account assertions signed with OpenSSL (see service_account.hpp).
#include "platform/remote/gcs/service_account.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "platform/remote/gcs/google_token.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// Signs a JWT with a service account's RSA key and exchanges it for an access token.
// fetch_service_account_token() gets the JWT from service_account_assertion(), which joins the
// encoded header and claims, has sign_rs256() sign that text and appends the signature. A failure
// to sign returns before any request is made. The deleters let unique_ptr release OpenSSL's
// objects on every return path.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// OpenSSL asks this for the password of an encrypted key: none is given, so such a key fails
// to load instead of OpenSSL prompting on the terminal.
int no_password(char*, int, int, void*) { return 0; }

// Returns the raw signature bytes; the caller encodes them.
Res<std::string> sign_rs256(const std::string& pem, std::string_view message) {
  // The BIO reads pem's memory in place, so pem must outlive it.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Error::io("cannot hold the private key in memory");
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr));
  // OpenSSL's error queue belongs to the thread: entries left here could be taken for the failure
  // of a later TLS call on it.
  ERR_clear_error();
  if (!key) return Error::invalid_argument("its private_key is not an unencrypted PEM private key");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    return Error::not_supported("its private_key is not an RSA key (RS256 needs one)");
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  size_t size = 0;
  // With a null output buffer EVP_DigestSign only reports the largest signature size, 256 bytes
  // for a 2048-bit key.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    ERR_clear_error();
    return Error::io("cannot sign with its private_key");
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    ERR_clear_error();
    return Error::io("cannot sign with its private_key");
  }
  // The second call set size to the bytes really written, which may be fewer than the first
  // announced.
  signature.resize(size);
  return signature;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Four characters for each group of three bytes begun: 4 bytes reserve 8, of which 6 are used as
  // no padding is written.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over its
    // neighbours. "Man" gives 0x4D616E, cut into 19, 22, 5, 46: "TWFu".
    const uint32_t v = uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                       uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                       uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  const size_t left = bytes.size() - i;
  if (left > 0) {
    // One byte left makes two characters ("M" gives "TQ"), two make three ("Ma" gives "TWE"); the
    // missing low bits are zero.
    uint32_t v = uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (left == 2) v |= uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (left == 2) out += alphabet[(v >> 6) & 63];
  }
  return out;
}

Res<std::string> service_account_assertion(const ServiceAccountKey& key,
                                           std::chrono::system_clock::time_point now) {
  nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!key.private_key_id.empty()) header["kid"] = key.private_key_id;
  const int64_t iat =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const nlohmann::json claims = {{"iss", key.client_email},
                                 {"scope", kStorageReadScope},
                                 {"aud", key.token_uri},
                                 {"iat", iat},
                                 {"exp", iat + kAssertionLifetime.count()}};
  // dump() with replacement: a key file's text that is not UTF-8 must not throw.
  const std::string signed_part =
      base64url(header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "." +
      base64url(claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // The signature covers the encoded text byte for byte, so the assertion must carry this same
  // string, not a second dump.
  auto signature = sign_rs256(key.private_key, signed_part);
  if (!signature) return signature.error();
  std::string assertion = signed_part + "." + base64url(*signature);
  remember_secret(assertion);
  return assertion;
}

Res<AccessKeys> fetch_service_account_token(const ServiceAccountKey& key,
                                            const HttpClient& client) {
  const std::string what = "the token endpoint at " + presentable_url(key.token_uri);
  auto assertion = service_account_assertion(key, std::chrono::system_clock::now());
  if (!assertion) return assertion.error();
  const std::string body =
      "grant_type=" + form_value("urn:ietf:params:oauth:grant-type:jwt-bearer") +
      "&assertion=" + form_value(*assertion);
  // The address posted to is also the assertion's aud claim; the two must stay equal.
  return post_token_request(key.token_uri, body, what, client);
}

}  // namespace platform::remote
