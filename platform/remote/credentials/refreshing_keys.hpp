// Temporary credentials that stay fresh: RefreshingKeys holds the keys a source last gave and
// asks the source again kRefreshBeforeExpiry before they expire, so that a viewer left open for
// hours keeps reading. Every key it obtains is remembered as a secret (presentable.hpp).
//
//   auto keys = std::make_shared<RefreshingKeys>("web identity (role R)", fetch);
//   auto now = keys->current();  // fetches the first time, and again near the expiry
//
// Thread safety: current() may be called from any thread. One thread fetches at a time, without
// holding the lock during the fetch; the others use the keys they have while those are still
// valid, and wait for the fetch only when they have expired.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/remote/http_client.hpp"

namespace platform::remote {

// Keys are renewed this long before they expire: a request signed just before the expiry may
// still be in flight (or retried) when it passes, and STS hands out keys lasting 15 minutes at
// the least, so five minutes leaves them two thirds of their life.
inline constexpr std::chrono::minutes kRefreshBeforeExpiry{5};
// After a failed renewal while the old keys are still valid, the next attempt waits this long:
// every request would otherwise ask a failing service again.
inline constexpr std::chrono::seconds kRefreshRetryInterval{30};

// What a credential source found: static keys, or temporary ones with a way to renew them.
struct FoundKeys {
  std::string source;  // where they came from, for messages: "environment", "profile 'x' (...)"
  AccessKeys keys;     // as first obtained
  std::shared_ptr<const KeySource> refresh;  // none: the keys never change
};

// The keys of `found` now (renewed if needed).
Res<AccessKeys> keys_now(const FoundKeys& found);

class RefreshingKeys final : public KeySource {
 public:
  using Fetch = std::function<Res<AccessKeys>()>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // `source` prefixes the errors of `fetch`; `clock` is the wall clock unless a test gives one.
  RefreshingKeys(std::string source, Fetch fetch, Clock clock = {});

  Res<AccessKeys> current() const override;

 private:
  bool fresh(const AccessKeys& keys, std::chrono::system_clock::time_point now) const;
  std::chrono::system_clock::time_point now() const;

  std::string source_;
  Fetch fetch_;
  Clock clock_;
  mutable std::mutex mu_;
  mutable std::condition_variable fetched_;
  mutable std::optional<AccessKeys> keys_;
  mutable bool fetching_ = false;
  mutable std::chrono::system_clock::time_point next_attempt_{};
};

// A source that was configured but cannot give keys: every request fails with its error.
class FailedKeys final : public KeySource {
 public:
  explicit FailedKeys(Error error) : error_(std::move(error)) {}
  Res<AccessKeys> current() const override { return error_; }

 private:
  Error error_;
};

// Temporary keys from `fetch`, fetched once now: the FoundKeys of a source, or the error of
// its first fetch.
Res<FoundKeys> refreshing_source(std::string source, RefreshingKeys::Fetch fetch);

// Remembers the secret parts of `keys` (presentable.hpp).
void remember_keys(const AccessKeys& keys);

}  // namespace platform::remote
