// A small HTTP/1.1 server on 127.0.0.1 for the remote reading tests: each request goes to the
// test's handler, whose reply may be delayed, cut off midway or refused, so that the faults a
// real server will not produce on demand can be played back. Keep-alive connections are served
// until the client closes them. Stopped (and every connection closed) by its destructor.
//
// Hostile replies: a body made by a generator without end, a drip of one byte per interval, a
// silent connection. Each ends by itself after its `hostile_ms` (or when the client leaves), so
// a test whose client fails to give up still ends.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_http {

struct Request {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;  // up to kKeptBodyBytes (larger uploads are read and dropped)
};

inline constexpr size_t kKeptBodyBytes = 64 * 1024;

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long delay_ms = 0;          // before anything is sent
  long cut_after = -1;        // send only this many body bytes, then close the connection
  bool close_without_reply = false;
  // The body in pieces, generate(0), generate(1), ... until one is empty: no Content-Length is
  // added (give one in `headers` to state a length), the connection closes after it.
  std::function<std::string(uint64_t piece)> generate;
  bool chunked = false;       // with `generate`: Transfer-Encoding: chunked framing
  long drip_ms = 0;           // the body one byte at a time, this long apart
  bool silent = false;        // read the request, answer nothing, keep the connection open
  long hostile_ms = 30'000;   // how long a generated, dripped or silent reply may last
};

class TestServer {
 public:
  explicit TestServer(std::function<Reply(const Request&)> handler);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<Request> requests() const;  // every request so far, in order

 private:
  void accept_loop();
  void serve(int fd);

  std::function<Reply(const Request&)> handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
};

// The bytes [a, b] of `body` as a 206 reply to "Range: bytes=a-b" / "bytes=-n" / "bytes=a-",
// with Content-Range and the ETag; an unsatisfiable range gives 416.
Reply range_reply(const Request& request, const std::string& body, const std::string& etag);

}  // namespace testing_http
