// Measuring and cutting styled text by terminal cells.

#include "lib/term/text.h"

#include <utf8proc.h>

#include <algorithm>

#include "lib/base/text.h"

namespace lib::term {

namespace {

// Length of the escape sequence at s[i] (s[i] is ESC): CSI up to its final
// byte, OSC/DCS/APC/PM up to BEL or ESC '\', any other ESC with one byte.
size_t EscapeLen(std::string_view s, size_t i) {
  size_t n = s.size();
  if (i + 1 >= n) return 1;
  char c = s[i + 1];
  if (c == '[') {
    size_t j = i + 2;
    while (j < n && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
    return (j < n ? j + 1 : n) - i;
  }
  if (c == ']' || c == 'P' || c == '_' || c == '^') {
    size_t j = i + 2;
    while (j < n) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return n - i;
  }
  return 2;
}

// One piece of a line: an escape sequence (width -1) or one grapheme
// cluster (a character with its combining marks, an emoji sequence joined
// with ZWJ or with a skin tone, a flag). A cluster takes the cells of its
// first character, as terminals draw it (a flag, two regional indicators,
// takes two). Pieces are what cuts keep or drop whole, so no cut leaves half
// a cluster behind.
struct Piece {
  std::string_view text;
  int width;  // -1 for an escape sequence
};

struct Rune {
  char32_t rune;
  int size;
  int width;
  bool invalid;
};

Rune RuneOf(std::string_view s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return Rune{b, 1, b >= 0x20 && b != 0x7f ? 1 : 0, false};
  base::RuneAt r = base::DecodeRune(s.substr(i));
  bool invalid = r.size <= 1;  // a byte of no valid sequence stands alone
  return Rune{r.rune, r.size > 0 ? r.size : 1, base::RuneWidth(r.rune), invalid};
}

bool IsRegionalIndicator(char32_t r) {
  return r >= 0x1F1E6 && r <= 0x1F1FF;
}

template <class F>
void ForEachPiece(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\x1b') {
      size_t len = EscapeLen(s, i);
      f(Piece{s.substr(i, len), -1});
      i += len;
      continue;
    }
    const size_t start = i;
    Rune first = RuneOf(s, i);
    int width = first.width;
    i += static_cast<size_t>(first.size);
    if (!first.invalid) {
      utf8proc_int32_t state = 0;
      char32_t prev = first.rune;
      while (i < s.size() && s[i] != '\x1b') {
        Rune next = RuneOf(s, i);
        if (next.invalid ||
            utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                             static_cast<utf8proc_int32_t>(next.rune), &state)) {
          break;
        }
        if (IsRegionalIndicator(prev) && IsRegionalIndicator(next.rune)) width = 2;
        prev = next.rune;
        i += static_cast<size_t>(next.size);
      }
    }
    f(Piece{s.substr(start, i - start), width});
  }
}

int LineWidth(std::string_view line) {
  int w = 0;
  bool plain = true;
  for (char c : line) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f) {
      plain = false;
      break;
    }
  }
  if (plain) return static_cast<int>(line.size());
  ForEachPiece(line, [&](const Piece& p) {
    if (p.width > 0) w += p.width;
  });
  return w;
}

std::string TruncateLine(std::string_view line, int width, std::string_view tail) {
  if (LineWidth(line) <= width) return std::string(line);
  int tailW = LineWidth(tail);
  int limit = width - tailW;
  if (limit < 0) {
    limit = width;
    tail = {};
  }
  std::string out;
  out.reserve(line.size() + tail.size());
  int w = 0;
  bool cut = false;
  ForEachPiece(line, [&](const Piece& p) {
    if (p.width < 0) {
      out += p.text;
      return;
    }
    if (cut) return;
    if (w + p.width > limit) {
      cut = true;
      out += tail;
      return;
    }
    w += p.width;
    out += p.text;
  });
  if (!cut) out += tail;
  return out;
}

// Greedy word wrap of one line (no "\n" inside).
void WrapLine(std::string_view line, int limit, std::string& out) {
  std::string cur, space, word;
  int curW = 0, spaceW = 0, wordW = 0;
  auto newline = [&] {
    out += cur;
    out += '\n';
    cur.clear();
    curW = 0;
  };
  auto flushWord = [&] {
    if (word.empty()) return;
    if (curW > 0 && curW + spaceW + wordW > limit) {
      newline();
    } else if (spaceW + wordW <= limit - curW) {
      cur += space;
      curW += spaceW;
    }  // else spaces opening a line that they would push past the width: they vanish as at a break
    space.clear();
    spaceW = 0;
    cur += word;
    curW += wordW;
    word.clear();
    wordW = 0;
  };
  ForEachPiece(line, [&](const Piece& p) {
    if (p.width < 0) {
      word += p.text;
      return;
    }
    if (p.text == " ") {
      flushWord();
      space += ' ';
      spaceW += 1;
      return;
    }
    if (wordW + p.width > limit && wordW > 0) {
      // The word alone is wider than a line: it takes lines of its own.
      if (curW > 0) newline();
      space.clear();
      spaceW = 0;
      cur += word;
      newline();
      word.clear();
      wordW = 0;
    }
    word += p.text;
    wordW += p.width;
  });
  if (!word.empty()) {
    flushWord();
  } else if (curW + spaceW <= limit) {
    cur += space;
  }
  out += cur;
}

}  // namespace

std::vector<std::string_view> Lines(std::string_view block) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = block.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(block.substr(start));
      return lines;
    }
    lines.push_back(block.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string Spaces(int n) {
  return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string();
}

int Width(std::string_view block) {
  int widest = 0;
  size_t start = 0;
  while (true) {
    size_t nl = block.find('\n', start);
    std::string_view line = block.substr(start, nl == std::string_view::npos ? nl : nl - start);
    widest = std::max(widest, LineWidth(line));
    if (nl == std::string_view::npos) return widest;
    start = nl + 1;
  }
}

int Height(std::string_view block) {
  return 1 + static_cast<int>(std::count(block.begin(), block.end(), '\n'));
}

std::string Strip(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  ForEachPiece(s, [&](const Piece& p) {
    if (p.width >= 0) out += p.text;
  });
  return out;
}

std::string Truncate(std::string_view block, int width, std::string_view tail) {
  if (width < 0) width = 0;
  std::string out;
  bool first = true;
  for (std::string_view line : Lines(block)) {
    if (!first) out += '\n';
    first = false;
    out += TruncateLine(line, width, tail);
  }
  return out;
}

std::string CutToBytes(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  size_t end = 0;
  ForEachPiece(text, [&](const Piece& p) {
    size_t at = static_cast<size_t>(p.text.data() - text.data());
    if (end == at && at + p.text.size() <= n) end = at + p.text.size();
  });
  return std::string(text.substr(0, end));
}

std::string Wrap(std::string_view block, int width) {
  if (width <= 0) return std::string(block);
  std::string out;
  out.reserve(block.size() + block.size() / 8);
  bool first = true;
  for (std::string_view line : Lines(block)) {
    if (!first) out += '\n';
    first = false;
    if (LineWidth(line) <= width) {
      out += line;
    } else {
      WrapLine(line, width, out);
    }
  }
  return out;
}

}  // namespace lib::term
