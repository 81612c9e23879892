// What may be shown of a location or of a server's text: the one place that decides it.
//
//   presentable_url("https://h/k?X-Amz-Signature=f00d")  == "https://h/k?X-Amz-Signature=***"
//   presentable_url("https://ann:pw@h/k")                 == "https://ann:***@h/k"
//   scrub_secrets("<Message>key wJalr... is wrong")       == "<Message>key *** is wrong"
//
// presentable_url masks the credentials a URL carries: the password of its user information
// and the values of the signature, credential and token query parameters of presigned S3
// (SigV4 and the older form), GCS and Azure SAS URLs. Every place that shows a path (error
// messages, --info, --json, the viewer's title and information page) calls it; a local path,
// or a URL without such parts, comes back unchanged.
//
// Texts that come from a server (an error's Code and Message, header values) are shown only
// after scrub_secrets has cut out the process's own secrets: the credential loaders, the URL
// opener and the HTTP client remember them here (secret keys, session tokens, the signatures
// of presigned URLs, the Authorization values of the requests sent).
//
// Thread safety: every function may be called from any thread; the secrets are kept under one
// mutex, held only while the list is read or changed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::remote {

// What a masked value becomes.
inline constexpr std::string_view kMaskedSecret = "***";
// Values shorter than this are not remembered: cutting them out would cut ordinary words out
// of messages, and every key, token and signature the stores hand out is tens of characters long.
inline constexpr size_t kMinSecretChars = 8;
// Secrets kept for the process's life (keys, tokens, presigned URLs' signatures). A hostile
// table naming more presigned URLs than this cannot grow the list, or the cost of every scrub,
// without bound; URLs themselves are still masked by presentable_url.
inline constexpr size_t kMaxLastingSecrets = 1024;
// The Authorization values of the latest requests: a request's value is needed only while its
// answer is turned into a message, and a new one is signed for every request.
inline constexpr size_t kMaxRequestSecrets = 64;

// `location` as it may be shown: user information's password and the values of secret query
// (and fragment) parameters replaced by kMaskedSecret. Parameter names are compared without
// regard to case after percent-decoding, so "X%2DAmz%2DSignature" is masked too.
std::string presentable_url(std::string_view location);

// Remembers `value` (and its percent-encoded forms) as a secret for the rest of the process.
void remember_secret(std::string_view value);
// Remembers what presentable_url masks in `location` (its password, its parameters' values,
// as written and decoded): a server that echoes a presigned URL's signature has it cut out.
void remember_url_secrets(std::string_view location);
// Remembers a request's Authorization value among the kMaxRequestSecrets latest.
void remember_request_secret(std::string_view value);

// `text` with every remembered secret replaced by kMaskedSecret, longest secrets first.
std::string scrub_secrets(std::string_view text);

// A whole message as it may be printed: scrubbed, and every URL in it (from its scheme to the
// next space, quote, angle bracket or control character) made presentable. The last check on
// a report; the paths in it were made presentable where the message was built.
std::string presentable_text(std::string_view text);

}  // namespace platform::remote
