/*
 * Reads environment variables and map entries with an empty string standing for a missing value,
 * and holds small path and slash helpers.
 */
#pragma once

// Small helpers shared by the files of this module; not part of its interface.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/sys/fs.h"

namespace config::detail {

// Keeps a variable set to nothing apart from an unset one, which getEnv merges.
inline std::optional<std::string> lookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

inline std::string getEnv(std::string_view name) {
  return lookupEnv(name).value_or("");
}

inline bool fileExists(const std::string& path) {
  return !path.empty() && lib::sys::Stat(path).ok();
}

inline std::string valueOf(const std::map<std::string, std::string>& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? std::string() : it->second;
}

// Removes one slash at most, so "a//" becomes "a/".
inline std::string withoutTrailingSlash(std::string_view s) {
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace config::detail
