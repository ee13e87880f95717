// The unified-diff reader and the patcher: no crash on any diff; every
// section whose hunks are in order and hold the line counts their headers
// give applies to the file its old side describes, giving its new side; a
// deletion comes only from an explicit /dev/null or git's deleted file mode,
// never from a "---" without its "+++"; every path that apply's checks let
// through is one the rule of names takes, as fuzz/names.h reads its words
// (UTF-8 without controls, below the root, no spelling of .git or .corvane
// on any disk), and no two new sides are twins on a disk that folds case or
// normalises names; and git's quoted paths are read as a reading of our own
// here reads them: any name quoted as git quotes it comes back as it was, in
// the headers and in the rename lines, and a quoted header is taken exactly
// when that reading takes it, as the name it gives.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/names.h"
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

// A name quoted as git quotes it: the escapes it has letters for, octal
// for other controls and, by `octalHigh` (core.quotePath), for bytes above
// ASCII.
std::string gitQuote(std::string_view name, bool octalHigh) {
  static const char kHex[] = "01234567";
  std::string out = "\"";
  for (unsigned char c : name) {
    switch (c) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && octalHigh)) {
      out += '\\';
      out += kHex[c >> 6];
      out += kHex[(c >> 3) & 7];
      out += kHex[c & 7];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The name a quoted header holds, read as git writes one: the bytes up to
// the closing quote with git's escapes read; after the quote only blanks,
// or a tab and what follows it. Nullopt for anything else.
std::optional<std::string> gitUnquote(std::string_view s) {
  if (s.empty() || s[0] != '"') return std::nullopt;
  std::string name;
  size_t i = 1;
  for (;; ++i) {
    if (i >= s.size()) return std::nullopt;
    char c = s[i];
    if (c == '"') break;
    if (c != '\\') {
      name += c;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    char e = s[i];
    const char* letters = "abtnvfr";
    if (const char* at = e ? std::strchr(letters, e) : nullptr) {
      name += "\a\b\t\n\v\f\r"[at - letters];
    } else if (e == '"' || e == '\\') {
      name += e;
    } else if (e >= '0' && e <= '3' && i + 2 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' &&
               s[i + 2] >= '0' && s[i + 2] <= '7') {
      name += static_cast<char>((e - '0') * 64 + (s[i + 1] - '0') * 8 + (s[i + 2] - '0'));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  std::string_view after = s.substr(i + 1);
  if (!after.empty() && after[0] != '\t' &&
      after.find_first_not_of(" \t\r\v\f") != std::string_view::npos)
    return std::nullopt;
  return name;
}

// A side's name without git's a/ or b/; /dev/null as no name.
std::string sideOf(std::string name) {
  if (name == "/dev/null") return "";
  if (name.size() >= 2 && (name[0] == 'a' || name[0] == 'b') && name[1] == '/') name.erase(0, 2);
  return name;
}

// Names quoted as git quotes them, in the ---/+++ headers and the diff
// --git and rename lines, read back as they were.
void checkQuotedNames(std::string_view bytes) {
  if (bytes.size() < 2) return;
  const bool octalHigh = bytes[0] & 1, rename = bytes[0] & 2;
  bytes.remove_prefix(1);
  size_t cut = bytes.find('\0');
  std::string from(bytes.substr(0, cut));
  std::string to =
      rename && cut != std::string_view::npos ? std::string(bytes.substr(cut + 1)) : from;
  if (from.empty() || to.empty()) return;
  std::string a = gitQuote("a/" + from, octalHigh), b = gitQuote("b/" + to, octalHigh);
  std::string diff = "diff --git " + a + " " + b + "\n";
  if (rename) {
    diff += "similarity index 90%\nrename from " + gitQuote(from, octalHigh) + "\nrename to " +
            gitQuote(to, octalHigh) + "\n";
  }
  diff += "--- " + a + "\n+++ " + b + "\n@@ -1 +1 @@\n-x\n+y\n";
  auto got = commands::changeset::parseUnifiedDiff(diff);
  if (!got.ok()) fuzz::Fail("git's quoted names were refused", got.error().Text());
  fuzz::Check(got->size() == 1, "git's quoted names gave another number of sections", diff);
  fuzz::Check((*got)[0].OldPath == from, "a quoted old name came back otherwise",
              (*got)[0].OldPath);
  fuzz::Check((*got)[0].NewPath == to, "a quoted new name came back otherwise", (*got)[0].NewPath);
}

// A header that starts with a quote is taken exactly when gitUnquote takes
// it, as the name gitUnquote reads.
void checkQuotedHeader(std::string_view line) {
  if (line.empty() || line[0] != '"' || line.find('\n') != std::string_view::npos) return;
  std::string diff = "--- " + std::string(line) + "\n+++ b/x\n@@ -1 +1 @@\n-x\n+y\n";
  auto got = commands::changeset::parseUnifiedDiff(diff);
  std::optional<std::string> want = gitUnquote(line);
  if (!want) {
    fuzz::Check(!got.ok(), "a quoted header git would not write was taken", std::string(line));
    return;
  }
  std::string side = sideOf(*want);
  if (side.empty() && *want != "/dev/null") {
    fuzz::Check(!got.ok(), "a quoted header naming no path was taken", std::string(line));
    return;
  }
  if (!got.ok()) fuzz::Fail("a quoted header git writes was refused", got.error().Text());
  fuzz::Check((*got)[0].OldPath == side, "a quoted header was read otherwise", (*got)[0].OldPath);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  checkQuotedNames(text);
  checkQuotedHeader(text);
  auto patches = commands::changeset::parseUnifiedDiff(text);
  if (!patches.ok()) return 0;
  bool explicitDeletion = text.find("/dev/null") != std::string_view::npos ||
                          text.find("deleted file mode ") != std::string_view::npos;
  if (commands::changeset::checkSections(*patches).ok()) {
    fuzz::Twins twins;
    for (const filePatch& p : *patches) {
      for (const std::string* path : {&p.OldPath, &p.NewPath}) {
        if (path->empty()) continue;
        const std::string why = fuzz::RefusedName(*path);
        if (!why.empty()) fuzz::Fail(("apply would upload " + why).c_str(), *path);
      }
      if (p.NewPath.empty()) continue;
      const std::string pair = twins.Add(p.NewPath);
      fuzz::Check(pair.empty(), "apply would write names a disk keeps as one", pair);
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
