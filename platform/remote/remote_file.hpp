// RemoteFile: an object behind HTTP(S) read in place by range requests.
//
// Opening costs one request: a suffix range (the last kFooterProbeBytes bytes) whose answer
// gives the size (Content-Range), the version tag (ETag) and, for a Parquet file, its footer;
// reads inside that tail are served from memory. Every later GET carries If-Match with the
// ETag, so an object replaced while it is read is an error, never mixed data. Each 206 answer's
// Content-Range is checked against the request. Transport failures, 408, 429 and 5xx are
// retried up to kMaxRetries times with jittered exponential backoff (Retry-After honoured up to
// kMaxRetryAfterMs, every retry begun within kRetryBudgetMs), and a body cut off midway resumes
// from the byte reached. A server that answers the range request with 200 and the whole object
// is read as a stream into an unlinked temporary file (in $TMPDIR), which then serves every
// read; the stream stops at the first byte past its stated length or kMaxSpoolBytes.
//
// read_ranges merges ranges closer than kMergeGapBytes, splits pieces larger than
// kMaxPieceBytes and fetches the pieces on up to kMaxConnections threads, writing each byte
// straight into its caller's buffer.
//
// Thread safety: reads may run concurrently.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/file.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

inline constexpr uint64_t kFooterProbeBytes = 256 * 1024;
// The largest suffix asked for up front, however large a footer was seen before or a caller
// asks for: the tail is held in memory, and a larger footer costs one more request rather than
// every file of a dataset asking for (and holding) what one hostile file claimed.
inline constexpr uint64_t kMaxProbeBytes = 16 << 20;
inline constexpr uint64_t kMergeGapBytes = 1 << 20;
inline constexpr uint64_t kMaxPieceBytes = 16 << 20;
inline constexpr int kMaxConnections = 8;
inline constexpr int kMaxRetries = 3;
// A Retry-After longer than this is not waited for: the read fails at once, saying so, rather
// than sleeping for whatever the server asks (a storm of 503s with Retry-After: 999999).
inline constexpr long kMaxRetryAfterMs = 20'000;
// No retry begins later than this after the first attempt of a read; with the stall limit
// (kStallSeconds) a read that makes no progress ends within a minute.
inline constexpr long kRetryBudgetMs = 45'000;
// A whole object streamed into the temporary directory (ranges ignored) stops here, stated
// length or not: a Parquet file larger than this is read in place or not at all, and an endless
// body must not fill the disk.
inline constexpr uint64_t kMaxSpoolBytes = uint64_t{16} << 30;

// The first bytes of an object asked for beside its tail when a whole read is coming: the first
// row groups then arrive in the same round trip as the footer instead of one after it. As much
// as the read-ahead keeps in flight over a distant link; held in memory while the file is open.
inline constexpr uint64_t kHeadPrefetchBytes = uint64_t{64} << 20;
// The first bytes come in pieces of this size, each a request of its own, all at once; a read
// waits only for the bytes it needs, as they arrive.
inline constexpr uint64_t kHeadPieceBytes = uint64_t{8} << 20;

// How many first bytes RemoteFile::open asks for beside the tail of an object it knows nothing
// of (no listing): 0 (the default) for none. Set by a caller about to read a file whole, before
// opening it; a dataset's parts, opened from a listing, never ask.
void set_head_prefetch_bytes(uint64_t bytes);

// The suffix to ask for first: kFooterProbeBytes, or 1.25 times the largest tail a file of this
// process needed beyond its probe (datasets of files with large footers then pay one request
// per file, not two).
uint64_t footer_probe_bytes();

// How far the download of a whole object has gone, when a server ignores byte ranges and the
// object is read as a stream into the temporary directory: the object as shown, the bytes so
// far and the total the answer states (0: not stated); `finished` once the stream has ended,
// whether whole or not. Called on the opening thread for every piece curl hands over: the
// receiver throttles. One receiver for the process, set before anything is opened.
using StreamProgress =
    std::function<void(const std::string& shown, uint64_t done, uint64_t total, bool finished)>;
void set_stream_progress(StreamProgress progress);

struct RemoteTarget {
  std::string shown;  // what messages show: s3://bucket/key, or the URL with secrets masked
  // The request URL; S3 rebuilds it for a corrected region.
  std::function<std::string(const std::string& region)> url_for;
  std::optional<SigV4> sign;  // none: unsigned
  std::shared_ptr<const KeySource> bearer;  // an OAuth token source (GCS); none: no token
  // Called on every request once its URL and headers are final, for a store that signs its own
  // requests (Azure's Shared Key, bearer tokens); its error ends the read.
  std::function<Status(HttpRequest&)> prepare;
  // Requests made for the object before it was opened (a store's properties request), counted
  // in its statistics with its own.
  uint64_t prior_requests = 0;
  std::string sources;        // where credentials were looked for (for a 403 without any)
  std::string credential_source;  // where the signing keys came from (for a 403 with them)
};

// What a listing said of an object. Opening with it checks that the object is still that one:
// the first request asks for the tail by absolute range with If-Match, and an object replaced
// since it was listed is an error rather than another version's bytes.
struct ListedVersion {
  uint64_t size = 0;
  std::string etag;
};

// Retry pacing and its bounds; tests shorten them.
struct RetryPolicy {
  int max_retries = kMaxRetries;
  long base_delay_ms = 200;
  long max_delay_ms = 5000;
  long max_retry_after_ms = kMaxRetryAfterMs;
  long budget_ms = kRetryBudgetMs;
};

// The retries of one read under a RetryPolicy, counted from its construction (the first
// attempt). Not shared between threads.
class RetryClock {
 public:
  explicit RetryClock(const RetryPolicy& policy);
  // After the failed answer `failed`: waits (jittered backoff, or the answer's Retry-After) and
  // returns nothing when another attempt may be made; otherwise returns, without waiting, why
  // not, as text to append to the failure: " (after 3 retries)", or the bound that refused.
  std::optional<std::string> wait(const HttpResponse& failed);

 private:
  RetryPolicy policy_;
  int retries_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// What the transfers of one object may cost besides retries; tests shorten them.
struct TransferBounds {
  StallLimit stall;
  uint64_t max_spool_bytes = kMaxSpoolBytes;
};

class RemoteFile final : public RandomAccessFile {
 public:
  // `probe_bytes`: the suffix fetched first (at least kFooterProbeBytes is sensible; at most
  // kMaxProbeBytes is asked for). `listed`: the object's size and ETag from a listing, when
  // known (an empty object then costs no request at all).
  static Res<std::shared_ptr<RemoteFile>> open(RemoteTarget target,
                                               std::shared_ptr<const HttpClient> client,
                                               uint64_t probe_bytes = kFooterProbeBytes,
                                               RetryPolicy retry = {},
                                               const ListedVersion* listed = nullptr,
                                               TransferBounds bounds = {});
  ~RemoteFile() override;

  Status read_at(uint64_t offset, std::span<uint8_t> out) const override;
  Status read_ranges(std::span<const ByteRange> ranges, std::span<const std::span<uint8_t>> outs,
                     const std::atomic<bool>* cancel = nullptr) const override;
  bool remote() const override { return spooled_ == nullptr; }
  bool is_cached(uint64_t offset, uint64_t length) const override;
  std::optional<RemoteFileStats> remote_stats() const override;

  const std::string& etag() const { return etag_; }

 private:
  RemoteFile(uint64_t size, RemoteTarget target, std::shared_ptr<const HttpClient> client,
             RetryPolicy retry, TransferBounds bounds);
  // Fetches [offset, offset + length) and hands each byte to `deliver(absolute offset, data,
  // n)`, with retries and resumption.
  using Deliver = std::function<void(uint64_t offset, const char* data, size_t n)>;
  Status fetch(uint64_t offset, uint64_t length, const Deliver& deliver,
               const std::atomic<bool>* cancel) const;
  Error failure(const std::string& what) const;
  std::string request_url() const;
  // The speculative read of the first bytes (set_head_prefetch_bytes), started beside the tail.
  struct Head;
  void start_head(uint64_t bytes);
  // Copies the part of [offset, offset + out.size()) that the first bytes hold, when they came
  // from this version of the object, and returns how many leading bytes of `out` it filled.
  uint64_t take_head(uint64_t offset, std::span<uint8_t> out) const;

  RemoteTarget target_;
  std::shared_ptr<const HttpClient> client_;
  RetryPolicy retry_;
  TransferBounds bounds_;
  std::string etag_;
  mutable std::mutex region_mu_;
  mutable std::string region_;
  std::vector<uint8_t> tail_;  // the last bytes, from the first request
  uint64_t tail_offset_ = 0;
  std::shared_ptr<LocalFile> spooled_;  // the whole object, when ranges were not honoured
  std::unique_ptr<Head> head_;          // the first bytes, when asked for
  mutable std::atomic<uint64_t> requests_{0};
  mutable std::atomic<uint64_t> bytes_{0};
};

}  // namespace platform::remote
