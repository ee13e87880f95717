// The one rule for the paths a changeset's files may have on disk, and the
// checks of a parsed diff before anything is read from the service.

#include <set>

#include "internal/commands/changeset/patch.h"
#include "internal/commands/changeset/shared.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/sys/path.h"

namespace commands::changeset {

using lib::base::Errorf;
using lib::base::HasPrefix;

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
  if (path.find('\0') != std::string_view::npos) return "the path holds a NUL byte";
  // A backslash is a folder separator to some tools and to the download.
  std::string p = lib::base::ReplaceAll(path, "\\", "/");
  if (p[0] == '/') return "the path is absolute";
  std::string clean = lib::sys::CleanPath(p);
  if (clean == ".." || HasPrefix(clean, "../")) return "the path climbs above the root";
  if (clean != p || clean == ".") return "the path is not in its plain form (" + clean + ")";
  for (const std::string& part : lib::base::Split(p, "/")) {
    if (isReservedComponent(part)) return "the path goes into a " + part + " folder";
  }
  return "";
}

// Sections that cannot be applied, and a path named by two sections, are
// refused before anything is read from the service.
lib::base::Status checkSections(const std::vector<filePatch>& sections) {
  std::set<std::string> seen;
  for (const filePatch& p : sections) {
    for (const std::string* path : {&p.OldPath, &p.NewPath}) {
      if (path->empty()) continue;
      if (std::string why = unsafePathReason(*path); !why.empty()) {
        return Errorf("invalid patch: %q cannot be a path of the changeset: %s", *path, why);
      }
    }
  }
  for (const filePatch& p : sections) {
    std::set<std::string> paths;
    if (!p.OldPath.empty()) paths.insert(p.OldPath);
    if (!p.NewPath.empty()) paths.insert(p.NewPath);
    for (const std::string& path : paths) {
      if (!seen.insert(path).second) {
        return Errorf("invalid patch: %s is changed by more than one section", path);
      }
    }
  }
  for (const filePatch& p : sections) {
    if (p.Unsupported.empty()) continue;
    std::string what = p.OldPath.empty() || p.NewPath.empty() || p.OldPath == p.NewPath
                           ? (p.NewPath.empty() ? p.OldPath : p.NewPath)
                           : p.OldPath + " -> " + p.NewPath;
    return Errorf("%s: cannot apply %s; save the file itself with 'corvane changeset save' instead",
                  what, p.Unsupported);
  }
  return lib::base::Ok();
}

}  // namespace commands::changeset
