// Renewal of temporary credentials before they expire (see refreshing_keys.hpp).
#include "platform/remote/credentials/refreshing_keys.hpp"

#include "platform/remote/presentable.hpp"

namespace platform::remote {

void remember_keys(const AccessKeys& keys) {
  remember_secret(keys.secret_key);
  remember_secret(keys.session_token);
}

Res<AccessKeys> keys_now(const FoundKeys& found) {
  if (found.refresh) return found.refresh->current();
  return found.keys;
}

Res<FoundKeys> refreshing_source(std::string source, RefreshingKeys::Fetch fetch) {
  auto keys = std::make_shared<RefreshingKeys>(source, std::move(fetch));
  auto first = keys->current();
  if (!first) return first.error();
  return FoundKeys{std::move(source), std::move(*first), std::move(keys)};
}

RefreshingKeys::RefreshingKeys(std::string source, Fetch fetch, Clock clock)
    : source_(std::move(source)), fetch_(std::move(fetch)), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point RefreshingKeys::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

bool RefreshingKeys::fresh(const AccessKeys& keys, std::chrono::system_clock::time_point at) const {
  return !keys.expires || at < *keys.expires - kRefreshBeforeExpiry;
}

Res<AccessKeys> RefreshingKeys::current() const {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    const auto t = now();
    const bool valid = keys_ && (!keys_->expires || t < *keys_->expires);
    if (keys_ && fresh(*keys_, t)) return *keys_;
    if (valid && (fetching_ || t < next_attempt_)) return *keys_;
    if (!fetching_) break;
    fetched_.wait(lock);
  }
  fetching_ = true;
  lock.unlock();
  auto got = fetch_();
  if (got) remember_keys(*got);
  lock.lock();
  fetching_ = false;
  fetched_.notify_all();
  const auto t = now();
  if (got) {
    keys_ = *got;
    return *got;
  }
  // Keys that are still valid serve until they expire; the renewal is tried again later.
  if (keys_ && (!keys_->expires || t < *keys_->expires)) {
    next_attempt_ = t + kRefreshRetryInterval;
    return *keys_;
  }
  return got.error().with_context("credentials from " + source_);
}

}  // namespace platform::remote
