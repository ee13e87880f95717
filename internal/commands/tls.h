#pragma once

// The TLS trust of the run: from --ssl-cert-file and --ssl-verify, else
// CORVANE_SSL_CERT_FILE and CORVANE_SSL_VERIFY (which may also name a CA
// bundle).

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands {

// Whether that global flag was given on the command line.
bool sslFlagChanged(lib::cli::Command& cmd, std::string_view flag);
// CORVANE_SSL_VERIFY when it names a CA bundle rather than a truth value.
std::string sslVerifyPath();
// The CA bundle to trust besides the system roots; empty for none.
std::string sslCertFilePath(lib::cli::Command& cmd);
// Whether certificates are verified.
lib::base::Result<bool> sslVerify(lib::cli::Command& cmd);
// Installs the shared TLS transport, relaxing a bad setting to a warning for
// configuration-creating commands when it did not come from a flag.
lib::base::Status applyTLS(lib::cli::Command& cmd);
// "--ssl-verify=false" or "CORVANE_SSL_VERIFY=<value>".
std::string sslVerifyOffSource(lib::cli::Command& cmd);

}  // namespace commands
