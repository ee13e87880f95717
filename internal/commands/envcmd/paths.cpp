// Path forms of the environment files: absolute and cleaned.

#include "internal/commands/envcmd/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/sys/fs.h"

namespace commands::envcmd {

// Normalizes paths by their text alone, without looking at the disk or resolving links. AbsPath
// puts the working folder in front of a relative path and leaves the cleaning to CleanPath:
// "/a/./b//../c" becomes "/a/c".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The last part ends at path.size(), which then moves i one past it and stops the loop.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        // A relative path keeps leading "..", as in "../../x"; at the root they are dropped.
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += "/";
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

lib::base::Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer is too small, so it is doubled and tried again.
    if (errno != ERANGE) return lib::sys::PathErr("getwd", ".", errno);
    buf.resize(buf.size() * 2);
  }
  return CleanPath(std::string(buf.data()) + "/" + std::string(path));
}

}  // namespace commands::envcmd
