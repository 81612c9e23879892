// Shared Key signing (see shared_key.hpp).
#include "platform/remote/azure/shared_key.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>

namespace platform::remote {

namespace {

// Lays out a blob request as the text that Azure Shared Key signs and turns it into an
// Authorization value, with the base64, percent-decoding and date helpers this takes.
// shared_key_authorization decodes the account key, has shared_key_string_to_sign build the text,
// and encodes the MAC of it. The service builds the same text from what it receives, so the
// method, URL, headers and length passed in must be the ones sent. Headers such as x-ms-date
// therefore join the list before signing, and Authorization after it. No state is kept between
// calls.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Gives -1 for a character that is no hex digit, which percent_decoded checks before it combines
// two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path and query of `url` ("scheme://authority/path?query").
std::pair<std::string, std::string> path_and_query(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : url.find('/', start + 3);
  if (start == std::string::npos) return {"/", ""};
  const size_t q = url.find('?', start);
  if (q == std::string::npos) return {url.substr(start), ""};
  return {url.substr(start, q - start), url.substr(q + 1)};
}

}  // namespace

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the '%'; anything else, such as "%zz" or a '%' at the
    // end, is copied unchanged. "%2F" gives 2 * 16 + 15 = 47, the character '/'.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string shared_key_string_to_sign(const std::string& account, const std::string& method,
                                      const std::string& url,
                                      const std::vector<std::string>& headers,
                                      size_t content_length) {
  // Both maps are keyed by the lowercased name, so lookups ignore the case a caller used, and the
  // order of `ms` is already the sorted order the x-ms-* lines need.
  std::map<std::string, std::string> standard;
  std::map<std::string, std::string> ms;
  for (const std::string& h : headers) {
    const size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(trimmed(std::string_view(h).substr(0, colon)));
    const std::string value = trimmed(std::string_view(h).substr(colon + 1));
    (name.rfind("x-ms-", 0) == 0 ? ms : standard)[name] = value;
  }
  // A missing header gives an empty string, and its line feed is still written. The standard
  // fields are known by position alone, so leaving a line out would shift all that follow and
  // change the signature.
  auto header = [&](const char* name) {
    auto it = standard.find(name);
    return it == standard.end() ? std::string() : it->second;
  };
  std::string s = method + "\n";
  s += header("content-encoding") + "\n";
  s += header("content-language") + "\n";
  // Since version 2015-02-21 a zero length is signed as the empty string.
  s += (content_length == 0 ? std::string() : std::to_string(content_length)) + "\n";
  s += header("content-md5") + "\n";
  s += header("content-type") + "\n";
  s += "\n";  // Date: x-ms-date is sent instead
  for (const char* name :
       {"if-modified-since", "if-match", "if-none-match", "if-unmodified-since", "range"})
    s += header(name) + "\n";
  for (const auto& [name, value] : ms) s += name + ":" + value + "\n";
  const auto [path, query] = path_and_query(url);
  s += "/" + account + path;
  // Grouping by name puts a repeated parameter on one line: "b=2&A=y&a=x" ends up as the lines
  // "a:x,y" and "b:2".
  std::map<std::string, std::vector<std::string>> params;
  for (size_t at = 0; at < query.size();) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string_view part = std::string_view(query).substr(at, end - at);
    // Moves past the '&' before the empty check, so that the doubled separator in "a=1&&b=2"
    // cannot stall the loop.
    at = end + 1;
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    // The part is split before it is decoded, so an escaped "%3D" or "%26" stays inside its value.
    // Without an '=', eq is npos and the whole part becomes the name.
    params[lower(percent_decoded(part.substr(0, eq)))].push_back(
        eq == std::string_view::npos ? std::string() : percent_decoded(part.substr(eq + 1)));
  }
  for (auto& [name, values] : params) {
    std::sort(values.begin(), values.end());
    s += "\n" + name + ":";
    for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + values[i];
  }
  return s;
}

Res<std::string> shared_key_authorization(const std::string& account, const std::string& key,
                                          const std::string& key_source, const std::string& method,
                                          const std::string& url,
                                          const std::vector<std::string>& headers,
                                          size_t content_length) {
  // The HMAC runs under the decoded bytes, not the base64 text. The error names where the key came
  // from and leaves the key itself out of the message.
  const std::optional<std::string> secret = base64_decode(key);
  if (!secret || secret->empty())
    return Error::invalid_argument("the account key in " + key_source + " is not base64");
  const std::string text = shared_key_string_to_sign(account, method, url, headers, content_length);
  // Sized for the longest digest OpenSSL has. SHA-256 fills 32 bytes, reported in mac_len, so the
  // signature is 44 base64 characters.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha256(), secret->data(), static_cast<int>(secret->size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &mac_len))
    return Error::io("HMAC-SHA256 failed while signing a request for account " + account);
  return "SharedKey " + account + ":" +
         base64_encode({reinterpret_cast<const char*>(mac), mac_len});
}

std::string http_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // Fixed English names, because strftime would take them from the process locale and HTTP dates
  // must not vary with it.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t a = static_cast<unsigned char>(bytes[i]);
    const uint32_t b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const uint32_t c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const uint32_t v = (a << 16) | (b << 8) | c;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // Missing bytes count as zero in v, and '=' marks their places. "M" (77) gives the indexes 19
    // and 16, hence "TQ==".
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    int v = -1;
    if (ch >= 'A' && ch <= 'Z')
      v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9')
      v = ch - '0' + 52;
    else if (ch == '+')
      v = 62;
    else if (ch == '/')
      v = 63;
    if (v < 0) return std::nullopt;
    // Old bits run off the top of the unsigned accumulator harmlessly, since fewer than 8 are
    // pending between characters. For "TQ", 19 * 64 + 16 = 1232 holds 12 bits; shifted right by 4
    // it gives 77, "M".
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // A single leftover character carries 6 bits, too few for a byte, so no encoder produces this
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  return out;
}

}  // namespace platform::remote
