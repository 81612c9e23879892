// Servers that try to hang us, fill the disk or eat memory: listings without end, pages without
// end, keys outside the prefix, bodies without end or past their length, drips, silence,
// Retry-After storms and tails claimed larger than any footer. Each case must end with an error
// naming the limit, well within a bound that the unbounded code passes by minutes; the memory
// cases run the program as a child and read its peak RSS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/remote/remote_file.hpp"
#include "platform/remote/s3.hpp"
#include "tests/platform/remote/http_server_helper.hpp"
#include "tests/temp_path.hpp"

// Read by run_gridpeek, which copies entries up to the null pointer that ends the array and leaves
// out those that would change where the child sends its requests.
extern char** environ;

namespace platform::remote {
namespace {

using testing_http::Reply;
using testing_http::Request;
using testing_http::TestServer;
using Clock = std::chrono::steady_clock;

// Given to both RemoteFile::open and list_objects. Drip sends one byte each 100 ms, about 10 bytes
// a second, and Silence sends nothing, so both must end with "Operation too slow" long before the
// server itself gives up on them.
constexpr StallLimit kShortStall{1024, 1};
// The first number is the count of retries: ErrorBodyWithoutEnd looks for "after 3 retries". It is
// the default of HostileCase, and the two Retry-After cases replace it.
const RetryPolicy kFast{3, 1, 5};

// A ListObjectsV2 page: `keys` below the prefix, truncated with `token` when it is not empty.
std::string listing_page(const std::vector<std::string>& keys, const std::string& token) {
  std::string xml = "<?xml version=\"1.0\"?><ListBucketResult>";
  // Keys go into the XML unescaped, so callers must not pass one with '<' or '&'.
  for (const std::string& k : keys)
    xml += "<Contents><Key>" + k + "</Key><Size>10</Size><ETag>\"e\"</ETag></Contents>";
  // An empty token makes this the last page, so a listing without end needs a non-empty token on
  // each page.
  xml += token.empty() ? "<IsTruncated>false</IsTruncated>"
                       : "<IsTruncated>true</IsTruncated><NextContinuationToken>" + token +
                             "</NextContinuationToken>";
  return xml + "</ListBucketResult>";
}

Reply xml_reply(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

// The n-th page of a listing that never ends: `per_page` keys of `key_bytes` each.
Reply endless_page(int n, int per_page, size_t key_bytes = 8) {
  std::vector<std::string> keys;
  for (int i = 0; i < per_page; ++i) {
    // The key is padded with 'k' up to key_bytes. For n = 2 and i = 5 the start "data/2-5-" has 9
    // bytes: with key_bytes 8 it stays as it is, with 20,000 it gets 19,991 more. The comparison
    // keeps the unsigned subtraction from wrapping when the start is already longer.
    std::string k = "data/" + std::to_string(n) + "-" + std::to_string(i) + "-";
    keys.push_back(k + std::string(key_bytes > k.size() ? key_bytes - k.size() : 0, 'k'));
  }
  // The token differs on each page, so the check for repeated tokens cannot end the listing before
  // the limit that the case is about.
  return xml_reply(listing_page(keys, "t" + std::to_string(n)));
}

// A 200 answer whose body is `piece` without end.
Reply endless_body(std::vector<std::pair<std::string, std::string>> headers = {},
                   bool chunked = false) {
  Reply r;
  r.headers = std::move(headers);
  r.chunked = chunked;
  const std::string piece(64 * 1024, 'x');
  // The piece is never empty, and an empty piece is how a generator ends its body. The server
  // therefore sends until the client hangs up, the deadline passes or the server stops. The lambda
  // holds a copy because it outlives this function.
  r.generate = [piece](uint64_t) { return piece; };
  return r;
}

// A 206 answer that claims the suffix asked for of an 8 GiB object, then ends after 1 MiB.
Reply claimed_tail(const Request& req) {
  const uint64_t total = uint64_t{8} << 30;
  // "bytes=-65536" gives 65536, so the answer claims bytes 8589869056-8589934591/8589934592. A
  // request without a Range header makes at() throw.
  const uint64_t asked = std::stoull(req.headers.at("range").substr(7));  // "bytes=-N"
  Reply r;
  r.status = 206;
  r.headers = {{"Content-Range", "bytes " + std::to_string(total - asked) + "-" +
                                     std::to_string(total - 1) + "/" + std::to_string(total)},
               {"Content-Length", std::to_string(asked)},
               {"ETag", "\"e\""}};
  const std::string piece(64 * 1024, '\0');
  // Pieces 0 to 15 of 64 KiB make 1 MiB, then the empty string ends the body and the server
  // closes. The stated Content-Length is not reached, which the client reports as "bytes remaining
  // to read".
  r.generate = [piece](uint64_t i) { return i < 16 ? piece : std::string(); };
  return r;
}

// Used with Retry-After. The value "999999" is over the case's longest wait of 2000 ms, so the
// error must come without waiting. With "1" and a budget of 2500 ms, attempts that wait the second
// asked for fall near 0, 1 and 2 s, and the one due near 3 s must not begin.
Reply status_reply(int s, const char* header, const char* value) {
  Reply r;
  r.status = s;
  r.headers.push_back({header, value});
  return r;
}

// Picks the call under test: Open runs RemoteFile::open on one URL, List runs list_objects on a
// bucket.
enum class Action { Open, List };

// One row of the table. A row gives at least a name and a reply; the other fields have defaults.
struct HostileCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  Action action = Action::Open;
  // `n` counts the requests of one test from 0, over all its connections and including retries. It
  // is called from the server's connection threads, perhaps several at once.
  std::function<Reply(int n, const Request&)> reply;
  const char* error_part = "";
  long within_ms = 10'000;  // the unbounded code takes minutes, or never ends
  uint64_t probe_bytes = kFooterProbeBytes;
  RetryPolicy retry = kFast;
  // What the requests must have been, when that is the point.
  std::function<void(const std::vector<Request>&)> check_requests;
};

// Needs no fixture state: each test builds its own server. These tests run as Table/HostileServer,
// while the plain TEST further down is in the suite HostileServer, which matters when filtering.
class HostileServer : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileServer, EndsWithAnErrorNamingTheLimitInBoundedTime) {
  const HostileCase& c = GetParam();
  // Atomic because each connection has its own thread and the server calls the handler without
  // holding its lock. It is declared before the server, whose destructor joins those threads, so
  // the captured reference stays valid.
  std::atomic<int> count{0};
  TestServer server([&](const Request& r) { return c.reply(count++, r); });
  const auto start = Clock::now();
  std::string message;
  if (c.action == Action::Open) {
    // A whole object is streamed into the temporary directory: nothing may be left there.
    const std::filesystem::path tmp = testing_files::process_temp_path("hostile_", "tmp");
    std::filesystem::create_directories(tmp);
    // ASSERT_FALSE returns from the test at once when it fails, so only a destructor is sure to
    // take TMPDIR out of the environment before the next test.
    struct TempDir {
      explicit TempDir(const std::string& dir) { setenv("TMPDIR", dir.c_str(), 1); }
      ~TempDir() { unsetenv("TMPDIR"); }
    } temp_dir(tmp.string());
    RemoteTarget t;
    t.shown = server.url("/obj");
    // The lambda keeps its own copy of the URL, since `t` is moved away in the call below.
    t.url_for = [url = t.shown](const std::string&) { return url; };
    // 4 << 20 is the 4194304 that the whole-body cases expect in their messages.
    auto f = RemoteFile::open(std::move(t), HttpClient::shared(), c.probe_bytes, c.retry, nullptr,
                              TransferBounds{kShortStall, 4 << 20});
    ASSERT_FALSE(f) << "opened " << (*f)->size() << " bytes";
    message = f.error().message();
    EXPECT_NE(message.find(server.url("/obj")), std::string::npos) << message;
    // Must come before remove_all: it shows that a copy given up halfway was deleted too.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    std::filesystem::remove_all(tmp);
  } else {
    S3Config config;
    config.endpoint = server.url("");
    // Puts the bucket in the path of the URL rather than in the host name, where it could not go
    // in front of 127.0.0.1.
    config.path_style = true;
    config.region = "us-east-1";
    // The limits are small and set apart so that each case meets its own first. Ten keys a page
    // make 200 keys in 20 pages, under 300, so the page count ends it. A hundred a page pass 300
    // on the fourth page. Ten keys of 20,000 bytes are 200,000 bytes a page, under the page limit,
    // and pass 1048576 on the sixth page with just 60 keys.
    ListingLimits limits;
    limits.max_keys = 300;
    limits.max_text_bytes = 1 << 20;
    limits.max_pages = 20;
    limits.max_page_bytes = 1 << 20;
    limits.max_empty_pages = 3;
    limits.retry = c.retry;
    limits.stall = kShortStall;
    auto listed =
        list_objects(config, *HttpClient::shared(), "bucket", "data/", nullptr, 1000, {}, limits);
    ASSERT_FALSE(listed) << "listed " << listed->size() << " keys";
    message = listed.error().message();
    EXPECT_NE(message.find("s3://bucket/data/"), std::string::npos) << message;
  }
  // Taken before the server is destroyed, so joining its threads does not count towards the bound.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_NE(message.find(c.error_part), std::string::npos) << message;
  EXPECT_LT(ms.count(), c.within_ms) << message;
  if (c.check_requests) c.check_requests(server.requests());
}

// The suffix asked for is at most kMaxProbeBytes, whatever the caller's probe.
void asks_at_most_the_probe_limit(const std::vector<Request>& requests) {
  // A failed ASSERT leaves only this function, which has to return void for it. Without it an
  // empty list would pass the loop unnoticed.
  ASSERT_FALSE(requests.empty());
  for (const Request& r : requests)
    EXPECT_EQ(r.headers.at("range"), "bytes=-" + std::to_string(kMaxProbeBytes));
}

// Designated initialisers must follow the order of the fields in HostileCase. A row that leaves
// them out opens a file, has 10 s and retries by kFast.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileServer,
    testing::Values(
        HostileCase{.name = "EndlessContinuationTokens",
                    .action = Action::List,
                    .reply = [](int n, const Request&) { return endless_page(n, 10); },
                    .error_part = "more than 20 pages (the limit for one listing)"},
        HostileCase{.name = "EndlessKeys",
                    .action = Action::List,
                    .reply = [](int n, const Request&) { return endless_page(n, 100); },
                    .error_part = "more than 300 keys (the limit for one listing)"},
        HostileCase{.name = "EndlessKeyText",
                    .action = Action::List,
                    .reply = [](int n, const Request&) { return endless_page(n, 10, 20'000); },
                    .error_part = "exceed 1048576 bytes (the limit for one listing)"},
        HostileCase{.name = "TokensInACycle",
                    .action = Action::List,
                    .reply =
                        [](int n, const Request&) {
                          // The tokens run "b", "a", "b", so the third page repeats the first.
                          // Comparing each token only with the one just before would miss this
                          // cycle. The new key on each page keeps the pages from counting as
                          // empty.
                          return xml_reply(
                              listing_page({"data/k" + std::to_string(n)}, n % 2 ? "a" : "b"));
                        },
                    .error_part = "a continuation token repeats one given before"},
        HostileCase{.name = "EmptyTruncatedPages",
                    .action = Action::List,
                    .reply =
                        [](int n, const Request&) {
                          // Fresh tokens and no keys: neither the key limit nor the repeat check
                          // can fire, and the fourth such page passes the limit of 3, well before
                          // 20 pages.
                          return xml_reply(listing_page({}, "t" + std::to_string(n)));
                        },
                    .error_part = "more than 3 truncated pages that list nothing"},
        HostileCase{.name = "PageWithoutEnd",
                    .action = Action::List,
                    .reply =
                        [](int, const Request&) {
                          Reply r;
                          // Built once per request and then sent again and again. A piece is
                          // 53,890 bytes, so the page limit of 1048576 is passed in the twentieth.
                          // The closing tag never comes, so the limit has to act while the page is
                          // still arriving.
                          const std::string keys = [] {
                            std::string s;
                            for (int i = 0; i < 1000; ++i)
                              s += "<Contents><Key>data/" + std::to_string(i) +
                                   "</Key><Size>1</Size></Contents>";
                            return s;
                          }();
                          r.generate = [keys](uint64_t i) {
                            return i == 0 ? "<ListBucketResult>" + keys : keys;
                          };
                          return r;
                        },
                    .error_part = "exceeds 1048576 bytes (the limit for one page)",
                    .check_requests =
                        [](const std::vector<Request>& requests) {
                          // A retry would only fetch another page up to the limit.
                          EXPECT_EQ(requests.size(), 1u);  // not retried
                        }},
        HostileCase{.name = "KeyShorterThanThePrefix",
                    .action = Action::List,
                    .reply = [](int, const Request&) { return xml_reply(listing_page({"d"}, "")); },
                    .error_part = "key 'd', which does not start with the prefix 'data/'"},
        HostileCase{.name = "WholeBodyWithoutEnd",
                    .reply = [](int, const Request&) { return endless_body(); },
                    .error_part = "exceeds 4194304 bytes, the limit for a temporary copy"},
        HostileCase{.name = "WholeBodyPastItsContentLength",
                    .reply =
                        [](int, const Request&) {
                          // In HTTP/1.1 chunked coding overrides Content-Length, so the transfer
                          // does not stop by itself at 100000 bytes. The excess has to be noticed
                          // by comparing the bytes received with the header.
                          return endless_body({{"Content-Length", "100000"}}, true);
                        },
                    .error_part = "more than the 100000 bytes its Content-Length states"},
        HostileCase{.name = "WholeBodyLongerThanTheSpoolLimit",
                    .reply =
                        [](int, const Request&) {
                          // 1 TiB stated up front. The message quotes this number, so the refusal
                          // rests on the header and not on bytes counted.
                          return endless_body({{"Content-Length", "1099511627776"}});
                        },
                    .error_part = "(1099511627776 bytes, its Content-Length) exceeds 4194304"},
        HostileCase{.name = "ErrorBodyWithoutEnd",
                    .reply =
                        [](int, const Request&) {
                          // The first attempt and its three retries each get a body without end,
                          // and the message must still be about the status. Reading an error body
                          // therefore has to be bounded too.
                          Reply r = endless_body();
                          r.status = 500;
                          return r;
                        },
                    .error_part = "HTTP 500 (after 3 retries)"},
        HostileCase{
            .name = "HeadersWithoutEnd",
            .reply =
                [](int, const Request& r) {
                  // The answer is valid apart from its headers. At about 102 bytes a line, 20,000
                  // of them make some 2 MB, and the limit of 262144 is passed after roughly 2,600.
                  Reply reply = testing_http::range_reply(r, "body", "\"e\"");
                  for (int i = 0; i < 20'000; ++i)
                    reply.headers.push_back({"x-h" + std::to_string(i), std::string(90, 'h')});
                  return reply;
                },
            .error_part = "headers exceed 262144 bytes (the limit for one answer)"},
        HostileCase{.name = "Drip",
                    .reply =
                        [](int, const Request& r) {
                          // The headers go out at once and only the body drips. Its 4096 bytes at
                          // 100 ms each would take nearly seven minutes if the whole were asked
                          // for.
                          Reply reply =
                              testing_http::range_reply(r, std::string(4096, 'd'), "\"e\"");
                          reply.drip_ms = 100;
                          return reply;
                        },
                    .error_part = "Operation too slow"},
        HostileCase{.name = "Silence",
                    .reply =
                        [](int, const Request&) {
                          Reply r;
                          r.silent = true;
                          return r;
                        },
                    .error_part = "Operation too slow"},
        HostileCase{
            .name = "RetryAfterTooLong",
            .reply = [](int, const Request&) { return status_reply(503, "Retry-After", "999999"); },
            .error_part = "asks to retry after 999999 s, longer than the 2000 ms",
            .within_ms = 2'000,
            .retry = {3, 10, 5000, 2000, 45'000}},
        HostileCase{
            .name = "RetryStormPastTheBudget",
            .reply = [](int, const Request&) { return status_reply(503, "Retry-After", "1"); },
            .error_part = "no retry begins later than 2500 ms after the first attempt",
            .within_ms = 5'000,
            .retry = {100, 10, 5000, 2000, 2'500}},
        HostileCase{.name = "ClaimedTwoGibibyteTail",
                    .reply = [](int, const Request& r) { return claimed_tail(r); },
                    .error_part = "bytes remaining to read",
                    .probe_bytes = uint64_t{2} << 30,
                    .check_requests = asks_at_most_the_probe_limit},
        HostileCase{.name = "ClaimedFourGibibyteTail",
                    .reply = [](int, const Request& r) { return claimed_tail(r); },
                    .error_part = "bytes remaining to read",
                    .probe_bytes = uint64_t{4} << 30,
                    .check_requests = asks_at_most_the_probe_limit}),
    [](const testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// A footer read beyond the tail grows the next files' probe, but never past kMaxProbeBytes.
TEST(HostileServer, ALargeFooterGrowsTheProbeOnlyUpToItsLimit) {
  // Longer than the largest probe, so that a read can reach further back than the limit allows the
  // probe to grow.
  const std::string body(kMaxProbeBytes + (4 << 20), 'b');
  TestServer server([&](const Request& r) { return testing_http::range_reply(r, body, "\"e\""); });
  RemoteTarget t;
  t.shown = server.url("/obj");
  t.url_for = [url = t.shown](const std::string&) { return url; };
  auto f = RemoteFile::open(std::move(t), HttpClient::shared(), kFooterProbeBytes, kFast);
  ASSERT_TRUE(f) << f.error().message();
  // Everything ahead of the tail that opening asked for. Reading it from offset 0 looks like a
  // footer as long as the whole object.
  std::vector<uint8_t> before_tail(body.size() - kFooterProbeBytes);
  ASSERT_TRUE((*f)->read_at(0, before_tail));
  // The value comes from a free function, not from the file, so the growth outlasts `f` and
  // reaches files opened later in this process.
  EXPECT_EQ(footer_probe_bytes(), kMaxProbeBytes);
}

// The program as a child, with S3 requests sent to `server`: its exit status, standard error,
// peak RSS and time. Killed after `kill_after_ms` or once its RSS passes `kill_above_kib` (so a
// program that grows without bound does not take the machine with it), which then shows as
// status -1.
struct ChildRun {
  int status = -1;
  std::string err;
  // The peak the kernel recorded, not the highest of the samples taken while polling.
  long max_rss_kib = 0;
  long ms = 0;
};

// The resident size of a running process, in KiB (0 when it cannot be read).
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // "VmRSS:    5120 kB" gives 5120: the label is skipped, and atol passes over the blanks and
  // stops at the unit.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  // Also the result for a child that has ended but is not yet reaped. As 0 is never above the kill
  // limit, the caller goes on to its next wait4.
  return 0;
}

ChildRun run_gridpeek(const TestServer& server, const std::vector<std::string>& args,
                      long kill_after_ms, long kill_above_kib) {
  const std::string err_path = testing_files::process_temp_path("hostile_", "err");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // Credentials, profiles or a region set on the developer's machine would change the run, and a
    // proxy could take the requests meant for the loopback server.
    if (v.rfind("AWS_", 0) != 0 && v.rfind("http_proxy=", 0) != 0 && v.rfind("HTTP_PROXY=", 0) != 0)
      env.push_back(v);
  }
  // The first entry sends S3 requests to the test server. The last three keep credentials and
  // settings from being looked up in the instance metadata service or in the user's files.
  for (const std::string& v :
       {"AWS_ENDPOINT_URL_S3=" + server.url(""), std::string("AWS_REGION=us-east-1"),
        std::string("AWS_EC2_METADATA_DISABLED=true"),
        std::string("AWS_SHARED_CREDENTIALS_FILE=/nonexistent/credentials"),
        std::string("AWS_CONFIG_FILE=/nonexistent/config")})
    env.push_back(v);
  std::vector<std::string> argv = {std::string(GRIDPEEK_BINARY_DIR) + "/gridpeek"};
  argv.insert(argv.end(), args.begin(), args.end());
  // These point into the strings of `argv` and `env`, which must not be changed or resized from
  // here until execve.
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  ChildRun run;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    FILE* out = std::freopen("/dev/null", "w", stdout);
    FILE* in = std::freopen("/dev/null", "r", stdin);
    // Reached without a redirect or a program to run, _exit gives status 127, which the test tells
    // apart from the program's own 1. Unlike exit, it does not run the parent's exit handlers or
    // flush its copied stdio buffers.
    if (err && out && in) ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  while (true) {
    // WNOHANG returns at once, so the loop can check time and memory between polls. `usage` is
    // filled when the child is reaped.
    const pid_t done = ::wait4(pid, &wstatus, WNOHANG, &usage);
    if (done == pid) break;
    // After the kill, a blocking wait4 is needed both to reap the child and to get its peak
    // memory.
    if (Clock::now() - start > std::chrono::milliseconds(kill_after_ms) ||
        rss_kib(pid) > kill_above_kib) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &wstatus, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  // A child ended by a signal, ours included, has no exit code and shows as -1.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.max_rss_kib = usage.ru_maxrss;
  // Read only after the child is gone, so all it wrote is there.
  std::ifstream in(err_path);
  std::ostringstream ss;
  ss << in.rdbuf();
  run.err = ss.str();
  std::remove(err_path.c_str());
  return run;
}

// One run of the whole program. Unlike HostileCase it has no limits to set: the program's own
// apply.
struct ProgramCase {
  const char* name;
  std::function<Reply(int n, const Request&)> reply;
  const char* error_part;
  long max_rss_mib;  // under the sanitizers, about twice what the program itself needs
};

class HostileServerProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(HostileServerProgram, FailsWithItsErrorInBoundedMemoryAndTime) {
  const ProgramCase& c = GetParam();
  std::atomic<int> count{0};
  TestServer server([&](const Request& r) { return c.reply(count++, r); });
  // Killed at twice the bound: for 400 MiB the test fails from 409,600 KiB, but the child may run
  // on to 819,200 KiB. One that goes moderately over can thus finish and show its real peak and
  // message.
  const ChildRun run =
      run_gridpeek(server, {"--info", "s3://bucket/data/"}, 60'000, 2 * c.max_rss_mib * 1024);
  // 1 is the program's own failure; -1 would mean killed and 127 not started.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("Error: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(c.error_part), std::string::npos) << run.err;
  EXPECT_LT(run.max_rss_kib, c.max_rss_mib * 1024) << run.err;
  EXPECT_LT(run.ms, 45'000) << run.err;
}

// The small ListingLimits of the tests above do not reach the child, so the expected messages
// leave out the numbers.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileServerProgram,
    testing::Values(
        // Met by the first listing, the one that looks for a lake table's log.
        ProgramCase{"KeyShorterThanThePrefix",
                    [](int, const Request&) { return xml_reply(listing_page({"d"}, "")); },
                    "which does not start with the prefix", 400},
        // Keys of 1000 bytes, a thousand a page, without end: the listing's text limit stops it
        // near 128 MiB held, where the unbounded listing grows by a megabyte a page until killed.
        ProgramCase{"ListingWithoutEnd",
                    [](int n, const Request&) { return endless_page(n, 1000, 1000); },
                    "(the limit for one listing)", 900}),
    [](const testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace platform::remote
