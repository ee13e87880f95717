// The unified-diff reader and the patcher: no crash on any diff; every
// section whose hunks are in order and hold the line counts their headers
// give applies to the file its old side describes, giving its new side; a
// deletion comes only from an explicit /dev/null or git's deleted file mode,
// never from a "---" without its "+++"; and every path that apply's checks
// let through is a plain path below the root, outside .git and .corvane.

#include <string>
#include <vector>

#include "fuzz/check.h"
#include "internal/commands/changeset/patch.h"

namespace {

using commands::changeset::filePatch;
using commands::changeset::hunk;

// A line no diff of the fuzzer matches by chance.
std::string filler(size_t n) {
  return "\x01 filler " + std::to_string(n);
}

bool wellFormed(const filePatch& p) {
  if (!p.Unsupported.empty() || p.Hunks.empty() || p.OldPath.empty() || p.NewPath.empty()) {
    return false;
  }
  int64_t next = 1;  // the first old line the next hunk may start at
  for (const hunk& h : p.Hunks) {
    int64_t oldCount = 0, newCount = 0;
    for (const auto& l : h.Lines) {
      if (l.NoNewline) return false;
      if (l.Kind != '+') ++oldCount;
      if (l.Kind != '-') ++newCount;
    }
    if (oldCount != h.OldCount || newCount != h.NewCount || h.OldCount == 0) return false;
    if (h.OldStart < next || h.OldStart > 100000) return false;
    next = h.OldStart + h.OldCount;
  }
  return true;
}

// An independent reading of "local": relative, no empty, "." or ".."
// element, no .git or .corvane element in any case; "\\" separates too.
bool isLocal(std::string path) {
  if (path.empty()) return false;
  for (char& c : path) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (path[0] == '/' || path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    std::string part =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part == ".git" || part == ".corvane")
      return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  auto patches = commands::changeset::parseUnifiedDiff(text);
  if (!patches.ok()) return 0;
  bool explicitDeletion = text.find("/dev/null") != std::string_view::npos ||
                          text.find("deleted file mode ") != std::string_view::npos;
  if (commands::changeset::checkSections(*patches).ok()) {
    for (const filePatch& p : *patches) {
      for (const std::string* path : {&p.OldPath, &p.NewPath}) {
        if (!path->empty()) fuzz::Check(isLocal(*path), "apply would upload a foreign path", *path);
      }
    }
  }
  for (const filePatch& p : *patches) {
    // (A section that cannot be applied is refused whatever its paths.)
    if (p.NewPath.empty() && p.Unsupported.empty()) {
      fuzz::Check(explicitDeletion, "a deletion without /dev/null or deleted file mode", p.OldPath);
    }
    // Any section may be refused, none may crash.
    (void)commands::changeset::applyPatch("a\nb\nc\n", p);
    if (!wellFormed(p)) continue;
    std::string base, want;
    int64_t line = 1;
    for (const hunk& h : p.Hunks) {
      for (; line < h.OldStart; ++line) {
        base += filler(line) + "\n";
        want += filler(line) + "\n";
      }
      for (const auto& l : h.Lines) {
        if (l.Kind != '+') base.append(l.Text).append("\n");
        if (l.Kind != '-') want.append(l.Text).append("\n");
      }
      line += h.OldCount;
    }
    base += filler(0) + "\n";  // a line after the last hunk
    want += filler(0) + "\n";
    auto got = commands::changeset::applyPatch(base, p);
    if (!got.ok()) fuzz::Fail("a well-formed section did not apply", got.error().Text());
    fuzz::Check(*got == want, "the patched file is not the section's new side", *got);
  }
  return 0;
}
