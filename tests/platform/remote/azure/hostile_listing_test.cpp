// List Blobs answers from a hostile server (the tests' HTTP server): every bound of a listing
// (pages, page size, names, text, markers, pages that list nothing) ends it with an error that
// names the bound; answers that are not listings, or list names outside the prefix, are
// Corruption. The requests themselves are signed with Shared Key and name the API version.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/remote/azure/azure_store.hpp"
#include "tests/platform/remote/http_server_helper.hpp"

namespace platform::remote {
namespace {

using testing_http::Reply;
using testing_http::Request;

// Name and length go into the XML unescaped, so callers must pass text that is valid there. The
// Etag is written without quotes.
std::string blob_xml(const std::string& name, const std::string& length = "3") {
  return "<Blob><Name>" + name + "</Name><Properties><Content-Length>" + length +
         "</Content-Length><Etag>0x8D</Etag><Last-Modified>Mon, 04 Jan 2027 01:02:03 "
         "GMT</Last-Modified></Properties></Blob>";
}

// An empty next_marker makes this the last page; any other value asks the client to go on.
std::string page_xml(const std::string& blobs, const std::string& next_marker) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs>" + blobs +
         "</Blobs><NextMarker>" + next_marker + "</NextMarker></EnumerationResults>";
}

// The marker a request carries ("" for the first page).
std::string marker_of(const Request& r) {
  // The marker stays percent-encoded, just as it stood in the URL. "&marker=" is 8 characters,
  // hence at + 8. When the marker ends the target, the inner find gives npos, the length stays
  // huge and substr cuts it at the end of the string.
  const size_t at = r.target.find("&marker=");
  if (at == std::string::npos) return "";
  return r.target.substr(at + 8, r.target.find('&', at + 8) - at - 8);
}

AzureStore store_for(const testing_http::TestServer& server) {
  AzureEnvironment env;
  env.vars = {{"AZURE_STORAGE_ENDPOINT", server.url("/acct")},
              {"AZURE_STORAGE_ACCOUNT", "acct"},
              {"AZURE_STORAGE_KEY", "c2VjcmV0LWtleS1vZi10aGUtdGVzdA=="}};
  return AzureStore(env, HttpClient::shared());
}

TEST(AzureHostileListing, EveryBoundEndsTheListingNamingIt) {
  // expected is only a part of the error message, the part that names the bound or the fault.
  struct Case {
    std::string what;
    std::function<Reply(const Request&)> reply;
    ListingLimits limits;
    std::string expected;
  };
  // The values are chosen so that each case using them crosses its own bound before another one
  // ends the listing.
  ListingLimits tight;
  tight.max_pages = 5;
  tight.max_page_bytes = 4096;
  tight.max_keys = 3;
  tight.max_text_bytes = 1000;
  tight.max_empty_pages = 2;
  // The marker grows by one "n" per page ("", "n", "nn"), so it never repeats, and the names
  // dir/x, dir/nx, dir/nnx stay distinct and inside the prefix. Only a count can stop this
  // listing.
  auto endless = [](const Request& r) {
    return Reply{200, {}, page_xml(blob_xml("dir/" + marker_of(r) + "x"), marker_of(r) + "n")};
  };
  const std::vector<Case> cases = {
      {"not XML",
       [](const Request&) {
         return Reply{200, {}, "<EnumerationResults><Blobs>"};
       },
       {},
       "the answer is not XML"},
      {"another document",
       [](const Request&) {
         return Reply{200, {}, "<ListBucketResult/>"};
       },
       {},
       "unexpected answer"},
      {"a name outside the prefix",
       [](const Request&) {
         return Reply{200, {}, page_xml(blob_xml("other/x"), "")};
       },
       {},
       "the server listed blob 'other/x', which does not start with the prefix 'dir/'"},
      {"a length that is no number",
       [](const Request&) {
         return Reply{200, {}, page_xml(blob_xml("dir/x", "-1"), "")};
       },
       {},
       "has no valid Content-Length"},
      {"a marker that comes back",
       [](const Request& r) {
         // The first page gives m1, and the request carrying m1 is given m1 again. Without a check
         // for repeats the client would ask for the same page over and over.
         return Reply{
             200,
             {},
             page_xml(blob_xml("dir/" + marker_of(r) + "x"), marker_of(r).empty() ? "m1" : "m1")};
       },
       {},
       "a marker repeats one given before"},
      {"pages without end", endless,
       [&] {
         // Only the page bound is lowered. With tight, the fourth blob would pass max_keys on page
         // four, before a sixth page could be asked for.
         ListingLimits l;
         l.max_pages = 5;
         return l;
       }(),
       "more than 5 pages"},
      {"blobs past the bound", endless, tight, "more than 3 blobs"},
      {"names past the text bound",
       [](const Request&) {
         // Each name is 4 + 600 = 604 bytes: one fits in 1000, two make 1208. Two blobs stay under
         // max_keys, and the page stays under 4096 bytes.
         return Reply{200,
                      {},
                      page_xml(blob_xml("dir/" + std::string(600, 'n')) +
                                   blob_xml("dir/" + std::string(600, 'm')),
                               "")};
       },
       tight, "the names listed exceed 1000 bytes"},
      {"pages that list nothing but go on",
       [](const Request& r) {
         // The marker changes each time ("e", "ee"), so the repeat check stays quiet and the third
         // empty page passes the bound of 2, still within the 5 pages.
         return Reply{200, {}, page_xml("", marker_of(r) + "e")};
       },
       tight, "more than 2 pages that list nothing"},
      {"a page without end",
       [](const Request&) {
         Reply r;
         // Pieces of 1024 blanks: four reach 4096 bytes exactly and the fifth goes past the bound.
         r.generate = [](uint64_t) { return std::string(1024, ' '); };
         r.hostile_ms = 5000;
         return r;
       },
       tight, "a page of the answer exceeds 4096 bytes"},
      {"a marker too long to send back",
       [](const Request&) {
         // The limits are the defaults here, because a page holding this marker would already
         // break the 4096 page bytes of tight.
         return Reply{200, {}, page_xml(blob_xml("dir/x"), std::string(5000, 'k'))};
       },
       {},
       "a marker of 5000 bytes, more than the 4096 a marker may have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own server, declared before the store so that it outlives it.
    testing_http::TestServer server(c.reply);
    AzureStore store = store_for(server);
    auto listed = store.list("az://data/dir/", {}, 2, c.limits);
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().message().find(c.expected), std::string::npos)
        << listed.error().message();
    EXPECT_NE(listed.error().message().find("listing az://data/dir/"), std::string::npos);
  }
}

TEST(AzureHostileListing, RequestsAreSignedAndPagedByMarker) {
  testing_http::TestServer server([](const Request& r) {
    const std::string m = marker_of(r);
    if (m.empty())
      return Reply{
          200,
          {},
          page_xml(blob_xml("dir/a") + "<BlobPrefix><Name>dir/s/</Name></BlobPrefix>", "p%2B2")};
    // Of this page only dir/b is expected back: the empty dir/folder/ and the entry named like the
    // prefix itself are left out, as is the BlobPrefix of the first page.
    return Reply{
        200,
        {},
        page_xml(blob_xml("dir/b") + blob_xml("dir/folder/", "0") + blob_xml("dir/", "5"), "")};
  });
  AzureStore store = store_for(server);
  // The URL has no final slash, yet the prefix sent must be dir%2F, or a sibling such as dir2
  // would match too.
  auto listed = store.list("az://data/dir", {.one_level = true}, 2);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].relative, "a");
  // The listing gave the tag bare; the store returns it quoted, the form an ETag header has.
  EXPECT_EQ((*listed)[0].etag, "\"0x8D\"");
  EXPECT_EQ((*listed)[0].modified_ms, int64_t{1799024523} * 1000);  // 2027-01-04 01:02:03 UTC
  EXPECT_EQ((*listed)[1].relative, "b");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target,
            "/acct/data?restype=container&comp=list&maxresults=2&prefix=dir%2F&delimiter=%2F");
  // The marker is sent back encoded, as given (its '%' encoded again).
  EXPECT_EQ(marker_of(requests[1]), "p%252B2");
  for (const Request& r : requests) {
    EXPECT_EQ(r.headers.at("x-ms-version"), kAzureApiVersion);
    // rfind from position 0 tests for a leading match: the scheme and account are checked, not the
    // signature's value.
    EXPECT_EQ(r.headers.at("authorization").rfind("SharedKey acct:", 0), 0u);
  }
}

TEST(AzureHostileListing, BusyAnswersAreRetriedForListingsAndProperties) {
  // Odd calls are refused, so the expected order is 503, listing, 503, HEAD, 503, tail: six calls.
  std::atomic<int> calls{0};
  const std::string blob(100, 'q');
  testing_http::TestServer server([&](const Request& r) {
    // Every other answer is a 503 asking for an immediate retry.
    if (++calls % 2 == 1) return Reply{503, {{"Retry-After", "0"}}, ""};
    if (r.target.find("comp=list") != std::string::npos)
      return Reply{200, {}, page_xml(blob_xml("dir/a"), "")};
    // The HEAD and the range answers carry the same ETag, so both describe one version of the
    // blob.
    if (r.method == "HEAD") return Reply{200, {{"ETag", "\"e\""}}, blob};
    return testing_http::range_reply(r, blob, "\"e\"");
  });
  AzureStore store = store_for(server);
  ListingLimits quick;
  // A base delay of 1 ms keeps the retries from slowing the test.
  quick.retry.base_delay_ms = 1;
  auto listed = store.list("az://data/dir/", {}, 2, quick);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->size(), 1u);
  RetryPolicy retry;
  retry.base_delay_ms = 1;
  auto f = store.open("az://data/other", retry);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ((*f)->size(), blob.size());
  // Two tries each: the listing page, the properties and the tail.
  EXPECT_EQ(calls.load(), 6);
}

}  // namespace
}  // namespace platform::remote
