// GCS listings by marker (see gcs_listing.hpp).
#include "platform/remote/gcs/gcs_listing.hpp"

#include "platform/remote/presentable.hpp"

namespace platform::remote {

namespace {

// One page's answer into `body`, retried as a read is; the answer, or why there is none.
Res<HttpResponse> fetch_page(const HttpClient& client, const HttpRequest& req,
                             const ListingLimits& limits, std::string& body, ListingStats* stats,
                             const std::string& shown, std::string& gave_up) {
  RetryClock retries(limits.retry);
  while (true) {
    // A retry starts the page afresh; bytes left from a failed attempt would otherwise precede the
    // new answer.
    body.clear();
    bool too_large = false;
    auto r = client.perform(req, [&](long, const auto&, const char* d, size_t n) {
      // body never grows past the limit, so the unsigned subtraction cannot wrap. With a limit of
      // 10 and 8 bytes held, a chunk of 3 exceeds the remaining 2 and stops the transfer before it
      // is appended.
      if (n > limits.max_page_bytes - body.size()) {
        too_large = true;
        return false;
      }
      body.append(d, n);
      return true;
    });
    // Counted per attempt, so retries and failed requests are included.
    if (stats) ++stats->requests;
    if (!r) return r.error();
    if (too_large)
      return Error::invalid_argument("listing " + shown + ": a page of the answer exceeds " +
                                     std::to_string(limits.max_page_bytes) +
                                     " bytes (the limit for one page)");
    const long s = r->status;
    // A transfer the sink itself stopped is not retried, since the same page would be cut off
    // again. A 503 or 429 is retried, while a 404 or 403 goes straight back to the caller.
    const bool retriable =
        (r->transport_failed && !r->aborted_by_sink) || s == 408 || s == 429 || s >= 500;
    if (!retriable) return r;
    // An empty result means the wait is over and another attempt may start. Otherwise it holds the
    // text on why retrying ended, which goes to gave_up while the last answer is still returned,
    // so the caller can report both.
    auto stop = retries.wait(*r);
    if (!stop) continue;
    gave_up = *stop;
    return r;
  }
}

}  // namespace

Res<std::vector<ListedObject>> list_gcs_objects(const GcsConfig& config, const HttpClient& client,
                                                const std::string& bucket,
                                                const std::string& prefix, ListingStats* stats,
                                                int page_size, const ListingScope& scope,
                                                const ListingLimits& limits) {
  std::vector<ListedObject> out;
  std::string marker;
  // Kept outside the loop because the limits checked with it apply to the listing as a whole, not
  // to one page.
  ListingTally tally;
  const std::string shown = gcs_location(GcsPath{bucket, prefix});
  auto over = [&](const std::string& what) {
    return Error::invalid_argument("listing " + shown + ": " + what);
  };
  for (int page = 0;; ++page) {
    // Checked before the request: with max_pages 2, pages 0 and 1 are fetched and a third is
    // refused. The objects gathered so far are then dropped, so a caller never takes a partial
    // listing for a full one.
    if (page >= limits.max_pages)
      return over("more than " + std::to_string(limits.max_pages) +
                  " pages (the limit for one listing)");
    std::vector<std::pair<std::string, std::string>> q = {{"max-keys", std::to_string(page_size)},
                                                          {"prefix", prefix}};
    // The first request has no marker and starts at the beginning of the prefix; later ones resume
    // from the page before.
    if (!marker.empty()) q.emplace_back("marker", marker);
    if (scope.one_level) q.emplace_back("delimiter", "/");
    HttpRequest req;
    req.url = gcs_url(config.endpoint, GcsPath{bucket, ""}, canonical_query(q));
    req.stall = limits.stall;
    // A borrowed pointer: config must keep its token alive while the request runs.
    req.bearer = config.token.get();
    std::string body, gave_up;
    auto resp = fetch_page(client, req, limits, body, stats, shown, gave_up);
    if (!resp) return resp.error();
    // gave_up is empty unless retrying came to an end, so it adds nothing to the message of a
    // plain refusal.
    if (resp->transport_failed || resp->status != 200) {
      std::string text = describe_failure(*resp);
      if (resp->status == 401 || resp->status == 403) text += gcs_refusal_note(config);
      const std::string message = "listing " + shown + ": " + text + gave_up;
      // Only a 404 becomes not_found, so callers can tell a missing bucket from a failure to reach
      // or read it.
      return resp->status == 404 ? Error::not_found(message) : Error::io(message);
    }
    auto parsed = parse_listing_page(body, prefix, shown);
    if (!parsed) return parsed.error();
    // Appends the page's objects to out and says whether another page follows; an exceeded limit
    // comes back as an error, to which over adds the location.
    auto more = take_listing_page(*parsed, out, tally, limits, scope);
    if (!more) return over(more.error());
    if (!*more) break;
    // On the first page marker is still empty, so a truncated page that gives no next marker also
    // fails the comparison below instead of asking for the same page again.
    std::string& next = parsed->next_marker;
    if (next.size() > kMaxGcsMarkerBytes)
      return over("a marker of " + std::to_string(next.size()) + " bytes, more than the " +
                  std::to_string(kMaxGcsMarkerBytes) + " an object name may have");
    // Keys come in byte-wise order: a marker that does not move forward would page forever.
    if (next <= marker)
      return Error::corruption("listing " + shown +
                               ": a truncated page that does not move past the marker (the "
                               "listing would never end)");
    marker = std::move(next);
  }
  return out;
}

}  // namespace platform::remote
