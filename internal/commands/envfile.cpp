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

namespace commands {

using lib::base::Errorf;
using lib::base::Result;

namespace {

bool IsRESpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdent(char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9');
}

// Matches ^\s*(export\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*= at `line`; on a match
// gives the key and the offset just past the "=".
bool MatchKeyPrefix(std::string_view line, std::string* key, size_t* end) {
  size_t i = 0;
  while (i < line.size() && IsRESpace(line[i])) ++i;
  auto identFrom = [&](size_t p) -> bool {
    if (p >= line.size() || !IsIdentStart(line[p])) return false;
    size_t q = p;
    while (q < line.size() && IsIdent(line[q])) ++q;
    size_t r = q;
    while (r < line.size() && IsRESpace(line[r])) ++r;
    if (r >= line.size() || line[r] != '=') return false;
    *key = std::string(line.substr(p, q - p));
    *end = r + 1;
    return true;
  };
  if (line.substr(i, 6) == "export" && i + 6 < line.size() && IsRESpace(line[i + 6])) {
    size_t p = i + 6;
    while (p < line.size() && IsRESpace(line[p])) ++p;
    if (identFrom(p)) return true;
  }
  return identFrom(i);
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' '; });
}

}  // namespace

EnvLine envLine(std::string_view line) {
  auto parsed = lib::dotenv::ParseLine(line);
  if (parsed.ok()) {
    if (*parsed) return EnvLine{(*parsed)->key, (*parsed)->value, false};
    return EnvLine{};
  }
  std::string key;
  size_t end = 0;
  if (MatchKeyPrefix(line, &key, &end)) {
    return EnvLine{key, lib::base::TrimSpace(line.substr(end)), true};
  }
  return EnvLine{};
}

bool closesLater(const std::vector<std::string>& lines, size_t i) {
  std::string text = i < lines.size() ? lines[i] : "";
  for (size_t j = i + 1; j < lines.size(); ++j) {
    text += "\n";
    text += lines[j];
    if (lib::dotenv::Parse(text).ok()) return true;
  }
  return false;
}

std::map<std::string, std::string> envFileValues(const std::string& path) {
  std::map<std::string, std::string> out;
  auto content = lib::sys::ReadFile(path);
  if (!content.ok()) return out;
  for (const std::string& line : lib::base::Split(*content, "\n")) {
    EnvLine l = envLine(line);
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
  auto content = lib::sys::ReadFile(path);
  if (!content.ok()) return Errorf("failed to back up %s: %w", path, content.error());
  std::string name = path + ".backup." + lib::base::Now().Local().Format(lib::base::kLayoutStamp);
  if (auto s = config::WriteSettingsFile(name, *content); !s.ok()) {
    return Errorf("failed to back up %s: %w", path, s.error());
  }
  return name;
}

Result<Removed> updateEnvFile(const std::string& path,
                              const std::map<std::string, std::string>& updates,
                              const std::vector<std::string>& removals) {
  for (const auto& [key, value] : updates) {
    TRY(config::RefuseUnsafeValue(key, value));
  }
  Removed removed;
  auto content = lib::sys::ReadFile(path);
  bool missing = !content.ok() && lib::base::Is(content.error(), lib::sys::ErrNotExist);
  if (updates.empty() && missing) return removed;

  std::string dir = DirOf(path);
  if (!dir.empty()) {
    if (auto s = lib::sys::MkdirAll(dir, 0700); !s.ok()) {
      return Errorf("failed to create config directory: %w", s.error());
    }
  }
  if (!content.ok() && !missing) return Errorf("failed to read %s: %w", path, content.error());

  std::vector<std::string> lines;
  if (!missing) lines = lib::base::Split(*content, "\n");
  std::set<std::string> toRemove(removals.begin(), removals.end());
  std::set<std::string> written;
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    EnvLine l = envLine(lines[i]);
    bool remove = !l.key.empty() && toRemove.count(l.key);
    bool update = !l.key.empty() && updates.count(l.key);
    if (l.unparsed && (remove || update) && closesLater(lines, i)) {
      return Errorf("can't safely edit %s: %s spans several lines; remove it by hand", path, l.key);
    }
    if (remove) {
      auto it = removed.find(l.key);
      if (it == removed.end()) {
        removed.emplace(l.key, l.value);
      } else if (it->second.empty()) {
        it->second = l.value;
      }
      continue;
    }
    if (update) {
      out.push_back(l.key + "=" + updates.at(l.key));
      written.insert(l.key);
      continue;
    }
    out.push_back(lines[i]);
  }
  while (!out.empty() && IsBlank(out.back())) out.pop_back();
  for (const auto& [key, value] : updates) {  // std::map: sorted by name
    if (!written.count(key)) out.push_back(key + "=" + value);
  }
  std::string text = lib::base::Join(out, "\n") + "\n";
  if (auto s = config::WriteSettingsFile(path, text); !s.ok()) {
    return Errorf("failed to write %s: %w", path, s.error());
  }
  return removed;
}

std::vector<std::string> droppedKeys(const Removed& removed, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    if (removed.count(k)) out.push_back(k);
  }
  return out;
}

}  // namespace commands
