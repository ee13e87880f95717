// Lexical path cleaning, absolute paths and existence checks.

#include "lib/sys/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/sys/fs.h"

namespace lib::sys {

// Keeps a stack of the elements between slashes, which ".." pops, and joins what is left. AbsPath
// cleans through it after putting the working folder in front; only AbsPath and Exists ask the
// system.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." is never popped: "../../x" stays whole, "a/../.." pops a and then keeps one
      // "..", and "/../x" drops it at the root.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

lib::base::Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return PathErr("getwd", ".", errno);
    cwd.resize(cwd.size() * 2);
  }
  // Cut at the NUL getcwd wrote, or the buffer's padding would land inside the joined path.
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return CleanPath(cwd + "/" + std::string(path));
}

bool Exists(const std::string& path) {
  struct stat st;
  // Any stat failure, such as a folder that may not be searched, reads as absent.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace lib::sys
