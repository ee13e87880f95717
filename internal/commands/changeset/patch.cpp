// The unified-diff reader and the strict patcher behind `changeset apply`.

#include "internal/commands/changeset/patch.h"

#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::changeset {

namespace {

using lib::base::Errorf;
using lib::base::HasPrefix;
using lib::base::Sprintf;
using lib::base::Wrapf;

const RE2& hunkHeaderRe() {
  static const RE2 re(R"(^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@)");
  return re;
}

// Decimal digits, saturating at the largest integer.
int64_t atoiSaturated(const std::string& digits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (char c : digits) {
    int64_t d = c - '0';
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

bool isOctal(char c) {
  return c >= '0' && c <= '7';
}

// The C-quoted name at the front of `s` as git writes one where a path holds
// a control byte, a quote, a backslash or (core.quotePath) a byte above
// ASCII: the bytes between the quotes with \a \b \t \n \v \f \r \" \\ and
// three-digit octal escapes read. `after` gets the text past the quote.
lib::base::Result<std::string> unquoteName(std::string_view s, std::string_view& after) {
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      after = s.substr(i + 1);
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == s.size()) break;
    static constexpr std::string_view kLetters = "abtnvfr\"\\", kBytes = "\a\b\t\n\v\f\r\"\\";
    if (size_t k = kLetters.find(s[i]); k != std::string_view::npos) {
      out += kBytes[k];
      continue;
    }
    if (s[i] < '0' || s[i] > '3' || i + 2 >= s.size() || !isOctal(s[i + 1]) || !isOctal(s[i + 2])) {
      return Errorf("the quoted path holds an escape git does not write");
    }
    out += static_cast<char>(((s[i] - '0') << 6) | ((s[i + 1] - '0') << 3) | (s[i + 2] - '0'));
    i += 2;
  }
  return Errorf("the quoted path has no closing quote");
}

// A quoted name that makes up all of `s`, but for blanks after it and, in a
// ---/+++ header, a TAB and what follows it (a time stamp).
lib::base::Result<std::string> wholeQuotedName(std::string_view s) {
  std::string_view after;
  std::string name = TRY(unquoteName(s, after));
  // Only blanks, or a tab and a time stamp, after it: nothing git or diff
  // would not write.
  if (!after.empty() && after[0] != '\t' &&
      after.find_first_not_of(" \t\r\v\f") != std::string_view::npos) {
    return Errorf("the quoted path has text after its closing quote");
  }
  return name;
}

// ASCII white space at either end removed; a name's other blanks (U+00A0,
// U+3000) are its own.
std::string_view trimASCIISpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t from = s.find_first_not_of(kSpace);
  if (from == std::string_view::npos) return {};
  return s.substr(from, s.find_last_not_of(kSpace) - from + 1);
}

// A header's name as written: a quoted one read; else, where a TAB ends it
// (git's mark after a name with a blank, diff's before a time stamp), every
// byte before the TAB, blanks too; else the text trimmed. A quote at either
// end of an unquoted name is half a quoted one.
lib::base::Result<std::string> headerName(std::string_view raw) {
  size_t lead = raw.find_first_not_of(' ');
  if (lead != std::string_view::npos && raw[lead] == '"') return wholeQuotedName(raw.substr(lead));
  size_t tab = raw.find('\t');
  std::string_view name = tab != std::string_view::npos ? raw.substr(0, tab) : trimASCIISpace(raw);
  if (!name.empty() && (name.front() == '"' || name.back() == '"')) {
    return Errorf("the path has a closing quote without its opening quote");
  }
  return std::string(name);
}

// A side's path: /dev/null as empty, one a/ or b/ prefix removed.
std::string sidePathOf(std::string p) {
  if (p == "/dev/null") return "";
  if (HasPrefix(p, "a/") || HasPrefix(p, "b/")) p.erase(0, 2);
  return p;
}

// Two names joined by `sep` of which at least one is quoted; nothing when
// neither is (an unquoted name never holds a quote).
lib::base::Result<std::optional<std::pair<std::string, std::string>>> quotedPair(
    std::string_view s, std::string_view sep) {
  std::pair<std::string, std::string> names;
  std::string_view second;
  if (!s.empty() && s[0] == '"') {
    names.first = TRY(unquoteName(s, second));
    if (!HasPrefix(second, sep)) return Errorf("the quoted path has text after its closing quote");
    second.remove_prefix(sep.size());
  } else {
    size_t q = s.find('"');
    if (q == std::string_view::npos) return std::nullopt;
    if (q < sep.size() || s.substr(q - sep.size(), sep.size()) != sep) {
      return Errorf("a path holds a quote outside a quoted path");
    }
    names.first = lib::base::TrimSpace(s.substr(0, q - sep.size()));
    second = s.substr(q);
  }
  if (!second.empty() && second[0] == '"') {
    names.second = TRY(wholeQuotedName(second));
  } else if (second.find('"') != std::string_view::npos) {
    return Errorf("a path holds a quote outside a quoted path");
  } else {
    names.second = lib::base::TrimSpace(second);
  }
  return std::optional(std::move(names));
}

// The two paths of a "diff --git a/X b/Y" line (the part after "diff --git ").
lib::base::Result<std::pair<std::string, std::string>> gitLinePaths(std::string_view rest) {
  if (auto quoted = TRY(quotedPair(rest, " "))) {
    return std::pair(sidePathOf(std::move(quoted->first)), sidePathOf(std::move(quoted->second)));
  }
  // Unquoted names may hold blanks: prefer the split that names one file twice.
  size_t n = rest.size();
  if (HasPrefix(rest, "a/") && n >= 5 && (n - 5) % 2 == 0) {
    size_t len = (n - 5) / 2;
    std::string_view a = rest.substr(2, len), b = rest.substr(2 + len);
    if (HasPrefix(b, " b/") && b.substr(3) == a) return std::pair(std::string(a), std::string(a));
  }
  size_t cut = rest.find(" b/");
  if (cut == std::string_view::npos) {
    std::string p = TRY(headerPath(rest));
    return std::pair(p, p);
  }
  return std::pair(TRY(headerPath(rest.substr(0, cut))), TRY(headerPath(rest.substr(cut + 1))));
}

// The path of a "rename from", "rename to", "copy from" or "copy to" line:
// quoted as in the headers, without a side's prefix.
lib::base::Result<std::string> extendedPath(std::string_view v) {
  if (!v.empty() && v[0] == '"') return wholeQuotedName(v);
  return lib::base::TrimSpace(v);
}

// What a "diff --git" block said besides its ---/+++ section.
struct gitBlock {
  bool open = false;
  bool hasSection = false;
  std::string oldPath, newPath;  // from the "diff --git" line
  std::optional<std::string> renameFrom, renameTo, copyFrom, copyTo;
  bool binary = false;
  bool newFile = false, deletedFile = false;
};

struct parser {
  std::vector<filePatch> out;
  std::optional<filePatch> section;
  hunk* current = nullptr;
  int64_t oldLeft = 0, newLeft = 0;
  int oldLine = 0;   // the line of a "---" still waiting for its "+++"
  int64_t rest = 0;  // bytes of the text after the current line

  // A header's path; only an explicit /dev/null stands for no file.
  static lib::base::Result<std::string> sidePath(int no, std::string_view raw) {
    std::string name = TRY(atLine(no, headerName(raw)));
    if (name == "/dev/null") return std::string();
    std::string p = sidePathOf(std::move(name));
    if (p.empty()) return Errorf("line %d: the file header names no path", no);
    return p;
  }
  template <class T>
  static lib::base::Result<T> atLine(int no, lib::base::Result<T> r) {
    return Wrapf(std::move(r), "line %d: %w", no);
  }
  gitBlock block;

  lib::base::Status closeHunk() {
    if (current && (oldLeft > 0 || newLeft > 0)) {
      return Errorf("truncated hunk %s: %d old / %d new lines missing", current->header(), oldLeft,
                    newLeft);
    }
    current = nullptr;
    return lib::base::Ok();
  }
  lib::base::Status closeSection() {
    if (!section) return lib::base::Ok();
    filePatch s = std::move(*section);
    section.reset();
    if (s.OldPath.empty() && s.NewPath.empty()) {
      return Errorf("patch section has neither an old nor a new path");
    }
    out.push_back(std::move(s));
    return lib::base::Ok();
  }
  // A git block without a ---/+++ section still names a change: an empty
  // file created or deleted, or one that cannot be applied here.
  void closeBlock() {
    gitBlock b = std::move(block);
    block = gitBlock{};
    if (!b.open || b.hasSection) return;
    filePatch s;
    if (b.binary) {
      s.OldPath = b.deletedFile ? b.oldPath : b.newFile ? "" : b.oldPath;
      s.NewPath = b.deletedFile ? "" : b.newPath;
      s.Unsupported = "a binary change";
    } else if (b.renameFrom || b.renameTo) {
      s.OldPath = b.renameFrom.value_or(b.oldPath);
      s.NewPath = b.renameTo.value_or(b.newPath);
      s.Unsupported = "a rename without hunks";
    } else if (b.copyFrom || b.copyTo) {
      s.OldPath = b.copyFrom.value_or(b.oldPath);
      s.NewPath = b.copyTo.value_or(b.newPath);
      s.Copy = true;
      s.Unsupported = "a copy without hunks";
    } else if (b.newFile) {
      s.NewPath = b.newPath;
    } else if (b.deletedFile) {
      s.OldPath = b.oldPath;
    } else {
      return;  // a mode change: the content stays
    }
    if (s.OldPath.empty() && s.NewPath.empty()) return;
    out.push_back(std::move(s));
  }
  // The ---/+++ names against what the block's extended lines said of them:
  // a section that contradicts them is refused, as git refuses it.
  lib::base::Status agreesWithBlock(int no, const filePatch& s) const {
    struct {
      const std::optional<std::string>& said;
      const std::string& header;
      const char* line;
    } const sides[] = {{block.renameFrom, s.OldPath, "rename from"},
                       {block.renameTo, s.NewPath, "rename to"},
                       {block.copyFrom, s.OldPath, "copy from"},
                       {block.copyTo, s.NewPath, "copy to"}};
    for (const auto& side : sides) {
      if (side.said && *side.said != side.header) {
        return Errorf("line %d: the file header names %q, but its %s line names %q", no,
                      side.header, side.line, *side.said);
      }
    }
    if (block.newFile && !s.OldPath.empty()) {
      return Errorf("line %d: a new file's section has an old side, %q", no, s.OldPath);
    }
    if (block.deletedFile && !s.NewPath.empty()) {
      return Errorf("line %d: a deleted file's section has a new side, %q", no, s.NewPath);
    }
    return lib::base::Ok();
  }
  // A mode the file would have that a changeset cannot hold: applied as
  // content, a link or a submodule would become a regular file.
  static lib::base::Status refuseMode(int no, std::string_view line) {
    std::string_view mode;
    if (HasPrefix(line, "new file mode ")) {
      mode = line.substr(14);
    } else if (HasPrefix(line, "new mode ")) {
      mode = line.substr(9);
    } else if (HasPrefix(line, "index ")) {
      mode = line.substr(line.rfind(' ') + 1);  // the mode both sides keep, when shown
    }
    mode = trimASCIISpace(mode);
    const char* what = mode == "120000"   ? "a symbolic link (mode 120000)"
                       : mode == "160000" ? "a submodule (mode 160000)"
                                          : nullptr;
    if (!what) return lib::base::Ok();
    return Errorf("line %d: %q: a changeset holds regular files, not %s", no, std::string(line),
                  what);
  }
  // Git's extended header lines, noted for closeBlock.
  lib::base::Status noteGitLine(int no, std::string_view line) {
    if (HasPrefix(line, "diff --git ")) {
      closeBlock();
      block.open = true;
      std::tie(block.oldPath, block.newPath) = TRY(atLine(no, gitLinePaths(line.substr(11))));
      return lib::base::Ok();
    }
    if (HasPrefix(line, "Binary files ") && lib::base::HasSuffix(line, " differ")) {
      if (!block.open) {
        // A plain diff's notice: a block of its own.
        std::string_view names = line.substr(13, line.size() - 13 - 7);
        std::string a, b;
        if (auto quoted = TRY(atLine(no, quotedPair(names, " and ")))) {
          a = sidePathOf(std::move(quoted->first));
          b = sidePathOf(std::move(quoted->second));
        } else {
          size_t cut = names.find(" and ");
          a = TRY(atLine(no, headerPath(names.substr(0, cut))));
          b = cut == std::string_view::npos ? a
                                            : TRY(atLine(no, headerPath(names.substr(cut + 5))));
        }
        block.open = true;
        block.oldPath = a.empty() ? b : a;
        block.newPath = b.empty() ? a : b;
        block.binary = true;
        closeBlock();
        return lib::base::Ok();
      }
      block.binary = true;
      return lib::base::Ok();
    }
    if (!block.open) return lib::base::Ok();
    TRY(refuseMode(no, line));
    if (line == "GIT binary patch") block.binary = true;
    if (HasPrefix(line, "new file mode ")) block.newFile = true;
    if (HasPrefix(line, "deleted file mode ")) block.deletedFile = true;
    struct {
      std::string_view prefix;
      std::optional<std::string> gitBlock::*path;
    } const named[] = {{"rename from ", &gitBlock::renameFrom},
                       {"rename to ", &gitBlock::renameTo},
                       {"copy from ", &gitBlock::copyFrom},
                       {"copy to ", &gitBlock::copyTo}};
    for (const auto& n : named) {
      if (HasPrefix(line, n.prefix)) {
        block.*n.path = TRY(atLine(no, extendedPath(line.substr(n.prefix.size()))));
      }
    }
    return lib::base::Ok();
  }

  lib::base::Status line(int no, std::string_view l) {
    // 1. the body of a hunk
    if (current && (oldLeft > 0 || newLeft > 0)) {
      char kind = l.empty() ? ' ' : l[0];
      std::string_view text = l.empty() ? std::string_view() : l.substr(1);
      switch (kind) {
        case ' ':
          current->Lines.push_back({text, ' ', false});
          --oldLeft;
          --newLeft;
          return lib::base::Ok();
        case '+':
          current->Lines.push_back({text, '+', false});
          --newLeft;
          return lib::base::Ok();
        case '-':
          current->Lines.push_back({text, '-', false});
          --oldLeft;
          return lib::base::Ok();
        case '\\':
          if (!current->Lines.empty()) current->Lines.back().NoNewline = true;
          return lib::base::Ok();
        default:
          return Errorf("line %d: unexpected %q inside hunk %s", no, std::string(l),
                        current->header());
      }
    }
    // 2. the marker after a hunk's last line
    if (current && HasPrefix(l, "\\")) {
      if (!current->Lines.empty()) current->Lines.back().NoNewline = true;
      return lib::base::Ok();
    }
    // An old side without its new side would read as a deletion.
    if (oldLine > 0 && !HasPrefix(l, "+++ "))
      return Errorf("line %d: '---' without '+++'", oldLine);
    // 3. a new section
    if (HasPrefix(l, "--- ")) {
      TRY(closeHunk());
      TRY(closeSection());
      section = filePatch{};
      section->OldPath = TRY(sidePath(no, l.substr(4)));
      oldLine = no;
      // A second section without its own "diff --git" line is a plain one.
      if (block.open && block.hasSection) block = gitBlock{};
      if (block.open) {
        block.hasSection = true;
        section->Copy = block.copyFrom.has_value() || block.copyTo.has_value();
      }
      return lib::base::Ok();
    }
    // 4. its new side
    if (HasPrefix(l, "+++ ")) {
      if (!section) return Errorf("line %d: '+++' without a preceding '---'", no);
      section->NewPath = TRY(sidePath(no, l.substr(4)));
      oldLine = 0;
      if (block.open) TRY(agreesWithBlock(no, *section));
      return lib::base::Ok();
    }
    // 5. a hunk header
    if (HasPrefix(l, "@@ ")) {
      if (!section) return Errorf("line %d: hunk header without file headers", no);
      TRY(closeHunk());
      std::string os, oc, ns, nc;
      if (!RE2::PartialMatch(l, hunkHeaderRe(), &os, &oc, &ns, &nc)) {
        return Errorf("line %d: malformed hunk header %q", no, std::string(l));
      }
      hunk h;
      h.OldStart = atoiSaturated(os);
      h.OldCount = oc.empty() ? 1 : atoiSaturated(oc);
      h.NewStart = atoiSaturated(ns);
      h.NewCount = nc.empty() ? 1 : atoiSaturated(nc);
      // The header's counts size the line list (bounded by what text is
      // left), so a large hunk is not copied while it grows.
      h.Lines.reserve(static_cast<size_t>(std::min<int64_t>(
          std::min<int64_t>(h.OldCount, rest) + std::min<int64_t>(h.NewCount, rest), rest + 1)));
      section->Hunks.push_back(std::move(h));
      current = &section->Hunks.back();
      oldLeft = current->OldCount;
      newLeft = current->NewCount;
      return lib::base::Ok();
    }
    // 6. anything else: git's extended headers, blank lines, trailing text
    TRY(closeHunk());
    if (HasPrefix(l, "diff --git ")) TRY(closeSection());
    return noteGitLine(no, l);
  }
};

}  // namespace

std::string hunk::header() const {
  return Sprintf("@@ -%d,%d +%d,%d @@", OldStart, OldCount, NewStart, NewCount);
}

lib::base::Result<std::string> headerPath(std::string_view raw) {
  return sidePathOf(TRY(headerName(raw)));
}

namespace {

std::pair<std::vector<std::string_view>, bool> lineViews(std::string_view content) {
  if (content.empty()) return {{}, false};
  bool nl = content.back() == '\n';
  if (nl) content.remove_suffix(1);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t at = content.find('\n', start);
    if (at == std::string_view::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, at - start));
    start = at + 1;
  }
  return {std::move(lines), nl};
}

}  // namespace

std::pair<std::vector<std::string>, bool> splitLines(std::string_view content) {
  auto [views, nl] = lineViews(content);
  return {std::vector<std::string>(views.begin(), views.end()), nl};
}

lib::base::Result<std::vector<filePatch>> parseUnifiedDiff(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  parser p;
  int no = 0;
  size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    size_t at = text.find('\n', start);
    std::string_view l =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    p.rest = static_cast<int64_t>(text.size() - start - l.size());
    TRY(p.line(++no, l));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (p.oldLine > 0) return Errorf("line %d: '---' without '+++'", p.oldLine);
  TRY(p.closeHunk());
  TRY(p.closeSection());
  p.closeBlock();
  if (p.out.empty()) {
    return Errorf("no file patches found (expected unified diff with ---/+++ headers)");
  }
  return std::move(p.out);
}

namespace {

// The base's lines read front to back, without a list of them: hunks come
// in order, so one cursor serves.
struct lineCursor {
  std::string_view body;  // the content without its final line feed
  size_t at = 0;          // offset of the next unread line
  int count = 0;          // number of lines
  bool endedWithNewline = false;

  explicit lineCursor(std::string_view content) {
    if (content.empty()) return;
    endedWithNewline = content.back() == '\n';
    body = endedWithNewline ? content.substr(0, content.size() - 1) : content;
    count = static_cast<int>(std::count(body.begin(), body.end(), '\n')) + 1;
  }
  std::string_view peek() const {
    size_t nl = body.find('\n', at);
    return body.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
  }
  std::string_view next() {
    std::string_view l = peek();
    at += l.size() + 1;
    return l;
  }
};

}  // namespace

lib::base::Result<std::string> applyPatch(std::string_view base, const filePatch& patch) {
  lineCursor lines(base);
  const int n = lines.count;
  size_t added = 0;
  for (const hunk& h : patch.Hunks) {
    for (const patchLine& pl : h.Lines) {
      if (pl.Kind == '+') added += pl.Text.size() + 1;
    }
  }
  // Every output line is written with a line feed after it; the last one is
  // taken back when the file ends without one.
  std::string result;
  result.reserve(base.size() + added + 1);
  auto emit = [&](std::string_view l) {
    result.append(l);
    result += '\n';
  };
  bool any = false;
  int pos = 0;
  bool lastNoNewline = false;
  int number = 0;
  for (const hunk& h : patch.Hunks) {
    ++number;
    int64_t start = h.OldCount != 0 ? h.OldStart - 1 : h.OldStart;
    if (start < pos || start > n) {
      return Errorf("hunk %d %s is out of range for a %d-line file", number, h.header(), n);
    }
    for (; pos < start; ++pos, any = true) emit(lines.next());
    for (const patchLine& pl : h.Lines) {
      if (pl.Kind == '+') {
        emit(pl.Text);
        any = true;
        lastNoNewline = pl.NoNewline;
        continue;
      }
      if (pos >= n) {
        return Errorf("hunk %d %s: expected line %d %q but the file ends at line %d", number,
                      h.header(), pos + 1, pl.Text, n);
      }
      std::string_view have = lines.next();
      if (have != pl.Text) {
        return Errorf("hunk %d %s: line %d does not match: patch expects %q, file has %q", number,
                      h.header(), pos + 1, pl.Text, have);
      }
      if (pl.Kind == ' ') {
        emit(have);
        any = true;
        lastNoNewline = pl.NoNewline;
      }
      ++pos;
    }
  }
  bool remained = pos < n;
  for (; pos < n; ++pos, any = true) emit(lines.next());
  if (!any) return std::string();
  if (!((remained && lines.endedWithNewline) || (!remained && !lastNoNewline))) result.pop_back();
  return result;
}

}  // namespace commands::changeset
