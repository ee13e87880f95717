#pragma once

// The constructors of the `profile` sub-commands, one source file each; the
// group (profile.cpp) adds them in its fixed order. Also what `create` and
// `update` share: the credential and connection flags, and the profile block.

#include <optional>
#include <string>

#include "internal/corvane/backend_models.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands::profile {

lib::cli::Command* newListCmd();
lib::cli::Command* newGetCmd();
lib::cli::Command* newCreateCmd();
lib::cli::Command* newUpdateCmd();
lib::cli::Command* newDeleteCmd();
lib::cli::Command* newProvidersCmd();
lib::cli::Command* newCatalogCmd();

// The credential and connection flags (one set of values, registered on
// both create and update), the four credential flags mutually exclusive.
void addCredentialFlags(lib::cli::Command& cmd);

// What the flags ask to send. Credentials empty: none given.
struct connection {
  std::string credentials;
  std::string baseURL;
  std::optional<bool> sslVerify;  // only when --ssl-verify was given
  std::string sslCert;
  std::string cacheTTL;
};
// Reads and checks the flags (and the files they name); the errors never
// quote a credential.
lib::base::Result<connection> connectionFlags(lib::cli::Command& cmd);

void printProfile(const corvane::LLMProfile& p);

}  // namespace commands::profile
