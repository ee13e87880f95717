// The extra CA roots of the settings handed to the transport.

#include "internal/commands/tls.h"

#include <cstdlib>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/config/config.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base/text.h"

namespace commands {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Result;
using lib::base::Status;

namespace {

// An unset variable comes back as an empty string, so callers cannot tell it from one set to
// nothing. The null test matters because a std::string must not be built from a null pointer.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A TLS setting error: returned for flags and for commands that need the
// connection; otherwise a warning, and the default trust is installed.
Status tlsConfigError(lib::cli::Command& cmd, const Error& err, bool explicitFlag, bool verify) {
  // Only a setting from the environment, on a command that creates configuration, gets past this
  // line to the warning.
  if (explicitFlag || !kit::configCreatingCommand(cmd)) return err;
  cliio::Progressf(
      "Warning: %v; %s", err,
      verify ? "continuing with verification on and the system roots" : "continuing without it");
  // The empty path drops the CA bundle that failed, while the verification choice is kept. The
  // outcome of this second attempt is what the caller gets.
  return corvane::ConfigureTLS("", verify);
}

}  // namespace

bool sslFlagChanged(lib::cli::Command& cmd, std::string_view flag) {
  return cmd.Root().PersistentFlags().Changed(flag);
}

std::string sslVerifyPath() {
  // The variable has two meanings: "true" parses as a boolean and yields no path, while
  // "/etc/ca.pem" does not parse and is returned as the bundle.
  std::string v = lib::base::TrimSpace(Getenv("CORVANE_SSL_VERIFY"));
  if (v.empty() || lib::base::ParseBool(v).ok()) return "";
  return v;
}

std::string sslCertFilePath(lib::cli::Command& cmd) {
  // A flag given on the command line ends the search even when its value is empty, so it can
  // override both variables.
  if (sslFlagChanged(cmd, "ssl-cert-file")) return kit::globals().sslCertFile;
  std::string env = Getenv("CORVANE_SSL_CERT_FILE");
  if (!env.empty()) return env;
  return sslVerifyPath();
}

Result<bool> sslVerify(lib::cli::Command& cmd) {
  if (sslFlagChanged(cmd, "ssl-verify")) return kit::globals().sslVerify;
  // This test has to come before parseBool, which would reject a bundle path as not being a
  // boolean.
  if (!sslVerifyPath().empty()) return true;
  return config::parseBool("CORVANE_SSL_VERIFY", true);
}

Status applyTLS(lib::cli::Command& cmd) {
  auto verify = sslVerify(cmd);
  if (!verify.ok())
    return tlsConfigError(cmd, verify.error(), sslFlagChanged(cmd, "ssl-verify"), true);
  std::string path = sslCertFilePath(cmd);
  Status s = corvane::ConfigureTLS(path, *verify);
  if (s.ok()) return s;
  Error err = s.error();
  bool certFlag = sslFlagChanged(cmd, "ssl-cert-file");
  // The variable is named only when the path really came from it, which means that neither of the
  // two sources sslCertFilePath prefers was set.
  if (!sslVerifyPath().empty() && !certFlag && Getenv("CORVANE_SSL_CERT_FILE").empty()) {
    err = Errorf("CORVANE_SSL_VERIFY=%q: %w", sslVerifyPath(), err);
  }
  return tlsConfigError(cmd, err, certFlag, *verify);
}

std::string sslVerifyOffSource(lib::cli::Command& cmd) {
  // The flag is checked first, as in sslVerify, so the text names the source that decided.
  if (sslFlagChanged(cmd, "ssl-verify")) return "--ssl-verify=false";
  return "CORVANE_SSL_VERIFY=" + lib::base::TrimSpace(Getenv("CORVANE_SSL_VERIFY"));
}

}  // namespace commands
