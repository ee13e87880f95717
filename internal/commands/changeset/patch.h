#pragma once

// Unified diffs (git's format or the plain one) read into file sections and
// applied to stored content, strictly: every context and removed line must
// match byte for byte. Pure functions: no network, no disk.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"

namespace commands::changeset {

// Lines refer to the diff text they were read from, which must outlive
// them: a large diff is held once, not once more line by line.
struct patchLine {
  std::string_view Text;   // into the diff text
  char Kind = ' ';         // ' ' context, '+' added, '-' removed
  bool NoNewline = false;  // a "\\ No newline at end of file" marker followed
};

struct hunk {
  int64_t OldStart = 0;
  int64_t OldCount = 0;
  int64_t NewStart = 0;
  int64_t NewCount = 0;
  std::vector<patchLine> Lines;

  // "@@ -%d,%d +%d,%d @@"
  std::string header() const;
};

struct filePatch {
  std::string OldPath;  // empty: /dev/null, a file to create
  std::string NewPath;  // empty: /dev/null (or git's deleted file mode), a file to delete
  std::vector<hunk> Hunks;
  // A git copy: the old path stays.
  bool Copy = false;
  // Why the section cannot be applied (a binary change, a rename or copy
  // without content); empty for an ordinary section.
  std::string Unsupported;
};

// The sections of the diff; their lines point into `text`. A "---" line
// must be followed by its "+++" line, and a header path is either a path or
// exactly /dev/null.
lib::base::Result<std::vector<filePatch>> parseUnifiedDiff(std::string_view text);

// A ---/+++ header's path: a C-quoted name read as git writes it (escapes
// and all), else cut at the first TAB and trimmed; /dev/null as empty, one
// a/ or b/ prefix removed. A malformed quote is an error that never quotes
// the text.
lib::base::Result<std::string> headerPath(std::string_view raw);

// The content's lines without their line feeds, and whether it ended in one.
std::pair<std::vector<std::string>, bool> splitLines(std::string_view content);

lib::base::Result<std::string> applyPatch(std::string_view base, const filePatch& patch);

// What `changeset apply` refuses before it reads anything: a path the
// changeset cannot hold (see unsafePathReason), a path named by two
// sections, a section that cannot be applied.
lib::base::Status checkSections(const std::vector<filePatch>& sections);

}  // namespace commands::changeset
