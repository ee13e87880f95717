// The dashboard's list cache: record lists per project, kept for a fixed
// time.

#include "internal/tui/cache.h"

#include <memory>
#include <mutex>

namespace tui {

using std::chrono::nanoseconds;

Cache::Cache(nanoseconds ttl, std::function<SteadyTime()> now) : ttl_(ttl), now_(std::move(now)) {
  // Get and Set call the clock unconditionally, and calling an empty std::function throws.
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<CacheEntry> Cache::Get(const std::string& key) const {
  // Read before locking, so a clock passed in by the caller never runs under the lock.
  SteadyTime now = now_();
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  // An expired entry counts as missing but isn't erased, because the shared lock allows reading
  // only.
  if (it == entries_.end() || it->second.IsExpired(now)) return std::nullopt;
  return it->second;
}

void Cache::Set(const std::string& key, std::any value) {
  SteadyTime now = now_();
  std::unique_lock lock(mu_);
  // Both times come from one reading, so they lie exactly ttl_ apart.
  entries_[key] = CacheEntry{std::move(value), now, now + ttl_};
}

void Cache::Invalidate(const std::string& key) {
  std::unique_lock lock(mu_);
  entries_.erase(key);
}

void Cache::InvalidatePrefix(std::string_view prefix) {
  std::unique_lock lock(mu_);
  // The map is sorted, so matching keys are neighbours and the first other key ends the loop.
  // "plans:" removes "plans:p" and "plans:pq" and stops at "tasks:p"; an empty prefix removes
  // everything.
  for (auto it = entries_.lower_bound(std::string(prefix)); it != entries_.end();) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    it = entries_.erase(it);
  }
}

void Cache::Clear() {
  std::unique_lock lock(mu_);
  entries_.clear();
}

size_t Cache::Size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

std::shared_ptr<Cache> NewCache(nanoseconds ttl, std::function<SteadyTime()> now) {
  return std::make_shared<Cache>(ttl, std::move(now));
}

std::string DiscoveryRunsKey(std::string_view projectID) {
  return "discovery:" + std::string(projectID);
}
std::string ChangesetsKey(std::string_view projectID) {
  return "changesets:" + std::string(projectID);
}
std::string PlansKey(std::string_view projectID) {
  return "plans:" + std::string(projectID);
}
std::string TasksKey(std::string_view projectID) {
  return "tasks:" + std::string(projectID);
}

}  // namespace tui
