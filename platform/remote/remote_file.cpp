// Range reads of a remote object: the opening probe, checked and retried fetches, read_ranges.
#include "platform/remote/remote_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>

#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// A range that carries `first` and `last` satisfies first <= last < total, so callers may compute
// last - first + 1 without a check of their own.
struct ContentRange {
  std::optional<uint64_t> first, last;  // absent for "bytes */N"
  uint64_t total = 0;
};

// "bytes A-B/N" or "bytes */N".
std::optional<ContentRange> parse_content_range(const std::map<std::string, std::string>& h) {
  auto it = h.find("content-range");
  if (it == h.end()) return std::nullopt;
  std::string_view v = it->second;
  if (v.rfind("bytes ", 0) != 0) return std::nullopt;
  v.remove_prefix(6);
  const size_t slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange cr;
  if (!parse_u64(v.substr(slash + 1), cr.total)) return std::nullopt;
  std::string_view r = v.substr(0, slash);
  if (r == "*") return cr;
  const size_t dash = r.find('-');
  uint64_t a = 0, b = 0;
  // Digits, order and bound are checked together: "bytes 700-999/1000" gives first 700, last 999
  // and total 1000, while "bytes 700-1000/1000" is refused because the last byte of such an object
  // is 999.
  if (dash == std::string_view::npos || !parse_u64(r.substr(0, dash), a) ||
      !parse_u64(r.substr(dash + 1), b) || a > b || b >= cr.total)
    return std::nullopt;
  cr.first = a;
  cr.last = b;
  return cr;
}

bool retriable_status(long s) { return s == 408 || s == 429 || (s >= 500 && s <= 599); }

// The answer's Retry-After in milliseconds (-1: none, or a date, which is not read).
long retry_after_ms(const HttpResponse& r) {
  auto it = r.headers.find("retry-after");
  uint64_t secs = 0;
  if (it == r.headers.end() || !parse_u64(it->second, secs)) return -1;
  // Widened and clamped before scaling: nineteen digits of seconds overflow in milliseconds.
  return static_cast<long>(std::min<uint64_t>(secs, 1'000'000'000) * 1000);
}

// An unlinked temporary file: nothing to clean up, whatever happens.
int temp_fd() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/gridpeek-remote-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

// The largest footer met so far, in bytes from its start to the end of its file. read_at raises it
// and footer_probe_bytes sizes later probes by it, so what one file teaches helps the next.
std::atomic<uint64_t> g_largest_tail{0};

// No lock guards the receiver, so it has to be set before other threads open files. An empty
// function means nobody listens, hence the test before each call.
StreamProgress& stream_progress() {
  static StreamProgress progress;
  return progress;
}

// Tells the receiver, if any, that a stream has ended (on every path out of it).
struct StreamEnd {
  const std::string& shown;
  const uint64_t& done;
  const uint64_t& total;
  bool streaming = false;
  ~StreamEnd() {
    if (streaming && stream_progress()) stream_progress()(shown, done, total, true);
  }
};

}  // namespace

// The clock starts with the first attempt, not with the first failure, so time spent in slow
// attempts counts against the budget too.
RetryClock::RetryClock(const RetryPolicy& policy)
    : policy_(policy), start_(std::chrono::steady_clock::now()) {}

// Either sleeps and returns nothing, meaning try again, or returns at once with the text to append
// to the error, meaning give up. It gives up when the retries are used up, when the server asks
// for too long a wait, or when the next attempt would begin after the budget. Each call that
// sleeps uses one retry.
std::optional<std::string> RetryClock::wait(const HttpResponse& failed) {
  if (retries_ >= policy_.max_retries)
    return " (after " + std::to_string(policy_.max_retries) + " retries)";
  const long asked = retry_after_ms(failed);
  if (asked > policy_.max_retry_after_ms)
    return " (the server asks to retry after " + std::to_string(asked / 1000) +
           " s, longer than the " + std::to_string(policy_.max_retry_after_ms) +
           " ms a retry waits at most)";
  // One generator per thread needs no lock, and the random part keeps the parallel fetches of one
  // file from retrying in step.
  static thread_local std::mt19937 rng(std::random_device{}());
  // The cap doubles with each retry up to max_delay_ms, and the wait is drawn from its upper half.
  // With a base of 100 ms the third wait has retries_ = 2, a cap of 100 << 2 = 400 and a draw
  // between 200 and 400. Limiting the shift to 10 keeps a high retry count from overflowing the
  // value.
  const long cap = std::min(policy_.max_delay_ms, policy_.base_delay_ms << std::min(retries_, 10));
  long ms = std::uniform_int_distribution<long>(cap / 2, std::max(cap / 2, cap))(rng);
  // Retry-After is a lower bound, as a request sent sooner would likely meet the same refusal. -1,
  // for no such header, leaves the draw as it is.
  ms = std::max(ms, asked);
  const long elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start_)
                                             .count());
  if (elapsed + ms > policy_.budget_ms)
    return " (after " + std::to_string(retries_) + " retries in " + std::to_string(elapsed) +
           " ms: no retry begins later than " + std::to_string(policy_.budget_ms) +
           " ms after the first attempt)";
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  ++retries_;
  return std::nullopt;
}

void set_stream_progress(StreamProgress progress) { stream_progress() = std::move(progress); }

namespace {
std::atomic<uint64_t> g_head_prefetch_bytes{0};
}

void set_head_prefetch_bytes(uint64_t bytes) {
  g_head_prefetch_bytes = std::min(bytes, kHeadPrefetchBytes);
}

// The first bytes of the object, fetched in pieces of kHeadPieceBytes on threads of their own
// while the tail is asked for. A piece serves reads as its bytes arrive, and only when its
// answer's ETag and the object's size it states are the tail's: another version's bytes are
// never used. A piece past the end of the object is answered 416 and serves nothing.
struct RemoteFile::Head {
  struct Piece {
    uint64_t offset = 0, length = 0;  // asked for
    std::vector<uint8_t> bytes;       // arrived so far, from `offset`
    std::string etag;
    uint64_t total = 0;               // the object's size the answer states (0: not yet)
    bool done = false;
    bool usable = true;               // false once the answer is anything but these bytes
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Piece> pieces;  // ascending, end to end from 0
  uint64_t wanted = 0;        // the bytes asked for: reads beyond never wait for the answers
  std::atomic<bool> closing{false};
  std::vector<std::thread> threads;
};

// Returns without waiting for an answer. The pieces cover [0, bytes) without gaps, the last one
// shorter if need be: with pieces of 4 MiB, 10 MiB gives 4, 4 and 2. A piece that fails is not
// retried, since reads get the bytes it lacks through fetch.
void RemoteFile::start_head(uint64_t bytes) {
  head_ = std::make_unique<Head>();
  Head* head = head_.get();
  head->wanted = bytes;
  for (uint64_t at = 0; at < bytes; at += kHeadPieceBytes) {
    Head::Piece piece;
    piece.offset = at;
    piece.length = std::min(kHeadPieceBytes, bytes - at);
    head->pieces.push_back(std::move(piece));
  }
  std::optional<SigV4> sign = target_.sign;
  if (sign) {
    std::lock_guard<std::mutex> lock(region_mu_);
    sign->region = region_;
  }
  const std::string url = request_url();
  // The list of pieces is complete before the first thread starts; growing it afterwards could
  // move the elements under running threads.
  for (size_t k = 0; k < head->pieces.size(); ++k) {
    // The thread holds plain pointers to this object and its Head, which is why the destructor
    // joins it. `url` and `sign` are copies, so a region corrected meanwhile does not reach these
    // requests; their refused answers make the pieces unusable.
    head->threads.emplace_back([this, head, k, url, sign] {
      const uint64_t first = head->pieces[k].offset, length = head->pieces[k].length;
      HttpRequest req;
      req.stall = bounds_.stall;
      req.url = url;
      req.headers.push_back("Range: bytes=" + std::to_string(first) + "-" +
                            std::to_string(first + length - 1));
      req.sign = sign ? &*sign : nullptr;
      req.bearer = target_.bearer.get();
      if (target_.prepare && !target_.prepare(req)) {
        std::lock_guard<std::mutex> lock(head->mu);
        // Marked and announced even though nothing was sent: a reader waiting for this piece would
        // otherwise not wake.
        head->pieces[k].usable = false;
        head->pieces[k].done = true;
        head->cv.notify_all();
        return;
      }
      bool checked = false;
      auto resp = client_->perform(req, [&](long status, const auto& headers, const char* d,
                                            size_t n) {
        std::lock_guard<std::mutex> lock(head->mu);
        Head::Piece& p = head->pieces[k];
        if (!checked) {
          checked = true;
          auto cr = parse_content_range(headers);
          auto etag = headers.find("etag");
          // All of this has to hold before a byte may be served: the range starts where it was
          // asked to, does not run past the piece, and comes with an ETag, for without one
          // take_head could not tell which version the bytes belong to.
          if (status != 206 || !cr || !cr->first || *cr->first != first ||
              *cr->last >= first + length || etag == headers.end() || etag->second.empty())
            p.usable = false;
          if (p.usable) {
            p.etag = etag->second;
            p.total = cr->total;
            p.length = *cr->last - first + 1;  // the object may end within the piece
            p.bytes.reserve(static_cast<size_t>(p.length));
          }
        }
        // Returning false stops the transfer, also when the file is being destroyed. The
        // subtraction cannot wrap, as no more than p.length bytes are stored.
        if (!p.usable || head->closing.load() || n > p.length - p.bytes.size()) {
          p.usable = false;
          return false;
        }
        p.bytes.insert(p.bytes.end(), d, d + n);
        head->cv.notify_all();
        return true;
      });
      requests_ += 1;
      if (resp) bytes_ += resp->body_bytes;
      std::lock_guard<std::mutex> lock(head->mu);
      Head::Piece& p = head->pieces[k];
      if (!resp || resp->transport_failed || resp->status != 206 || p.bytes.size() != p.length)
        p.usable = false;
      p.done = true;
      head->cv.notify_all();
    });
  }
}

// Copies what the first bytes can give of the read, from its start without a gap, and returns how
// many; the caller gets the rest elsewhere. With pieces of 100 bytes, a read of 150 to 250 takes
// 50 bytes from the second piece and 50 from the third. It may block until those bytes arrive.
uint64_t RemoteFile::take_head(uint64_t offset, std::span<uint8_t> out) const {
  if (!head_ || out.empty() || offset >= head_->wanted) return 0;
  // The tail serves its own bytes: a read there never waits for the first bytes.
  if (!tail_.empty()) {
    if (offset >= tail_offset_) return 0;
    out = out.first(static_cast<size_t>(std::min<uint64_t>(out.size(), tail_offset_ - offset)));
  }
  Head& head = *head_;
  uint64_t filled = 0;
  std::unique_lock<std::mutex> lock(head.mu);
  for (const Head::Piece& p : head.pieces) {
    const uint64_t at = offset + filled;
    if (filled == out.size()) break;
    if (at < p.offset || at >= p.offset + p.length) continue;
    const uint64_t need = std::min<uint64_t>(out.size() - filled, p.offset + p.length - at);
    // Waits for the bytes wanted, not for the whole piece.
    head.cv.wait(lock, [&] {
      return p.done || !p.usable || (p.total != 0 && p.bytes.size() >= at - p.offset + need);
    });
    // Tested again after the wait, since the piece may have failed or turned out shorter than
    // asked for. An answer from another version ends the copy here; what was filled before it came
    // from pieces that passed the same test.
    if (!p.usable || p.etag != etag_ || p.total != size() || p.bytes.size() < at - p.offset + need)
      break;
    std::memcpy(out.data() + filled, p.bytes.data() + (at - p.offset), static_cast<size_t>(need));
    filled += need;
  }
  return filled;
}

// Leaves a quarter of headroom over the largest footer seen: 400 KiB seen gives a probe of 500
// KiB, as long as that lies between kFooterProbeBytes and kMaxProbeBytes.
uint64_t footer_probe_bytes() {
  const uint64_t seen = g_largest_tail.load();
  return std::min(kMaxProbeBytes, std::max(kFooterProbeBytes, seen + seen / 4));
}

RemoteFile::RemoteFile(uint64_t size, RemoteTarget target, std::shared_ptr<const HttpClient> client,
                       RetryPolicy retry, TransferBounds bounds)
    : RandomAccessFile(size, target.shown),
      target_(std::move(target)),
      client_(std::move(client)),
      retry_(retry),
      bounds_(bounds) {
  // region_ is the one copy that a correction changes, under region_mu_. target_.sign keeps the
  // configured region, and each request sets the current one in its own copy, so concurrent reads
  // can share target_ without a lock.
  if (target_.sign) region_ = target_.sign->region;
  requests_ = target_.prior_requests;
}

RemoteFile::~RemoteFile() {
  if (!head_) return;
  // The flag goes up before the joins; otherwise each join would wait for its whole piece to
  // download.
  head_->closing = true;
  for (auto& t : head_->threads) t.join();
}

std::string RemoteFile::request_url() const {
  std::lock_guard<std::mutex> lock(region_mu_);
  return target_.url_for(region_);
}

Error RemoteFile::failure(const std::string& what) const {
  return Error::io(target_.shown + ": " + what);
}

// Learns the size, the ETag and the last bytes from one range request. Each turn of the loop is
// one attempt with fresh state, and it ends with a tail from a 206, a temporary copy from a 200,
// an empty file or an error. The size stays 0 until an answer is accepted, so the file is not
// readable before this returns.
Res<std::shared_ptr<RemoteFile>> RemoteFile::open(RemoteTarget target,
                                                   std::shared_ptr<const HttpClient> client,
                                                   uint64_t probe_bytes, RetryPolicy retry,
                                                   const ListedVersion* listed,
                                                   TransferBounds bounds) {
  if (probe_bytes == 0) probe_bytes = kFooterProbeBytes;
  probe_bytes = std::min(probe_bytes, kMaxProbeBytes);
  std::shared_ptr<RemoteFile> f(
      new RemoteFile(0, std::move(target), std::move(client), retry, bounds));
  // An empty object has no byte that a range could name, and its listing already gives size and
  // ETag, so no request is made.
  if (listed && listed->size == 0) {
    f->etag_ = listed->etag;
    return f;
  }
  // An object about to be read whole has its first bytes asked for at the same time.
  if (const uint64_t head = g_head_prefetch_bytes.load(); head > 0 && !listed) f->start_head(head);
  // With a listed size the tail is asked for by absolute range (the same bytes as the suffix).
  const uint64_t first_wanted = listed ? listed->size - std::min(probe_bytes, listed->size) : 0;
  bool corrected = false;
  RetryClock retries(retry);
  while (true) {
    std::string bad;
    std::vector<uint8_t> tail;  // grown as bytes arrive, never to what the answer claims
    uint64_t tail_want = 0;
    std::optional<ContentRange> cr;
    int spool = -1;
    uint64_t spooled = 0;
    uint64_t stated = 0;  // the whole object's Content-Length, when streamed
    // Declared after the two counters it refers to, so it is destroyed before them and reports the
    // values they reached. Each attempt has its own: a stream that is cut and retried reports its
    // end, then starts anew.
    StreamEnd stream_end{f->target_.shown, spooled, stated};
    HttpRequest req;
    req.stall = bounds.stall;
    req.url = f->request_url();
    std::optional<SigV4> sign = f->target_.sign;
    if (sign) {
      std::lock_guard<std::mutex> lock(f->region_mu_);
      sign->region = f->region_;
    }
    req.sign = sign ? &*sign : nullptr;
    req.bearer = f->target_.bearer.get();
    if (listed) {
      // A listed size of 1000 and a probe of 300 give first_wanted = 700 and the range 700-999.
      // Size 0 has returned above, so size - 1 cannot wrap.
      req.headers.push_back("Range: bytes=" + std::to_string(first_wanted) + "-" +
                            std::to_string(listed->size - 1));
      if (!listed->etag.empty()) req.headers.push_back("If-Match: " + listed->etag);
    } else {
      req.headers.push_back("Range: bytes=-" + std::to_string(probe_bytes));
    }
    if (f->target_.prepare)
      if (auto s = f->target_.prepare(req); !s) return s.error().with_context(f->target_.shown);
    auto resp = f->client_->perform(req, [&](long status, const auto& headers, const char* d,
                                             size_t n) {
      // Every refusal by this sink leaves its reason in `bad`, which is tested ahead of the status
      // after the transfer, so a refused answer is reported and not retried.
      if (status == 206) {
        if (!cr) {
          cr = parse_content_range(headers);
          if (cr && listed && cr->total != listed->size) {
            bad = "the object holds " + std::to_string(cr->total) + " bytes where its listing said " +
                  std::to_string(listed->size) + ": it changed since it was listed";
            return false;
          }
          // The range has to end at the object's last byte and hold the full probe, or the whole
          // object if that is smaller: a 100-byte object asked for its last 256 bytes has to come
          // back as 0-99.
          if (!cr || !cr->first || *cr->last + 1 != cr->total ||
              cr->total - *cr->first != std::min(probe_bytes, cr->total)) {
            bad = "the answer's Content-Range (" +
                  (headers.count("content-range") ? scrub_secrets(headers.at("content-range"))
                                                  : "none") +
                  ") does not match the request for the last " + std::to_string(probe_bytes) +
                  " bytes";
            return false;
          }
          tail_want = *cr->last - *cr->first + 1;
        }
        if (n > tail_want - tail.size()) {
          bad = "the server sent more bytes than the range holds";
          return false;
        }
        tail.insert(tail.end(), d, d + n);
        return true;
      }
      // 200: the whole object, ranges ignored. Kept in a temporary file, read from there.
      if (!stream_end.streaming) {
        stream_end.streaming = true;
        if (auto cl = headers.find("content-length"); cl != headers.end())
          parse_u64(cl->second, stated);
        if (stated > bounds.max_spool_bytes) {
          bad = "the server ignores byte ranges and the whole object (" + std::to_string(stated) +
                " bytes, its Content-Length) exceeds " + std::to_string(bounds.max_spool_bytes) +
                " bytes, the limit for a temporary copy";
          return false;
        }
      }
      // Not one byte past what the answer promised (its length, else the listing's size), nor
      // past the limit of a temporary copy.
      const uint64_t promised = stated > 0 ? stated : listed ? listed->size : 0;
      if (promised > 0 && n > promised - spooled) {
        bad = stated > 0 ? "the server sent more than the " + std::to_string(stated) +
                               " bytes its Content-Length states"
                         : "the object holds more than the " + std::to_string(promised) +
                               " bytes its listing said: it changed since it was listed";
        return false;
      }
      if (n > bounds.max_spool_bytes - spooled) {
        bad = "the server ignores byte ranges and the object streamed whole exceeds " +
              std::to_string(bounds.max_spool_bytes) + " bytes, the limit for a temporary copy";
        return false;
      }
      if (spool < 0) spool = temp_fd();
      if (spool < 0) {
        bad = "cannot create a temporary file for the whole object: " +
              io_error(errno).message();
        return false;
      }
      for (size_t done = 0; done < n;) {
        ssize_t w = ::write(spool, d + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          bad = "cannot write the object to a temporary file: " + io_error(errno).message();
          return false;
        }
        done += static_cast<size_t>(w);
      }
      spooled += n;
      if (stream_progress()) stream_progress()(f->target_.shown, spooled, stated, false);
      return true;
    });
    f->requests_ += 1;
    if (!resp) {
      if (spool >= 0) ::close(spool);
      return resp.error();
    }
    f->bytes_ += resp->body_bytes;
    const long s = resp->status;
    auto etag = resp->headers.find("etag");
    if (!bad.empty()) {
      if (spool >= 0) ::close(spool);
      return f->failure(bad);
    }
    if (!resp->transport_failed && s == 206 && cr && tail.size() == tail_want) {
      f->set_size(cr->total);
      f->tail_offset_ = *cr->first;
      f->tail_ = std::move(tail);
      if (etag != resp->headers.end()) f->etag_ = etag->second;
      return f;
    }
    if (!resp->transport_failed && s == 200) {
      auto cl = resp->headers.find("content-length");
      uint64_t want = 0;
      const bool complete =
          cl == resp->headers.end() || (parse_u64(cl->second, want) && want == spooled);
      if (complete && listed && spooled != listed->size) {
        if (spool >= 0) ::close(spool);
        return f->failure("the object holds " + std::to_string(spooled) +
                          " bytes where its listing said " + std::to_string(listed->size) +
                          ": it changed since it was listed");
      }
      if (complete) {
        if (spool < 0) spool = temp_fd();  // an empty object
        if (spool < 0) return f->failure("cannot create a temporary file");
        auto local = LocalFile::adopt(spool, f->target_.shown);
        if (!local) return local.error();
        f->spooled_ = std::move(*local);
        f->set_size(f->spooled_->size());
        if (etag != resp->headers.end()) f->etag_ = etag->second;
        return f;
      }
    }
    if (spool >= 0) ::close(spool);
    if (!resp->transport_failed && s == 412 && listed)
      return f->failure("the object changed since it was listed (its ETag " +
                        scrub_secrets(listed->etag) + " no longer matches); open it again");
    if (!resp->transport_failed && s == 416) {
      // An empty object has no last bytes to give.
      auto range = parse_content_range(resp->headers);
      if (range && range->total == 0) {
        if (etag != resp->headers.end()) f->etag_ = etag->second;
        return f;
      }
    }
    auto region = resp->headers.find("x-amz-bucket-region");
    // The store names the bucket's region in this header, and the request is repeated at once with
    // it, without a wait and without using up a retry. `corrected` allows this a single time, so
    // answers that keep naming other regions cannot loop.
    if (!resp->transport_failed && (s == 301 || s == 400) && region != resp->headers.end() &&
        !corrected && f->target_.sign) {
      std::lock_guard<std::mutex> lock(f->region_mu_);
      if (region->second != f->region_) {
        f->region_ = region->second;
        corrected = true;
        continue;
      }
    }
    // Complete answers have returned by now, so a 200 or 206 here is one that ended early. The
    // next attempt starts over with an empty tail and a new temporary file.
    const bool cut = !resp->transport_failed && (s == 200 || s == 206);
    if ((resp->transport_failed && !resp->aborted_by_sink) || retriable_status(s) || cut) {
      auto stop = retries.wait(*resp);
      if (!stop) continue;
      return f->failure((cut ? std::string("the answer ended early") : describe_failure(*resp)) +
                        *stop);
    }
    std::string text = describe_failure(*resp);
    const bool credentials = f->target_.sign || f->target_.bearer || f->target_.prepare;
    if ((s == 403 || s == 401) && !credentials && f->target_.credential_source.empty() &&
        !f->target_.sources.empty())
      text += "; no credentials were found (looked at: " + f->target_.sources + ")";
    if ((s == 403 || s == 401) && credentials && !f->target_.credential_source.empty())
      text += "; signed with credentials from " + f->target_.credential_source;
    if (s == 404) return Error::not_found(f->target_.shown + ": " + text);
    return f->failure(text);
  }
}

// Delivers [offset, offset + length) in ascending order, each byte once, in chunks as they arrive.
// `pos` is the next byte still missing, so a retry asks for the remainder alone: after 40 bytes of
// 100-199 the next range is 140-199. On failure the bytes already delivered stay in the caller's
// buffers.
Status RemoteFile::fetch(uint64_t offset, uint64_t length, const Deliver& deliver,
                         const std::atomic<bool>* cancel) const {
  const uint64_t end = offset + length;
  uint64_t pos = offset;
  RetryClock retries(retry_);
  bool corrected = false;
  while (pos < end) {
    if (cancel && cancel->load()) return Error::io("reading was cancelled");
    std::string bad;
    bool checked = false;
    uint64_t stream_pos = 0;
    HttpRequest req;
    req.stall = bounds_.stall;
    req.url = request_url();
    std::optional<SigV4> sign = target_.sign;
    if (sign) {
      std::lock_guard<std::mutex> lock(region_mu_);
      sign->region = region_;
    }
    req.sign = sign ? &*sign : nullptr;
    req.bearer = target_.bearer.get();
    req.headers.push_back("Range: bytes=" + std::to_string(pos) + "-" + std::to_string(end - 1));
    // Holds every range to the version whose size and tail open recorded. When the server gave no
    // ETag, a 206 is still checked against the size by the total in its Content-Range.
    if (!etag_.empty()) req.headers.push_back("If-Match: " + etag_);
    if (target_.prepare)
      if (auto s = target_.prepare(req); !s) return s.error().with_context(target_.shown);
    auto resp = client_->perform(req, [&](long status, const auto& headers, const char* d,
                                          size_t n) {
      if (cancel && cancel->load()) return false;
      if (status == 206) {
        if (!checked) {
          auto cr = parse_content_range(headers);
          if (!cr || !cr->first || *cr->first != pos || *cr->last != end - 1 ||
              cr->total != size()) {
            bad = "the answer's Content-Range (" +
                  (headers.count("content-range") ? scrub_secrets(headers.at("content-range"))
                                                  : "none") +
                  ") does not match the request for bytes " + std::to_string(pos) + "-" +
                  std::to_string(end - 1) + " of " + std::to_string(size());
            return false;
          }
          checked = true;
        }
        if (n > end - pos) {
          bad = "the server sent more bytes than the range holds";
          return false;
        }
        deliver(pos, d, n);
        pos += n;
        return true;
      }
      // 200: the whole object; keep the bytes asked for.
      const uint64_t a = stream_pos, b = stream_pos + n;
      stream_pos = b;
      if (b <= pos) return true;
      if (a > pos) {
        bad = "the answer skipped bytes";
        return false;
      }
      // With pos 100 and end 200, a chunk covering 64 to 128 gives take = 128 - 100 = 28, read
      // from 36 bytes into the chunk.
      const uint64_t take = std::min(b, end) - pos;
      deliver(pos, d + (pos - a), static_cast<size_t>(take));
      pos += take;
      return pos < end;
    });
    requests_ += 1;
    if (!resp) return resp.error();
    bytes_ += resp->body_bytes;
    // Comes before the other tests: the sink itself stops a 200 answer once the last wanted byte
    // is in, and that deliberate stop must not be read as a failure.
    if (pos == end) break;
    if (!bad.empty()) return failure(bad);
    if (cancel && cancel->load()) return Error::io("reading was cancelled");
    const long s = resp->status;
    if (!resp->transport_failed && s == 412)
      return failure("the object changed while it was being read (its ETag " +
                     scrub_secrets(etag_) +
                     " no longer matches); no data from two versions is mixed: open it again");
    auto region = resp->headers.find("x-amz-bucket-region");
    if (!resp->transport_failed && (s == 301 || s == 400) && region != resp->headers.end() &&
        !corrected && target_.sign) {
      std::lock_guard<std::mutex> lock(region_mu_);
      if (region->second != region_) {
        region_ = region->second;
        corrected = true;
        continue;
      }
    }
    const bool cut = !resp->transport_failed && (s == 200 || s == 206);
    // Stops made by the sink have been dealt with above (range complete, `bad` set or cancelled),
    // so a failed transfer here came from the connection and is worth a retry.
    if (resp->transport_failed || retriable_status(s) || cut) {
      auto stop = retries.wait(*resp);
      if (!stop) continue;
      return failure((cut ? std::string("the answer ended early") : describe_failure(*resp)) +
                     *stop);
    }
    if (s == 404) return Error::not_found(target_.shown + ": " + describe_failure(*resp));
    if ((s == 403 || s == 401) && (target_.sign || target_.bearer || target_.prepare) &&
        !target_.credential_source.empty())
      return failure(describe_failure(*resp) + "; signed with credentials from " +
                     target_.credential_source);
    return failure(describe_failure(*resp));
  }
  return {};
}

// Whether the bytes can be had without a request. size() - offset wraps for an offset past the
// end, which the last test then rejects.
bool RemoteFile::is_cached(uint64_t offset, uint64_t length) const {
  if (spooled_) return true;
  return offset >= tail_offset_ && length <= size() - offset && offset <= size();
}

Status RemoteFile::read_at(uint64_t offset, std::span<uint8_t> out) const {
  if (auto s = check_range(offset, out.size()); !s) return s;
  if (spooled_) return spooled_->read_at(offset, out);
  if (const uint64_t n = take_head(offset, out); n > 0) {
    offset += n;
    out = out.subspan(static_cast<size_t>(n));
    if (out.empty()) return {};
  }
  uint64_t end = offset + out.size();
  // The part inside the tail comes from memory; only what lies before it is fetched.
  if (end > tail_offset_ && !tail_.empty()) {
    // With size 1000 and a tail from 700, a read of 600 to 800 copies 700 to 800 from the tail to
    // out + 100 and sets end = 700, so 600 to 700 is left to fetch.
    const uint64_t from = std::max(offset, tail_offset_);
    std::memcpy(out.data() + (from - offset), tail_.data() + (from - tail_offset_),
                static_cast<size_t>(end - from));
    end = from;
  }
  if (end <= offset) return {};
  // A read that runs into the tail from before it is a footer larger than the probe.
  if (end == tail_offset_ && !tail_.empty()) {
    // In the example above the footer is taken to start at 600, so `needed` is 1000 - 600 = 400.
    // The exchange reloads `seen` when another thread changed it, so the maximum survives
    // concurrent reads.
    const uint64_t needed = std::min(size() - offset, kMaxProbeBytes);
    uint64_t seen = g_largest_tail.load();
    while (needed > seen && !g_largest_tail.compare_exchange_weak(seen, needed)) {
    }
  }
  return fetch(offset, end - offset, [&](uint64_t at, const char* d, size_t n) {
    std::memcpy(out.data() + (at - offset), d, n);
  }, nullptr);
}

// Works in stages: it takes what the first bytes hold, copies what lies in the tail, merges
// neighbouring ranges, splits long ones and fetches the pieces on several threads. Ranges may come
// in any order, overlap or be empty. On an error the buffers may be partly filled.
Status RemoteFile::read_ranges(std::span<const ByteRange> ranges,
                               std::span<const std::span<uint8_t>> outs,
                               const std::atomic<bool>* cancel) const {
  if (ranges.size() != outs.size())
    return Error::invalid_argument("read_ranges: ranges and buffers differ in number");
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (outs[i].size() != ranges[i].length)
      return Error::invalid_argument("read_ranges: a buffer differs from its range in size");
    if (auto s = check_range(ranges[i].offset, ranges[i].length); !s) return s;
  }
  if (spooled_) return RandomAccessFile::read_ranges(ranges, outs, cancel);

  struct Piece {
    uint64_t offset = 0, length = 0;
    std::vector<size_t> members;
  };
  // What the first bytes hold is copied from them; the ranges left are what remains to fetch.
  std::vector<ByteRange> rest;
  // `ranges` and `outs` are pointed at these copies below, so both vectors have to live until the
  // workers are joined.
  std::vector<std::span<uint8_t>> rest_outs;
  if (head_) {
    rest.assign(ranges.begin(), ranges.end());
    rest_outs.assign(outs.begin(), outs.end());
    for (size_t i = 0; i < rest.size(); ++i) {
      const uint64_t n = take_head(rest[i].offset, rest_outs[i]);
      rest[i].offset += n;
      rest[i].length -= n;
      rest_outs[i] = rest_outs[i].subspan(static_cast<size_t>(n));
    }
    ranges = rest;
    outs = rest_outs;
  }
  std::vector<size_t> order;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].length == 0) continue;
    if (is_cached(ranges[i].offset, ranges[i].length)) {
      if (auto s = read_at(ranges[i].offset, outs[i]); !s) return s;
      continue;
    }
    order.push_back(i);
  }
  // The merge below compares a range with the last merged one alone, so it relies on ascending
  // offsets.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return ranges[a].offset < ranges[b].offset; });
  std::vector<Piece> merged;
  for (size_t i : order) {
    const ByteRange& r = ranges[i];
    if (!merged.empty()) {
      Piece& last = merged.back();
      const uint64_t last_end = last.offset + last.length;
      // With a gap limit of 64, [0, 100) and [150, 200) become one request for [0, 200), whose 50
      // bytes in between are dropped. The max covers a range lying inside the one before, which
      // must not shorten it.
      if (r.offset <= last_end + kMergeGapBytes) {
        last.length = std::max(last_end, r.offset + r.length) - last.offset;
        last.members.push_back(i);
        continue;
      }
    }
    merged.push_back(Piece{r.offset, r.length, {i}});
  }
  std::vector<Piece> pieces;
  for (Piece& p : merged) {
    // Rounding up twice makes the parts nearly equal: length 9 with a maximum of 8 gives parts =
    // 2, step = 5 and pieces of 5 and 4, not 8 and 1. Empty ranges were left out above, so parts
    // is at least 1 and the division is defined.
    const uint64_t parts = (p.length + kMaxPieceBytes - 1) / kMaxPieceBytes;
    const uint64_t step = (p.length + parts - 1) / parts;
    for (uint64_t at = p.offset; at < p.offset + p.length; at += step)
      pieces.push_back(Piece{at, std::min(step, p.offset + p.length - at), p.members});
  }
  // A piece carries all members of its merged range, so each chunk is clipped to every one of
  // them: bytes in a gap go nowhere, and bytes that two ranges share go to both. Pieces do not
  // overlap, so two threads do not deliver the same byte.
  auto deliver_into = [&](const Piece& p) {
    return [&ranges, &outs, &p](uint64_t at, const char* d, size_t n) {
      const uint64_t end = at + n;
      for (size_t i : p.members) {
        const uint64_t a = std::max(at, ranges[i].offset);
        const uint64_t b = std::min(end, ranges[i].offset + ranges[i].length);
        if (a < b)
          std::memcpy(outs[i].data() + (a - ranges[i].offset), d + (a - at),
                      static_cast<size_t>(b - a));
      }
    };
  };
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mu;
  std::optional<Error> first_error;
  auto work = [&] {
    while (true) {
      // The counter hands each piece to one thread. After a failure the other threads finish the
      // piece they are on and take no further one.
      const size_t k = next.fetch_add(1);
      if (k >= pieces.size() || failed.load()) return;
      if (cancel && cancel->load()) {
        failed = true;
        std::lock_guard<std::mutex> lock(error_mu);
        if (!first_error) first_error = Error::io("reading was cancelled");
        return;
      }
      const Piece& p = pieces[k];
      Status s = fetch(p.offset, p.length, deliver_into(p), cancel);
      if (!s) {
        failed = true;
        std::lock_guard<std::mutex> lock(error_mu);
        if (!first_error) first_error = s.error();
        return;
      }
    }
  };
  // The calling thread does its share, so one fewer is started. A single piece needs no extra
  // thread, and with no pieces at all work returns at once.
  const size_t threads = std::min<size_t>(kMaxConnections, pieces.size());
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
  }
  if (first_error) return *first_error;
  return {};
}

std::optional<RemoteFileStats> RemoteFile::remote_stats() const {
  // The counters include the requests for the first bytes, so they may still rise while those
  // threads run.
  return RemoteFileStats{target_.shown, size(), etag_, requests_.load(), bytes_.load()};
}

}  // namespace platform::remote
