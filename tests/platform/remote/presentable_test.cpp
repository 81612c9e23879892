// presentable_url over the shapes of presigned and credentialed URLs (S3, GCS, Azure SAS,
// user information, encoded and mixed-case names, fragments, odd queries), and scrub_secrets
// over what the process remembered (as written, encoded, nested, too short, pushed out), and
// presentable_text over messages holding URLs, a failed exchange's description and a remote
// file's message quoting a header among them.
#include "platform/remote/presentable.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/remote/http_client.hpp"
#include "platform/remote/remote_file.hpp"
#include "tests/platform/remote/http_server_helper.hpp"

namespace platform::remote {
namespace {

TEST(PresentableUrl, MasksEverySecretPartAndNothingElse) {
  struct Case {
    const char* name;
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"S3 SigV4",
       "https://b.s3.amazonaws.com/k.parquet?X-Amz-Algorithm=AWS4-HMAC-SHA256&"
       "X-Amz-Credential=AKID%2F20270103%2Fus-east-1%2Fs3%2Faws4_request&"
       "X-Amz-Date=20270103T000000Z&X-Amz-Expires=900&X-Amz-SignedHeaders=host&"
       "X-Amz-Security-Token=FwoGZXIvYXdzEJr&X-Amz-Signature=5d672d79c15b13162d9279",
       "https://b.s3.amazonaws.com/k.parquet?X-Amz-Algorithm=AWS4-HMAC-SHA256&"
       "X-Amz-Credential=***&X-Amz-Date=20270103T000000Z&X-Amz-Expires=900&"
       "X-Amz-SignedHeaders=host&X-Amz-Security-Token=***&X-Amz-Signature=***"},
      {"S3 older form", "https://h/k?AWSAccessKeyId=AKID&Expires=1700000000&Signature=vjb%2B8%3D",
       "https://h/k?AWSAccessKeyId=***&Expires=1700000000&Signature=***"},
      {"percent-encoded names", "https://h/k?X%2DAmz%2DSignature=abc&X%2damz%2dcredential=d",
       "https://h/k?X%2DAmz%2DSignature=***&X%2damz%2dcredential=***"},
      {"encoded twice over", "https://h/k?X%252DAmz%252DSignature=abc",
       "https://h/k?X%252DAmz%252DSignature=***"},
      {"mixed case", "https://h/k?x-AMZ-sIgNaTuRe=abc&SIG=def",
       "https://h/k?x-AMZ-sIgNaTuRe=***&SIG=***"},
      {"GCS V4",
       "https://storage.googleapis.com/b/o?X-Goog-Algorithm=GOOG4-RSA-SHA256&"
       "X-Goog-Credential=sa%40p.iam&X-Goog-Signature=0a1b2c",
       "https://storage.googleapis.com/b/o?X-Goog-Algorithm=GOOG4-RSA-SHA256&"
       "X-Goog-Credential=***&X-Goog-Signature=***"},
      {"GCS V2", "https://storage.googleapis.com/b/o?GoogleAccessId=sa%40p&Expires=1&Signature=x",
       "https://storage.googleapis.com/b/o?GoogleAccessId=***&Expires=1&Signature=***"},
      {"Azure SAS",
       "https://a.blob.core.windows.net/c/b?sv=2022-11-02&sp=r&"
       "se=2027-01-03T00%3A00%3A00Z&skoid=1b2c&sktid=3d4e&sr=b&sig=Zm9v%2Bbar%3D",
       "https://a.blob.core.windows.net/c/b?sv=2022-11-02&sp=r&se=2027-01-03T00%3A00%3A00Z&"
       "skoid=***&sktid=***&sr=b&sig=***"},
      {"bearer token", "https://h/k?access_token=ya29.a0&alt=media",
       "https://h/k?access_token=***&alt=media"},
      {"password", "https://ann:pw@h:8443/k", "https://ann:***@h:8443/k"},
      {"password holding '@'", "http://ann:p@ss@h/k?x=1", "http://ann:***@h/k?x=1"},
      {"password and signature", "HTTPS://ann:pw@h/k?sig=z", "HTTPS://ann:***@h/k?sig=***"},
      {"user without password", "https://ann@h/k", "https://ann@h/k"},
      {"'@' after the authority", "https://h/a:b@c?d=e:f@g", "https://h/a:b@c?d=e:f@g"},
      {"fragment", "https://h/k?a=1#sig=abc&b=2", "https://h/k?a=1#sig=***&b=2"},
      {"fragment only", "https://h/k#X-Amz-Signature=abc", "https://h/k#X-Amz-Signature=***"},
      {"';' and HTML-escaped '&'", "https://h/k?a=1;sig=abc&amp;Signature=def",
       "https://h/k?a=1;sig=***&amp;Signature=***"},
      {"value holding '='", "https://h/k?sig=YWJj==&x=1", "https://h/k?sig=***&x=1"},
      {"name without value", "https://h/k?sig&sig=&X-Amz-Signature",
       "https://h/k?sig&sig=&X-Amz-Signature"},
      {"names that only contain a secret name", "https://h/k?signature_version=4&design=x&sigs=1",
       "https://h/k?signature_version=4&design=x&sigs=1"},
      {"empty query", "https://h/k?", "https://h/k?"},
      {"nothing secret", "https://h/dir/k.parquet?versionId=3&partNumber=1#top",
       "https://h/dir/k.parquet?versionId=3&partNumber=1#top"},
      {"s3 path", "s3://bucket/year=2024/k.parquet", "s3://bucket/year=2024/k.parquet"},
      {"local path", "/data/a:b@c/k?sig=1.parquet", "/data/a:b@c/k?sig=1.parquet"},
      {"not a scheme", "dir/x://y?sig=1", "dir/x://y?sig=1"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(presentable_url(c.url), c.shown);
    EXPECT_EQ(presentable_url(c.shown), c.shown);  // masking again changes nothing
  }
}

TEST(ScrubSecrets, CutsWhatTheProcessRemembered) {
  const std::string key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const std::string token = "IQoJb3JpZ2luX2VjEJr//////////wEaCXVz";
  remember_secret(key);
  remember_secret(token);
  remember_secret("short7x");  // under kMinSecretChars: kept out
  remember_url_secrets("https://ann:hunter2-pass@h/k?X-Amz-Signature=9f8e7d6c5b4a3210&a=1");
  const std::string signature = "0123456789abcdef0123456789abcdef";
  const std::string authorization =
      "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20270103/us-east-1/s3/aws4_request, "
      "SignedHeaders=host;range, Signature=" +
      signature;
  remember_request_secret(signature);
  remember_request_secret(authorization);

  struct Case {
    const char* name;
    std::string text;
    std::string scrubbed;
  };
  const Case cases[] = {
      {"secret key", "AccessDenied: key " + key + " is wrong", "AccessDenied: key *** is wrong"},
      {"twice, touching", token + token + "!", "******!"},
      {"percent-encoded", "k=wJalrXUtnFEMI%2FK7MDENG%2BbPxRfiCYEXAMPLEKEY", "k=***"},
      {"lower-case percent digits", "k=wJalrXUtnFEMI%2fK7MDENG%2bbPxRfiCYEXAMPLEKEY", "k=***"},
      {"a presigned URL's signature", "bad signature 9f8e7d6c5b4a3210", "bad signature ***"},
      {"a URL's password", "user ann:hunter2-pass", "user ann:***"},
      {"an Authorization value whole", "you sent " + authorization + ".", "you sent ***."},
      {"its signature alone", "expected " + signature, "expected ***"},
      {"too short to remember", "short7x", "short7x"},
      {"nothing remembered", "The specified key does not exist.",
       "The specified key does not exist."},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scrub_secrets(c.text), c.scrubbed);
  }
}

TEST(PresentableText, MasksEachUrlInAMessageAndLeavesTheSentenceAlone) {
  remember_secret("remembered-secret-value");
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"quoted", "Failed to open parquet file 'https://h/k?sig=abc&x=1'",
       "Failed to open parquet file 'https://h/k?sig=***&x=1'"},
      {"followed by a colon", "    http://ann:pw@h/k?X-Amz-Signature=abc: HTTP 403",
       "    http://ann:***@h/k?X-Amz-Signature=***: HTTP 403"},
      {"already masked", "https://h/k?sig=***: gone", "https://h/k?sig=***: gone"},
      {"in parentheses, two of them", "(see s3://b/k and https://h/k?Signature=a.b).",
       "(see s3://b/k and https://h/k?Signature=***)."},
      {"remembered secret", "key remembered-secret-value at https://h/k", "key *** at https://h/k"},
      {"a separator without a scheme", "a :// b", "a :// b"},
      {"nothing to mask", "HTTP 404 (NoSuchKey: The specified key does not exist.)",
       "HTTP 404 (NoSuchKey: The specified key does not exist.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(presentable_text(c.text), c.shown);
  }
}

TEST(PresentableText, AFailedExchangeIsDescribedPresentably) {
  remember_secret("server-echoed-secret");
  HttpResponse refused;
  refused.status = 403;
  refused.error_body =
      "<Error><Code>AccessDenied</Code><Message>server-echoed-secret for "
      "https://h/k?X-Amz-Signature=0badf00d0badf00d</Message></Error>";
  EXPECT_EQ(describe_failure(refused),
            "HTTP 403 (AccessDenied: *** for https://h/k?X-Amz-Signature=***)");
  HttpResponse cut;
  cut.transport_failed = true;
  cut.curl_error = "Recv failure from https://ann:pw@h/k?sig=abc";
  EXPECT_EQ(describe_failure(cut), "Recv failure from https://ann:***@h/k?sig=***");
}

// Header values a server sent come back in RemoteFile's messages scrubbed.
TEST(PresentableText, EchoedHeadersInARemoteFilesMessagesAreScrubbed) {
  const std::string secret = "echoed-in-a-header-secret";
  remember_secret(secret);
  testing_http::TestServer server([&](const testing_http::Request&) {
    testing_http::Reply r;
    r.status = 206;
    r.headers.push_back({"Content-Range", "bytes 0-3/" + secret});
    r.body = "PAR1";
    return r;
  });
  RemoteTarget t;
  t.shown = server.url("/k");
  t.url_for = [&](const std::string&) { return server.url("/k"); };
  auto f = RemoteFile::open(std::move(t), HttpClient::shared(), kFooterProbeBytes, {0, 1, 1});
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().message().find("Content-Range (bytes 0-3/***)"), std::string::npos)
      << f.error().message();
}

TEST(ScrubSecrets, KeepsOnlyTheLatestRequestSecrets) {
  auto value = [](size_t i) { return "request-signature-" + std::to_string(i) + "-end"; };
  for (size_t i = 0; i <= kMaxRequestSecrets; ++i) remember_request_secret(value(i));
  EXPECT_EQ(scrub_secrets(value(0)), value(0));  // pushed out by the later ones
  EXPECT_EQ(scrub_secrets(value(1)), "***");
  EXPECT_EQ(scrub_secrets(value(kMaxRequestSecrets)), "***");
}

// The list is filled in a child process, so the other tests still find room in theirs.
TEST(ScrubSecrets, RemembersAtMostKMaxLastingSecrets) {
  EXPECT_EXIT(
      {
        auto value = [](size_t i) { return "lasting-secret-" + std::to_string(i) + "-end"; };
        for (size_t i = 0; i <= kMaxLastingSecrets; ++i) remember_secret(value(i));
        const bool first_cut = scrub_secrets(value(0)) == "***";
        const bool last_refused =
            scrub_secrets(value(kMaxLastingSecrets)) == value(kMaxLastingSecrets);
        std::exit(first_cut && last_refused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::remote
