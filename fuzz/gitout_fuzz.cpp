// git's output: a -z listing splits into its non-empty names and, written
// again, splits the same; a value keeps everything but the line break git
// ends it with; the status listing's entries, written again as git writes
// them, read back the same.

#include <string>
#include <vector>

#include "fuzz/check.h"
#include "lib/sys/git.h"

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    out += n;
    out += '\0';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const std::vector<std::string> names = lib::sys::SplitNUL(text);
  size_t bytes = 0;
  for (const std::string& n : names) {
    fuzz::Check(!n.empty() && n.find('\0') == std::string::npos, "a name empty or with a NUL", n);
    fuzz::Check(text.find(n) != std::string_view::npos, "a name the listing does not hold", n);
    bytes += n.size();
  }
  size_t nonNul = 0;
  for (char c : text) nonNul += c != '\0';
  fuzz::Check(bytes == nonNul, "the names lost or gained bytes");
  fuzz::Check(lib::sys::SplitNUL(Joined(names)) == names,
              "the names written again split otherwise");

  fuzz::Check(lib::sys::GitValue(std::string(text) + "\n") == text,
              "a value lost more than its end", text);

  const auto entries = lib::sys::ReadStatusZ(names);
  std::vector<std::string> again;
  for (const auto& e : entries) {
    fuzz::Check(!e.path.empty(), "a status entry without a path");
    fuzz::Check(!(e.x == '!' && e.y == '!'), "an ignored file listed");
    fuzz::Check(e.from.empty() || e.x == 'R' || e.x == 'C', "a source path of no rename or copy");
    again.push_back(std::string{e.x, e.y, ' '} + e.path);
    if (!e.from.empty()) again.push_back(e.from);
  }
  const auto reread = lib::sys::ReadStatusZ(lib::sys::SplitNUL(Joined(again)));
  fuzz::Check(reread.size() == entries.size(), "the status written again reads otherwise");
  for (size_t i = 0; i < entries.size(); ++i) {
    fuzz::Check(reread[i].x == entries[i].x && reread[i].y == entries[i].y &&
                    reread[i].path == entries[i].path && reread[i].from == entries[i].from,
                "a status entry written again reads otherwise", entries[i].path);
  }
  return 0;
}
