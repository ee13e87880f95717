#pragma once

// The dashboard's list cache: the record lists fetched per project, kept
// for a fixed time so that coming back to a project costs no requests.
// Shared by the update thread and the loaders on worker threads.

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tui {

using SteadyTime = std::chrono::steady_clock::time_point;

struct CacheEntry {
  std::any Value;  // a std::shared_ptr<const std::vector<Record>>
  SteadyTime CachedAt;
  SteadyTime ExpiresAt;

  std::chrono::nanoseconds Age(SteadyTime now) const { return now - CachedAt; }
  bool IsExpired(SteadyTime now) const { return now > ExpiresAt; }
};

class Cache {
 public:
  // Times come from `now`: the steady clock unless a test gives another.
  explicit Cache(std::chrono::nanoseconds ttl, std::function<SteadyTime()> now = {});

  // A copy of the live entry under `key`; an expired one stays in the map.
  std::optional<CacheEntry> Get(const std::string& key) const;
  void Set(const std::string& key, std::any value);
  void Invalidate(const std::string& key);
  void InvalidatePrefix(std::string_view prefix);
  void Clear();
  // The number of entries, expired ones included.
  size_t Size() const;

  SteadyTime Now() const { return now_(); }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, CacheEntry> entries_;
  std::chrono::nanoseconds ttl_;
  std::function<SteadyTime()> now_;
};

std::shared_ptr<Cache> NewCache(std::chrono::nanoseconds ttl, std::function<SteadyTime()> now = {});

std::string DiscoveryRunsKey(std::string_view projectID);
std::string ChangesetsKey(std::string_view projectID);
std::string PlansKey(std::string_view projectID);
std::string TasksKey(std::string_view projectID);

}  // namespace tui
