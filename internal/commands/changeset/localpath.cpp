// The one rule for the names a changeset's files may have, called by every
// door in (apply, save from paths, from git and from a workspace) and by the
// download before it writes anything; and the checks of a parsed diff before
// anything is read from the service.

#include <utf8proc.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "internal/commands/changeset/patch.h"
#include "internal/commands/changeset/shared.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/strconv.h"
#include "lib/base/text.h"

namespace commands::changeset {

using lib::base::Errorf;
using lib::base::HasPrefix;
using lib::base::Sprintf;

namespace {

// Code points HFS+ leaves out when it compares names, so that ".g\u200cit"
// is its ".git".
bool isHFSIgnorable(char32_t r) {
  return (r >= 0x200c && r <= 0x200f) || (r >= 0x202a && r <= 0x202e) ||
         (r >= 0x206a && r <= 0x206f) || r == 0xfeff;
}

std::string nfc(std::string_view s) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
      &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return std::string(s);
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return r;
}

// What a disk that ignores letter case, or one that normalises names, makes
// of a (valid UTF-8) name: its NFC form, each rune folded (the lower case of
// its upper case, as the simple folding relates them), composed again.
std::string foldKey(std::string_view name, bool dropIgnorable) {
  // Most names are ASCII, which folds and composes to its lower case.
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return lib::base::ToLower(name);
  std::string composed = nfc(name);
  std::string folded;
  folded.reserve(composed.size());
  for (size_t i = 0; i < composed.size();) {
    lib::base::RuneAt r = lib::base::DecodeRune(std::string_view(composed).substr(i));
    i += static_cast<size_t>(r.size);
    if (dropIgnorable && isHFSIgnorable(r.rune)) continue;
    lib::base::AppendRune(folded, lib::base::ToLowerRune(lib::base::ToUpperRune(r.rune)));
  }
  return nfc(folded);
}

// The reserved names, without their dot, and the start of the short (8.3)
// name NTFS gives each.
struct reservedName {
  std::string_view bare;    // "git"
  std::string_view short_;  // "git~"
};
constexpr reservedName kReserved[] = {{"git", "git~"}, {"corvane", "corvan~"}};

// Whether a (valid UTF-8) element names a reserved folder on some disk this
// program writes to: in any letter case, with HFS+'s ignorable code points
// left out, and NTFS's trailing dots and blanks and its ":" streams cut
// off; or as NTFS's short name of one (GIT~1).
std::string reservedAlias(std::string_view part) {
  std::string key = foldKey(part, true);
  if (size_t colon = key.find(':'); colon != std::string::npos) key.erase(colon);
  while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
  for (const reservedName& r : kReserved) {
    if (key.size() == r.bare.size() + 1 && key[0] == '.' && key.substr(1) == r.bare)
      return "." + std::string(r.bare);
    if (key.size() == r.short_.size() + 1 && HasPrefix(key, r.short_) && key.back() >= '1' &&
        key.back() <= '4')
      return "." + std::string(r.bare);
  }
  return "";
}

// The control character of a valid UTF-8 name that a terminal would obey:
// C0 (NUL too) but the tab, DEL, C1. Nullopt when none.
std::optional<char32_t> controlIn(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    lib::base::RuneAt r = lib::base::DecodeRune(name.substr(i));
    i += static_cast<size_t>(r.size);
    if ((r.rune < 0x20 && r.rune != '\t') || r.rune == 0x7f || (r.rune >= 0x80 && r.rune <= 0x9f))
      return r.rune;
  }
  return std::nullopt;
}

// Whether the path's ".." elements, read one after another, lead above
// the folder it starts from.
bool climbsAboveRoot(std::string_view path) {
  int64_t depth = 0;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

bool isReservedComponent(std::string_view part) {
  auto same = [&](std::string_view name) {
    if (part.size() != name.size()) return false;
    for (size_t i = 0; i < part.size(); ++i) {
      char c = part[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != name[i]) return false;
    }
    return true;
  };
  return same(".git") || same(kManifestDir);
}

std::string unsafePathReason(std::string_view path) {
  if (path.empty()) return "the path is empty";
  if (!lib::base::ValidUTF8(path)) {
    return "the path is not valid UTF-8, which the service would store with U+FFFD in its place";
  }
  if (std::optional<char32_t> c = controlIn(path)) {
    return Sprintf("the path holds the control character %U", static_cast<int64_t>(*c));
  }
  if (path.find('\\') != std::string_view::npos) {
    return "the path holds a backslash, which a download writes as a folder separator";
  }
  if (path[0] == '/') return "the path is absolute";
  if (path.back() == '/') return "the path ends in /, which a download writes as a folder";
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return "the path has an empty element";
    if (part == "..") {
      // sub/../x stays below the root; only its spelling is refused.
      if (climbsAboveRoot(path)) return "the path climbs above the root";
      return "the path has a .. element, which a download reads as the folder above";
    }
    if (part == ".") return "the path has a . element";
    if (part.size() > kMaxNameBytes) {
      return Sprintf("the path element %s is longer than %d bytes", quotedName(part),
                     static_cast<int64_t>(kMaxNameBytes));
    }
    if (std::string alias = reservedAlias(part); !alias.empty()) {
      return isReservedComponent(part)
                 ? "the path goes into a " + std::string(part) + " folder"
                 : Sprintf("the path element %s is the %s folder on NTFS or HFS+", quotedName(part),
                           alias);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "";
}

std::string nameKey(std::string_view name) {
  return foldKey(name, false);
}

std::optional<nameClash> findNameClash(const std::vector<std::string>& kept,
                                       const std::vector<std::string>& added) {
  std::vector<nameClash> all = findNameClashes(kept, added, 1);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::vector<nameClash> findNameClashes(const std::vector<std::string>& kept,
                                       const std::vector<std::string>& added, size_t limit) {
  struct seen {
    std::string name;
    bool folder;
    bool added;
    std::string_view path;  // the first path that holds the name
  };
  std::map<std::string, seen> byKey;
  // A name of `added` that meets another spelling of itself, or the same
  // name as a file and a folder; names of `kept` are not judged among
  // themselves (the version may hold them already).
  auto add = [&](std::string_view name, bool folder, bool isAdded,
                 std::string_view whole) -> std::optional<nameClash> {
    auto [at, fresh] =
        byKey.try_emplace(nameKey(name), seen{std::string(name), folder, isAdded, whole});
    if (fresh) return std::nullopt;
    seen& s = at->second;
    if (s.name == name && s.folder == folder) {
      s.added = s.added || isAdded;
      return std::nullopt;
    }
    if (!isAdded && !s.added) return std::nullopt;
    return nameClash{s.name, std::string(name), s.name == name, "", std::string(s.path)};
  };
  auto addPath = [&](std::string_view path, bool isAdded) -> std::optional<nameClash> {
    std::string_view whole = path;
    bool folderOnly = !path.empty() && path.back() == '/';
    if (folderOnly) path.remove_suffix(1);
    std::optional<nameClash> c;
    for (size_t slash = path.find('/'); !c && slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      c = add(path.substr(0, slash), true, isAdded, whole);
    }
    if (!c) c = add(path, folderOnly, isAdded, whole);
    if (c) c->path = std::string(whole);
    return c;
  };
  // A path that meets another name is not itself kept: each later one is
  // judged against the names before it.
  std::vector<nameClash> out;
  for (const std::string& p : kept) {
    if (out.size() >= limit) break;
    if (auto c = addPath(p, false)) out.push_back(std::move(*c));
  }
  for (const std::string& p : added) {
    if (out.size() >= limit) break;
    if (auto c = addPath(p, true)) out.push_back(std::move(*c));
  }
  return out;
}

std::string clashReason(const nameClash& c) {
  if (c.fileAndFolder) return Sprintf("%s would be both a file and a folder", quotedName(c.first));
  // Twins that differ only in how a letter is composed look alike quoted:
  // their code points are shown.
  bool alike = looksAlike(quotedName(c.first), quotedName(c.second));
  return Sprintf(
      "%s and %s differ only in letter case or Unicode normalisation, which a disk that ignores "
      "case or normalises names keeps as one file",
      quotedName(c.first, alike), quotedName(c.second, alike));
}

// Sections that cannot be applied, and a path named by two sections, are
// refused before anything is read from the service.
lib::base::Status checkSections(const std::vector<filePatch>& sections) {
  std::set<std::string> seen;
  std::vector<std::string> written;
  for (const filePatch& p : sections) {
    for (const std::string* path : {&p.OldPath, &p.NewPath}) {
      if (path->empty()) continue;
      if (std::string why = unsafePathReason(*path); !why.empty()) {
        return Errorf("invalid patch: %s cannot be a path of the changeset: %s", quotedName(*path),
                      why);
      }
    }
    if (!p.NewPath.empty()) written.push_back(p.NewPath);
  }
  for (const filePatch& p : sections) {
    std::set<std::string> paths;
    if (!p.OldPath.empty()) paths.insert(p.OldPath);
    if (!p.NewPath.empty()) paths.insert(p.NewPath);
    for (const std::string& path : paths) {
      if (!seen.insert(path).second) {
        return Errorf("invalid patch: %s is changed by more than one section", quotedName(path));
      }
    }
  }
  if (auto clash = findNameClash({}, written)) {
    return Errorf("invalid patch: %s", clashReason(*clash));
  }
  for (const filePatch& p : sections) {
    if (p.Unsupported.empty()) continue;
    std::string what = p.OldPath.empty() || p.NewPath.empty() || p.OldPath == p.NewPath
                           ? shownName(p.NewPath.empty() ? p.OldPath : p.NewPath)
                           : shownName(p.OldPath) + " -> " + shownName(p.NewPath);
    return Errorf("%s: cannot apply %s; save the file itself with 'corvane changeset save' instead",
                  what, p.Unsupported);
  }
  return lib::base::Ok();
}

namespace {

// What a line would drop or change: a tab (a blank), a control character,
// bytes that are not UTF-8; and a leading quote, which would read as the
// quoted form. (Bidirectional controls are the output stream's to show.)
bool showsAsItIs(std::string_view name) {
  return !name.empty() && name[0] != '"' && lib::base::ValidUTF8(name) &&
         !controlIn(name).has_value() && name.find('\t') == std::string_view::npos;
}

}  // namespace

std::string quotedName(std::string_view name, bool codePoints) {
  // The key is masked before the quoting changes the bytes around it, and
  // before the cut, which could leave a piece of it.
  std::string masked = lib::base::Redact(name);
  auto quote = [&](std::string_view s) {
    return codePoints ? lib::base::QuoteToASCII(s) : lib::base::Quote(s);
  };
  if (masked.size() <= kShownNameBytes) return quote(masked);
  size_t cut = kShownNameCut;
  while (cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xc0) == 0x80) --cut;
  return quote(std::string_view(masked).substr(0, cut)) +
         Sprintf("... (%d bytes)", static_cast<int64_t>(name.size()));
}

std::string shownName(std::string_view name) {
  if (showsAsItIs(name) && name.size() <= kShownNameBytes) return std::string(name);
  return quotedName(name);
}

bool looksAlike(std::string_view a, std::string_view b) {
  return a != b && nfc(a) == nfc(b);
}

std::string deletionWord(std::string_view name, bool codePoints) {
  if (codePoints) return lib::base::QuoteToASCII(name);
  // A word of a command line cannot hold a NUL; a control character is
  // easier read, and pasted, in the quoted form than raw.
  if (name.empty() || (showsAsItIs(name) && name.find('\0') == std::string_view::npos))
    return std::string(name);
  return Sprintf("%q", name);
}

std::optional<std::string> unquoteShown(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  auto hex = [&](size_t at, size_t n) -> std::optional<uint32_t> {
    if (at + n > s.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = at; i < at + n; ++i) {
      char c = s[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    static constexpr std::string_view kLetters = "abfnrtv\\\"", kBytes = "\a\b\f\n\r\t\v\\\"";
    if (size_t k = kLetters.find(s[i]); k != std::string_view::npos) {
      out += kBytes[k];
      continue;
    }
    char e = s[i];
    if (e >= '0' && e <= '7') {
      if (i + 2 >= s.size()) return std::nullopt;
      uint32_t v = 0;
      for (size_t j = i; j < i + 3; ++j) {
        if (s[j] < '0' || s[j] > '7') return std::nullopt;
        v = v * 8 + static_cast<uint32_t>(s[j] - '0');
      }
      if (v > 0xff) return std::nullopt;
      out += static_cast<char>(v);
      i += 2;
      continue;
    }
    size_t n = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    std::optional<uint32_t> v = n ? hex(i + 1, n) : std::nullopt;
    if (!v) return std::nullopt;
    if (e == 'x') {
      out += static_cast<char>(*v);
    } else {
      if (*v > 0x10ffff || (*v >= 0xd800 && *v <= 0xdfff)) return std::nullopt;
      lib::base::AppendRune(out, static_cast<char32_t>(*v));
    }
    i += n;
  }
  return out;
}

}  // namespace commands::changeset
