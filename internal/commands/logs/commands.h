#pragma once

// The pieces of the `logs` command shared by its files: the `services`
// sub-command and the admin-only wording of refused log requests.

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/cli/command.h"

namespace commands::logs {

lib::cli::Command* newServicesCmd();

// A 403 becomes "platform logs are restricted to admin users: ..."; any
// other error is returned unchanged.
lib::base::Error humanizeLogsErr(const lib::base::Error& err);

// The value of --start or --end as a time, or the invalid-value error
// naming the flag.
lib::base::Result<lib::base::Time> parseRFC3339(const std::string& value, const std::string& flag);

}  // namespace commands::logs
