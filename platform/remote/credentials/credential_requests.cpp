// Bounded requests to the credential services and their answers (see credential_requests.hpp).
#include "platform/remote/credentials/credential_requests.hpp"

#include <pugixml.hpp>

#include <chrono>
#include <thread>

#include "platform/json_limits.hpp"
#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// The error a service states: STS's <ErrorResponse><Error><Code>, the SSO portal's JSON
// {"message"}, an OAuth token endpoint's {"error", "error_description"}, else nothing (the
// status alone is shown: a body may be anything).
std::string stated_error(const std::string& body) {
  if (body.empty()) return "";
  pugi::xml_document doc;
  // JSON has no root element, so pugixml reports failure and the text falls through to the JSON
  // branch. XML without a Code falls through too and ends as an empty string.
  if (doc.load_buffer(body.data(), body.size())) {
    pugi::xml_node e = doc.child("ErrorResponse").child("Error");
    if (!e) e = doc.child("Error");
    const std::string code = e.child_value("Code"), message = e.child_value("Message");
    if (!code.empty()) return code + (message.empty() ? "" : ": " + message);
  }
  // The depth is checked before parsing. With exceptions off, bad JSON gives a discarded value,
  // which is not an object.
  if (check_json_depth(body, 8)) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object()) {
      for (const char* name : {"message", "Message"})
        if (auto it = j.find(name); it != j.end() && it->is_string()) return it->get<std::string>();
      if (auto it = j.find("error"); it != j.end() && it->is_string()) {
        const auto detail = j.find("error_description");
        // {"error": "invalid_grant", "error_description": "expired"} becomes "invalid_grant:
        // expired".
        return it->get<std::string>() + (detail != j.end() && detail->is_string()
                                              ? ": " + detail->get<std::string>()
                                              : std::string());
      }
    }
  }
  return "";
}

// A server's words as a message may hold them: at most 300 characters, no control bytes.
std::string shown_words(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 300))
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  if (text.size() > 300) out += "...";
  return out;
}

}  // namespace

// One deadline covers the attempts and the pauses between them: each attempt may use only the time
// still left. A transport failure, 429 or 5xx is tried again while retries remain; any other
// status outside 2xx fails at once.
Res<std::string> fetch_credential_answer(const HttpClient& client, HttpRequest request,
                                         const std::string& what) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kCredentialRequestMs);
  for (int attempt = 0;; ++attempt) {
    const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
    if (left <= 0)
      return Error::io(what + ": no answer within " + std::to_string(kCredentialRequestMs) +
                       " ms (the limit for a credential request)");
    request.connect_timeout_ms = left;
    request.total_timeout_ms = left;
    request.follow_redirects = false;
    // Fresh for each attempt, so part of a failed answer never ends up in front of the next one.
    std::string body;
    bool too_large = false;
    auto resp = client.perform(request, [&](long, const auto&, const char* d, size_t n) {
      // body never grows past the limit, so the subtraction cannot wrap around.
      if (n > kMaxCredentialAnswerBytes - body.size()) {
        too_large = true;
        return false;
      }
      body.append(d, n);
      return true;
    });
    if (!resp) return resp.error().with_context(what);
    // Tested before the retry decision, so an oversized answer is not fetched again.
    if (too_large)
      return Error::invalid_argument(what + ": the answer exceeds " +
                                     std::to_string(kMaxCredentialAnswerBytes) +
                                     " bytes (the limit for a credential answer)");
    const long s = resp->status;
    const bool retriable = resp->transport_failed || s == 429 || s >= 500;
    if (retriable && attempt < kCredentialRequestRetries) {
      // Waits 100 ms after the first attempt and 200 ms after the second; a third failure goes on
      // to the error below.
      std::this_thread::sleep_for(std::chrono::milliseconds(100 << attempt));
      continue;
    }
    if (!resp->transport_failed && s >= 200 && s < 300) return body;
    std::string text = describe_failure(*resp);
    const std::string stated = stated_error(resp->error_body);
    // An opening parenthesis in the text is taken to mean that it already carries a detail. The
    // service's words are cut and cleaned by shown_words before they join the message.
    if (!stated.empty() && text.find('(') == std::string::npos)
      text += " (" + presentable_text(shown_words(stated)) + ")";
    return Error::io(what + ": " + text);
  }
}

Res<nlohmann::json> parse_json_object(const std::string& text, const std::string& what) {
  if (auto depth = check_json_depth(text); !depth) return depth.error().with_context(what);
  // The false turns exceptions off, so a syntax error comes back as a discarded value and is
  // reported as an error here.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Error::corruption(what + " is not JSON");
  if (!j.is_object()) return Error::corruption(what + " is not a JSON object");
  return j;
}

// A number or null reads as empty too, so {"Token": 5} gives "" and callers need only test for
// emptiness.
std::string json_text(const nlohmann::json& object, const std::string& name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace platform::remote
