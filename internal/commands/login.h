#pragma once

// The parts of `login` and `logout` that tests reach directly.

#include <map>
#include <string>
#include <vector>

#include "lib/base/result.h"

namespace commands {

// The settings that name one service of a deployment (the last four name
// retired services).
const std::vector<std::string>& perServiceURLKeys();

// The deployment a settings file names: its base URL, else the one URL its
// per-service settings agree on; empty when they disagree or there is none.
std::string previousDeployment(const std::string& path);

// A service URL that login keeps although it differs from the derived one.
struct keptOverride {
  std::string key;
  std::string value;
  std::string derived;
};
std::vector<keptOverride> keptOverrides(const std::string& path, const std::string& baseURL);

// The key a settings file holds for this deployment; empty when it holds
// none or holds one for another deployment.
std::string storedKeyFor(const std::string& path, const std::string& baseURL);

// Removes the stored key and reports it.
lib::base::Status logoutFrom(const std::string& path, bool environmentKey);

}  // namespace commands
