#pragma once

// The settings-file writer of config set, login and logout. It edits a dotenv file line by
// line: it keeps every line it has no business with, replaces the lines of the
// keys it updates in place, drops the lines of the keys it removes, and
// refuses to touch a value that spans several lines.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace commands {

// The key and value of one settings line. `unparsed` is true when the line
// does not parse alone but starts like an entry (such as the first line of a
// quoted value that closes later); the value is then the rest of the line.
// A comment, a blank line or a line with no entry gives an empty key.
struct EnvLine {
  std::string key;
  std::string value;
  bool unparsed = false;
};
EnvLine envLine(std::string_view line);

// Key -> value of the file's lines; only the first line of each key counts.
// A file that cannot be read gives an empty map.
std::map<std::string, std::string> envFileValues(const std::string& path);

// The keys, in the order given, that the file has (an empty value counts).
std::vector<std::string> presentKeys(const std::string& path, const std::vector<std::string>& keys);

// Makes the folder of a settings file with `mode` ("failed to create config
// directory: ..." when it cannot).
lib::base::Status ensureEnvDir(const std::string& path, mode_t mode);

// Copies the file to "<path>.backup.YYYYMMDD-hhmmss" (local time, mode 0600).
lib::base::Result<std::string> backupEnvFile(const std::string& path);

// How a writer lays out the settings file and names it in its errors.
struct EnvFileStyle {
  std::string name;                 // what the errors call the file; the path when empty
  mode_t dirMode = 0700;            // of a folder it makes on the way
  std::optional<std::string> seed;  // written first when nothing is at the path
  // Drop the blank lines at the end and end with a line break; else keep the
  // end as it stands and add none.
  bool tidyEnd = true;
  // Whether an "export KEY=value" line is the key's line to update; when
  // not, it is kept and the key gets a line of its own at the end.
  bool exportIsKey = true;
};

// Updates keys in place (appending the missing ones, sorted) and removes
// others, under the settings file's lock. Returns the removed keys with
// their first non-empty former value. A value holding CR, LF or NUL is
// refused before anything is read; values are written so that they read
// back as given (config::SettingsLine). A file that does not parse is
// refused, and so is a key to change whose value spans several lines or
// shares its line with another entry.
using Removed = std::map<std::string, std::string>;
lib::base::Result<Removed> updateEnvFile(const std::string& path,
                                         const std::map<std::string, std::string>& updates,
                                         const std::vector<std::string>& removals,
                                         const EnvFileStyle& style = {});

// The keys, in the order given, that the update removed.
std::vector<std::string> droppedKeys(const Removed& removed, const std::vector<std::string>& keys);

}  // namespace commands
