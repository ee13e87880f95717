#pragma once

// The settings-file writer of login and logout. It edits a dotenv file line by
// line: it keeps every line it has no business with, replaces the lines of the
// keys it updates in place, drops the lines of the keys it removes, and
// refuses to touch a value that spans several lines.

#include <map>
#include <set>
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

// Copies the file to "<path>.backup.YYYYMMDD-hhmmss" (local time, mode 0600).
lib::base::Result<std::string> backupEnvFile(const std::string& path);

// The lines of a settings file with the lines of `updates` keys given their
// new value and those of `removals` dropped; the rest is kept as it stands.
// A file that does not parse is refused, and so is a key to change whose
// value spans several lines or shares its line with another entry.
struct settingsEdit {
  std::vector<std::string> lines;
  std::set<std::string> written;               // the updated keys that had a line
  std::map<std::string, std::string> removed;  // key -> first non-empty former value
};
lib::base::Result<settingsEdit> editSettings(const std::string& path, std::string_view content,
                                             const std::map<std::string, std::string>& updates,
                                             const std::vector<std::string>& removals);
// Whether `text` reads back with every update's value and no removed key.
lib::base::Status checkWritten(const std::string& path, std::string_view text,
                               const std::map<std::string, std::string>& updates,
                               const std::vector<std::string>& removals);

// Updates keys in place (appending the missing ones, sorted) and removes
// others, under the settings file's lock. Returns the removed keys with
// their first non-empty former value. A value holding CR, LF or NUL is
// refused before anything is read; values are written so that they read
// back as given (config::SettingsLine).
using Removed = std::map<std::string, std::string>;
lib::base::Result<Removed> updateEnvFile(const std::string& path,
                                         const std::map<std::string, std::string>& updates,
                                         const std::vector<std::string>& removals);

// The keys, in the order given, that the update removed.
std::vector<std::string> droppedKeys(const Removed& removed, const std::vector<std::string>& keys);

}  // namespace commands
