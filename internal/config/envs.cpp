// Named environment files: their names, paths and listing.

#include "internal/config/envs.h"

#include <algorithm>

#include "internal/config/helpers.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/sys/fs.h"

namespace config {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Result;
using lib::base::Status;

namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kPointerMode = 0644;

// filepath.Join for two parts: an empty folder leaves the name alone.
std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // A root folder already ends in its separator, so "/" and "x" give "/x", while "/etc//" is first
  // cut to "/etc" and gives "/etc/x".
  if (out != "/") out += '/';
  out += name;
  return out;
}

// Plain ASCII ranges are used, so the answer does not depend on the locale. The empty check must
// stay ahead of name[0]. The first character is stricter than the rest: "0dev" passes and ".a"
// does not; 64 characters is the longest name.
bool nameMatchesRule(std::string_view name) {
  auto first = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  auto rest = [&](char c) { return first(c) || c == '.' || c == '_' || c == '-'; };
  if (name.empty() || name.size() > 64 || !first(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), rest);
}

Error unsafeNameError(std::string_view name) {
  return Errorf("invalid environment name %q: use lowercase letters, digits, '.', '-', '_'", name);
}

}  // namespace

const Error& ConfigDirError() {
  static const Error err = Error::New(
      "cannot tell where to keep the configuration: no user config directory is set (try HOME, "
      "or XDG_CONFIG_HOME, or pass --config <file>)");
  return err;
}

// A failed lookup and an empty folder both become an empty string, the one sign that
// AssertConfigDir tests for.
std::string configDir() {
  auto dir = lib::sys::UserConfigDir();
  if (!dir.ok() || dir->empty()) return "";
  return join(*dir, "corvane");
}

Status AssertConfigDir() {
  if (configDir().empty()) return ConfigDirError();
  return lib::base::Ok();
}

std::string EnvsDir() {
  return join(configDir(), "envs");
}

std::string activeEnvPointer() {
  return join(configDir(), "active-env");
}

bool IsSafeEnvName(std::string_view name) {
  if (name == "." || name == "..") return false;
  // The length 5 is given because the set ends in a NUL: built from the literal alone, the view
  // would stop before it and names with a NUL would pass.
  return name.find_first_of(std::string_view("/\\\n\r\0", 5)) == std::string_view::npos;
}

std::string EnvFile(std::string_view name) {
  // "default" is handled first because its file lies beside the envs folder, not in it.
  if (name == kDefaultEnvName) return join(configDir(), ".env");
  if (!IsSafeEnvName(name)) return "";
  return join(EnvsDir(), std::string(name) + ".env");
}

// A blank CORVANE_ENV counts as unset. A pointer file that cannot be read gives the same empty
// answer as a missing one. The name is returned unchecked; EnvFile is what turns an unsafe one
// into an empty path.
std::string ActiveEnvName() {
  std::string name = lib::base::TrimSpace(detail::getEnv(kEnvVar));
  if (!name.empty()) return name;
  auto content = lib::sys::ReadRegularFile(activeEnvPointer(), 4096);
  if (!content.ok()) return "";
  return lib::base::TrimSpace(*content);
}

std::string EnvPath() {
  std::string name = ActiveEnvName();
  // An empty name has to become "default" here: EnvFile would accept it and build "envs/.env".
  if (name.empty()) return EnvFile(kDefaultEnvName);
  return EnvFile(name);
}

Result<std::string> WritableEnvFile(std::string_view name) {
  // This must precede EnvFile, which would otherwise answer with a path relative to the working
  // folder.
  if (Status s = AssertConfigDir(); !s) return s.error();
  // A file is only made for a name that env add would accept too.
  if (name != kDefaultEnvName && !nameMatchesRule(name)) return unsafeNameError(name);
  return EnvFile(name);
}

Result<std::string> WritableEnvPath() {
  std::string name = ActiveEnvName();
  return WritableEnvFile(name.empty() ? kDefaultEnvName : std::string_view(name));
}

Status AssertActiveEnvExists() {
  std::string name = lib::base::TrimSpace(detail::getEnv(kEnvVar));
  // EnvFile gives an empty path for an unsafe name and fileExists is false for that, so "../evil"
  // is reported as unknown. A name from the pointer file is not checked here.
  if (name.empty() || name == kDefaultEnvName || detail::fileExists(EnvFile(name)))
    return lib::base::Ok();
  auto names = ListEnvNames();
  // A folder that cannot be listed is reported like one with no environments.
  if (!names.ok() || names->empty()) {
    return Errorf(
        "unknown environment %q from CORVANE_ENV: no environments are configured; create one "
        "with 'corvane env add %s --url <url>'",
        name, name);
  }
  return Errorf(
      "unknown environment %q from CORVANE_ENV: configured environments are %s; or create it "
      "with 'corvane env add %s --url <url>'",
      name, lib::base::Join(*names, ", "), name);
}

// The check here is looser than ValidateEnvName: "Staging" can be selected, although
// WritableEnvFile would refuse it. Names are checked before the folder is made, so a refused name
// leaves nothing behind.
Status SetActiveEnv(std::string_view name) {
  if (Status s = AssertConfigDir(); !s) return s;
  if (name == kDefaultEnvName) {
    Status removed = lib::sys::Remove(activeEnvPointer());
    // Having no pointer already means "default", so a missing file is success.
    if (!removed && !lib::base::Is(removed.error(), lib::sys::ErrNotExist)) return removed;
    return lib::base::Ok();
  }
  // A name that could not be read back as itself must not reach the file.
  if (!IsSafeEnvName(name)) return unsafeNameError(name);
  if (Status s = lib::sys::MkdirAll(configDir(), kDirMode); !s) return s;
  return lib::sys::WriteFileAtomic(activeEnvPointer(), std::string(name) + "\n", kPointerMode);
}

Result<std::vector<std::string>> ListEnvNames() {
  auto entries = lib::sys::ReadDir(EnvsDir());
  if (!entries.ok()) {
    if (lib::base::Is(entries.error(), lib::sys::ErrNotExist)) return std::vector<std::string>{};
    return entries.error();
  }
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (e.isDir || !lib::base::HasSuffix(e.name, ".env")) continue;
    // The suffix test above guarantees at least four characters, so the subtraction cannot wrap.
    std::string name = e.name.substr(0, e.name.size() - 4);
    if (!name.empty()) names.push_back(name);  // a bare ".env" names no environment
  }
  std::sort(names.begin(), names.end());
  return names;
}

Status ValidateEnvName(std::string_view name) {
  if (name == kDefaultEnvName || nameMatchesRule(name)) return lib::base::Ok();
  return unsafeNameError(name);
}

}  // namespace config
