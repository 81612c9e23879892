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

namespace {

// Keys go into request headers and curl's "key:secret" user field: a line break would add
// headers of a server's choosing, a ':' in the key id would move the split.
std::optional<std::string> unusable(const AccessKeys& k) {
  auto control = [](const std::string& v) {
    for (char c : v)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
  };
  if (control(k.access_key) || control(k.secret_key) || control(k.session_token))
    return "the keys given hold control characters";
  if (k.access_key.find(':') != std::string::npos) return "the key id given holds a ':'";
  return std::nullopt;
}

}  // namespace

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
  if (got) {
    remember_keys(*got);
    if (auto bad = unusable(*got)) got = Error::corruption(*bad);
  }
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
