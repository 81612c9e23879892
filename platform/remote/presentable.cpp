// Masked URLs and the process's secret registry (see presentable.hpp).
#include "platform/remote/presentable.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/percent_decode.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

namespace {

// Query parameters whose values are credentials, in lower case.
constexpr std::string_view kSecretParameters[] = {
    // S3: SigV4 presigned URLs, and the older AWSAccessKeyId/Signature form.
    "x-amz-signature",
    "x-amz-credential",
    "x-amz-security-token",
    "awsaccesskeyid",
    "signature",
    // GCS: V4 signing (X-Goog-*), and V2 (GoogleAccessId with Signature, above).
    "x-goog-signature",
    "x-goog-credential",
    "googleaccessid",
    // Azure SAS: the signature, and the ids of the key that signed a user delegation SAS.
    "sig",
    "skoid",
    "sktid",
    // OAuth bearer tokens given in a query.
    "access_token",
    "token",
};

// Percent-decoding is repeated this many times at most: a name encoded twice over is still
// recognised, and a crafted name cannot make decoding loop.
constexpr int kMaxNameDecodings = 3;

bool secret_parameter(std::string_view name) {
  std::string decoded(name);
  for (int i = 0; i < kMaxNameDecodings; ++i) {
    std::string next = percent_decode(decoded);
    if (next == decoded) break;
    decoded = std::move(next);
  }
  for (char& c : decoded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(std::begin(kSecretParameters), std::end(kSecretParameters), decoded) !=
         std::end(kSecretParameters);
}

// "scheme://": letters, then letters, digits, '+', '-' or '.'.
size_t authority_start(std::string_view s) {
  const size_t sep = s.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
    return std::string_view::npos;
  for (size_t i = 1; i < sep; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::string_view::npos;
  }
  return sep + 3;
}

// The URL rebuilt with its secrets masked, and the secrets it held.
struct Masked {
  std::string shown;
  std::vector<std::string_view> secrets;
};

Masked mask(std::string_view url) {
  Masked m;
  const size_t start = authority_start(url);
  if (start == std::string_view::npos) {
    m.shown = url;
    return m;
  }
  m.shown.reserve(url.size());
  m.shown.append(url.substr(0, start));
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  // The last '@' ends the user information: a password holding a raw '@' is masked whole.
  const size_t at = authority.rfind('@');
  const size_t colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
  if (colon != std::string_view::npos && colon + 1 < at) {
    m.shown.append(authority.substr(0, colon + 1));
    m.shown.append(kMaskedSecret);
    m.shown.append(authority.substr(at));
    m.secrets.push_back(authority.substr(colon + 1, at - colon - 1));
  } else {
    m.shown.append(authority);
  }
  const size_t query = std::min(url.find_first_of("?#", end), url.size());
  m.shown.append(url.substr(end, query - end));
  // The query and the fragment: parameters between the separators '?', '#', '&' and ';'.
  for (size_t pos = query; pos < url.size();) {
    m.shown += url[pos];  // a separator
    const size_t param_end = std::min(url.find_first_of("?#&;", pos + 1), url.size());
    const std::string_view param = url.substr(pos + 1, param_end - pos - 1);
    const size_t eq = param.find('=');
    if (eq != std::string_view::npos && eq + 1 < param.size() &&
        secret_parameter(param.substr(0, eq))) {
      m.shown.append(param.substr(0, eq + 1));
      m.shown.append(kMaskedSecret);
      m.secrets.push_back(param.substr(eq + 1));
    } else {
      m.shown.append(param);
    }
    pos = param_end;
  }
  return m;
}

struct Registry {
  std::mutex mu;
  std::vector<std::string> lasting;
  std::deque<std::string> recent;
};

Registry& registry() {
  static Registry r;
  return r;
}

// `value` as written and in the forms a server may echo it: percent-encoded with upper- or
// lower-case digits, and decoded.
std::vector<std::string> forms(std::string_view value) {
  std::vector<std::string> out{std::string(value)};
  std::string upper = uri_encode(value, false);
  std::string lower = upper;
  for (size_t i = 0; i < lower.size(); ++i)
    if (lower[i] == '%' && i + 2 < lower.size()) {
      lower[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 1])));
      lower[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 2])));
    }
  out.push_back(std::move(upper));
  out.push_back(std::move(lower));
  out.push_back(percent_decode(value));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void remember_lasting(std::string_view value) {
  if (value.size() < kMinSecretChars) return;
  const std::vector<std::string> found = forms(value);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const std::string& f : found) {
    if (f.size() < kMinSecretChars || r.lasting.size() >= kMaxLastingSecrets) continue;
    if (std::find(r.lasting.begin(), r.lasting.end(), f) == r.lasting.end()) r.lasting.push_back(f);
  }
}

}  // namespace

std::string presentable_url(std::string_view location) { return mask(location).shown; }

void remember_secret(std::string_view value) { remember_lasting(value); }

void remember_url_secrets(std::string_view location) {
  for (std::string_view secret : mask(location).secrets) remember_lasting(secret);
}

void remember_request_secret(std::string_view value) {
  if (value.size() < kMinSecretChars) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  if (std::find(r.recent.begin(), r.recent.end(), value) != r.recent.end()) return;
  r.recent.emplace_back(value);
  if (r.recent.size() > kMaxRequestSecrets) r.recent.pop_front();
}

std::string scrub_secrets(std::string_view text) {
  std::string out(text);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::vector<const std::string*> secrets;
  secrets.reserve(r.lasting.size() + r.recent.size());
  for (const std::string& s : r.lasting) secrets.push_back(&s);
  for (const std::string& s : r.recent) secrets.push_back(&s);
  // A longer secret may hold a shorter one (an Authorization value holds its signature): cut
  // the longer first, so no part of it is left.
  std::stable_sort(secrets.begin(), secrets.end(), [](const std::string* a, const std::string* b) {
    return a->size() > b->size();
  });
  for (const std::string* s : secrets) {
    for (size_t at = out.find(*s); at != std::string::npos;
         at = out.find(*s, at + kMaskedSecret.size()))
      out.replace(at, s->size(), kMaskedSecret);
  }
  return out;
}

std::string presentable_text(std::string_view text) {
  const std::string scrubbed = scrub_secrets(text);
  const std::string_view s = scrubbed;
  auto ends_url = [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\'' || c == '"' || c == '<' || c == '>' ||
           c == '`' || c == 0x7f;
  };
  std::string out;
  out.reserve(s.size());
  size_t done = 0;
  for (size_t sep = s.find("://"); sep != std::string_view::npos; sep = s.find("://", sep + 3)) {
    size_t begin = sep;
    while (begin > done && (std::isalnum(static_cast<unsigned char>(s[begin - 1])) ||
                            s[begin - 1] == '+' || s[begin - 1] == '-' || s[begin - 1] == '.'))
      --begin;
    if (begin == sep) continue;
    size_t end = sep + 3;
    while (end < s.size() && !ends_url(s[end])) ++end;
    // Punctuation after a URL belongs to the sentence: "'<url>': not found", "(<url>).".
    while (end > sep + 3 && std::string_view(".,:;!?)]").find(s[end - 1]) != std::string_view::npos)
      --end;
    out.append(s.substr(done, begin - done));
    out.append(presentable_url(s.substr(begin, end - begin)));
    done = end;
    sep = end - 3;  // the next search starts where this URL ended
  }
  out.append(s.substr(done));
  return out;
}

}  // namespace platform::remote
