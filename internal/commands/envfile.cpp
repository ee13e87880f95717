// Reading and editing the lines of a settings file.

#include "internal/commands/envfile.h"

#include <algorithm>
#include <set>

#include "internal/config/config.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/base/time.h"
#include "lib/dotenv/dotenv.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace commands {

using lib::base::Errorf;
using lib::base::Result;
using lib::base::Status;
using lib::base::Wrapf;

namespace {

// Edits a dotenv settings file line by line and reads single lines out of it. The reading side
// goes through envLine one physical line at a time, so it still yields keys from a file whose full
// parse fails; the writing side refuses such a file. updateEnvFile takes the lock, reads the text
// again, passes it to editSettings, appends the updated keys that had no line, and has
// checkWritten parse the result before the file is replaced. A settingsEdit carries the kept
// lines, the keys already written and the removed values between these steps.
bool IsBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' '; });
}

// Whether the line starts with the word "export" and a blank.
bool IsExportLine(std::string_view line) {
  std::string t = lib::base::TrimLeft(line, " \t");
  // The size test guards t[6]. "export=1" has '=' there, so it counts as a setting named export
  // and not as a prefix.
  return t.size() > 6 && t.substr(0, 6) == "export" && (t[6] == ' ' || t[6] == '\t');
}

}  // namespace

Status ensureEnvDir(const std::string& path, mode_t mode) {
  size_t slash = path.rfind('/');
  // A bare name such as ".env" lies in the working directory, so there is no folder to make.
  if (slash == std::string::npos) return lib::base::Ok();
  // For "/x.env" the slash is at 0 and substr would give an empty name, hence the explicit root;
  // "a/b/.env" gives "a/b".
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  if (dir == ".") return lib::base::Ok();
  TRY(Wrapf(lib::sys::MkdirAll(dir, mode), "failed to create config directory: %w"));
  return lib::base::Ok();
}

EnvLine envLine(std::string_view line) {
  auto parsed = lib::dotenv::ParseLine(line);
  // A successful parse may still hold no entry, as for a comment, which is why the result is
  // tested twice.
  if (parsed.ok()) {
    if (*parsed) return EnvLine{(*parsed)->key, (*parsed)->value, false};
    return EnvLine{};
  }
  // Reached only when the line fails to parse alone: K="open gives key K and the value "open, with
  // its quote kept and the outer blanks trimmed.
  if (auto opening = lib::dotenv::OpeningOf(line)) {
    return EnvLine{opening->key, lib::base::TrimSpace(opening->rest), true};
  }
  return EnvLine{};
}

std::map<std::string, std::string> envFileValues(const std::string& path) {
  std::map<std::string, std::string> out;
  auto content = lib::sys::ReadRegularFile(path, lib::dotenv::kMaxFileBytes);
  if (!content.ok()) return out;
  for (const std::string& line : lib::base::Split(*content, "\n")) {
    EnvLine l = envLine(line);
    // emplace leaves an existing key alone, so A=1 followed by A=2 yields "1".
    if (!l.key.empty()) out.emplace(l.key, l.value);
  }
  return out;
}

std::vector<std::string> presentKeys(const std::string& path,
                                     const std::vector<std::string>& keys) {
  auto values = envFileValues(path);
  std::vector<std::string> out;
  for (const auto& k : keys) {
    if (values.count(k)) out.push_back(k);
  }
  return out;
}

Result<std::string> backupEnvFile(const std::string& path) {
  // The whole content is read before the backup is named or written, so an unreadable source
  // leaves no backup behind.
  auto content = TRY(Wrapf(lib::sys::ReadRegularFile(path, lib::dotenv::kMaxFileBytes),
                           "failed to back up %s: %w", path));
  std::string name = path + ".backup." + lib::base::Now().Local().Format(lib::base::kLayoutStamp);
  TRY(Wrapf(config::WriteSettingsFile(name, content), "failed to back up %s: %w", path));
  return name;
}

namespace {

// The lines of a settings file with the lines of `updates` keys given their
// new value and those of `removals` dropped; the rest is kept as it stands.
struct settingsEdit {
  std::vector<std::string> lines;
  std::set<std::string> written;  // the updated keys that had a line
  Removed removed;                // key -> first non-empty former value
};

Result<settingsEdit> editSettings(const std::string& path, std::string_view content,
                                  const std::map<std::string, std::string>& updates,
                                  const std::vector<std::string>& removals, bool exportIsKey) {
  std::vector<lib::dotenv::Span> spans;
  auto entries = lib::dotenv::Parse(content, &spans);
  // Rewriting a file that does not parse could turn its broken part into
  // settings nobody wrote.
  if (!entries.ok()) {
    return Errorf("can't safely edit %s: %v; fix it by hand", path, entries.error());
  }
  settingsEdit edit;
  std::vector<std::string> lines = lib::base::Split(content, "\n");
  std::vector<std::vector<size_t>> startsOn(lines.size() + 1);  // entries by their first line
  for (size_t e = 0; e < entries->size(); ++e) {
    startsOn[static_cast<size_t>(spans[e].first - 1)].push_back(e);
  }
  std::set<std::string> toRemove(removals.begin(), removals.end());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<size_t>& here = startsOn[i];
    const lib::dotenv::Entry* touched = nullptr;
    for (size_t e : here) {
      const lib::dotenv::Entry& entry = (*entries)[e];
      if (!toRemove.count(entry.key) && !updates.count(entry.key)) continue;
      // The export line is kept and its key stays out of `written`, which makes updateEnvFile
      // append a plain line for it. A key to remove does not get this exception.
      if (!exportIsKey && !toRemove.count(entry.key) && IsExportLine(lines[i])) continue;
      // The loop replaces or drops one physical line; doing so to the first line of a longer value
      // would leave its tail behind as stray text.
      if (spans[e].last != spans[e].first) {
        return Errorf("can't safely edit %s: %s spans several lines; remove it by hand", path,
                      entry.key);
      }
      // Replacing or dropping the line would take the neighbouring entry with it.
      if (here.size() > 1) {
        return Errorf(
            "can't safely edit %s: %s shares its line with another setting; edit it by "
            "hand",
            path, entry.key);
      }
      touched = &entry;
    }
    // Comments, blank lines, other keys and the inner lines of other keys' long values all pass
    // through here unchanged.
    if (!touched) {
      edit.lines.push_back(lines[i]);
      continue;
    }
    // Removal is tested before update. A key given in both lists loses its line here, is appended
    // again by updateEnvFile, and then makes checkWritten refuse the whole edit.
    if (toRemove.count(touched->key)) {
      auto it = edit.removed.find(touched->key);
      if (it == edit.removed.end()) {
        // For K=, K=k1, K=k2 the first line stores "", the second replaces it with "k1", and the
        // third finds a non-empty value and changes nothing.
        edit.removed.emplace(touched->key, touched->value);
      } else if (it->second.empty()) {
        it->second = touched->value;
      }
      continue;
    }
    // Each line of a repeated key gets the new value, so the outcome does not hang on which
    // duplicate a reader prefers.
    edit.lines.push_back(config::SettingsLine(touched->key, updates.at(touched->key)));
    edit.written.insert(touched->key);
  }
  return edit;
}

// Whether `text` reads back with every update's value and no removed key.
Status checkWritten(const std::string& path, std::string_view text,
                    const std::map<std::string, std::string>& updates,
                    const std::vector<std::string>& removals) {
  auto entries = lib::dotenv::Parse(text);
  bool same = entries.ok();
  for (auto it = updates.begin(); same && it != updates.end(); ++it) {
    // Lookup gives an optional, so an absent key differs even from an update to the empty string.
    same = lib::dotenv::Lookup(*entries, it->first) == it->second;
  }
  for (auto it = removals.begin(); same && it != removals.end(); ++it) {
    same = !lib::dotenv::Lookup(*entries, *it).has_value();
  }
  if (same) return lib::base::Ok();
  return Errorf("refusing to write %s: it would not read back as the values given", path);
}

}  // namespace

Result<Removed> updateEnvFile(const std::string& path,
                              const std::map<std::string, std::string>& updates,
                              const std::vector<std::string>& removals, const EnvFileStyle& style) {
  for (const auto& [key, value] : updates) {
    // All values are checked first, so a refused one leaves no folder, lock or file behind.
    TRY(config::RefuseUnsafeValue(key, value));
  }
  const std::string& name = style.name.empty() ? path : style.name;
  auto readable = lib::sys::ReadRegularFile(path, lib::dotenv::kMaxFileBytes);
  bool missing = !readable.ok() && lib::base::Is(readable.error(), lib::sys::ErrNotExist);
  // Removing keys from a file that is not there is already done; even style.seed is not written in
  // this case.
  if (updates.empty() && missing) return Removed();

  TRY(ensureEnvDir(path, style.dirMode));
  // A link is written through to its file, never replaced by one; the lock
  // is the link's, so none is left beside a file in someone's dotfiles.
  const std::string file = TRY(config::SettingsFileTarget(path));
  auto lock = config::LockSettingsFile(path);
  if (!lock.ok()) return lock.error();
  // Tested under the lock, so that the seed does not overwrite a file that another holder of the
  // lock has just created.
  if (style.seed && !lib::sys::Exists(file)) {
    TRY(Wrapf(config::WriteSettingsFile(file, *style.seed), "failed to create %s: %w", name));
  }
  // Read again under the lock: another writer may have changed it meanwhile.
  auto content = lib::sys::ReadRegularFile(file, lib::dotenv::kMaxFileBytes);
  missing = !content.ok() && lib::base::Is(content.error(), lib::sys::ErrNotExist);
  // A missing file is acceptable only without a seed; once seeded, the file has to be there.
  if (!content.ok() && (!missing || style.seed)) {
    return Errorf("failed to read %s: %w", name, content.error());
  }

  settingsEdit edit;
  if (!missing) edit = TRY(editSettings(path, *content, updates, removals, style.exportIsKey));
  std::vector<std::string>& out = edit.lines;
  // Splitting "A=1\n" leaves an empty last element. Dropping it puts an appended B=2 right below
  // A=1, and the final line break is added back after the join.
  if (style.tidyEnd) {
    while (!out.empty() && IsBlank(out.back())) out.pop_back();
  }
  for (const auto& [key, value] : updates) {  // std::map: sorted by name
    if (!edit.written.count(key)) out.push_back(config::SettingsLine(key, value));
  }
  std::string text = lib::base::Join(out, "\n");
  if (style.tidyEnd) text += "\n";
  // Comes before the write, so a refusal leaves the content just read in place.
  TRY(checkWritten(path, text, updates, removals));
  TRY(Wrapf(config::WriteSettingsFile(file, text), "failed to write %s: %w", name));
  return edit.removed;
}

std::vector<std::string> droppedKeys(const Removed& removed, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    // Presence decides, not the value: a key that only had empty lines is reported too.
    if (removed.count(k)) out.push_back(k);
  }
  return out;
}

}  // namespace commands
