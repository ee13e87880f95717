// Text styles for the terminal: colours, bold, widths, padding, margins,
// borders.

#include "lib/term/style.h"

#include <algorithm>
#include <cmath>

#include "lib/term/block.h"
#include "lib/term/color.h"
#include "lib/term/text.h"

namespace lib::term {

namespace detail {

// Turns text and a set of style values into a block of terminal lines. The setters return a
// changed Style, and the work happens in Render, from the inside out: clean and wrap the text,
// colour each line, add padding, height, alignment, border and margin, then cut to the maximum
// size. The detail helpers work on a vector of lines and measure it in cells, so colour sequences
// do not upset the padding. SGR builds the opening sequences and returns an empty string when
// attributes are off, which makes its callers produce plain text.
std::string Whitespace(int n, std::string_view open) {
  if (n <= 0) return {};
  if (open.empty()) return Spaces(n);
  std::string s(open);
  s.append(static_cast<size_t>(n), ' ');
  s += kReset;
  return s;
}

std::string Repeat(const std::string& glyph, int n) {
  std::string s;
  if (n <= 0) return s;
  s.reserve(glyph.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s += glyph;
  return s;
}

// The share of the gap that goes before the content: 5 spare cells at 0.5 give 2 before and leave
// 3 after. Positions are clamped to 0 to 1, so neither side can become negative.
int Lead(int gap, Position pos) {
  if (gap <= 0) return 0;
  pos = std::clamp(pos, 0.0, 1.0);
  return static_cast<int>(std::floor(gap * pos));
}

// Pads each line to `width` on one or both sides; a line already as wide or wider is left whole,
// not cut. `open` styles the added spaces only.
void AlignLines(std::vector<std::string>& lines, int width, Position pos, std::string_view open) {
  for (std::string& line : lines) {
    int gap = width - Width(line);
    if (gap <= 0) continue;
    int lead = Lead(gap, pos);
    if (lead > 0) line.insert(0, Whitespace(lead, open));
    line += Whitespace(gap - lead, open);
  }
}

// Adds empty strings, not spaces, so a caller that needs a rectangle must run AlignLines
// afterwards.
void FillHeight(std::vector<std::string>& lines, int height, Position pos) {
  int gap = height - static_cast<int>(lines.size());
  if (gap <= 0) return;
  int lead = Lead(gap, pos);
  lines.insert(lines.begin(), static_cast<size_t>(lead), std::string());
  lines.insert(lines.end(), static_cast<size_t>(gap - lead), std::string());
}

std::vector<std::string> SplitLines(std::string_view block) {
  std::vector<std::string> out;
  for (std::string_view l : Lines(block)) out.emplace_back(l);
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.size() + 1;
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

int Widest(const std::vector<std::string>& lines) {
  int w = 0;
  for (const std::string& l : lines) w = std::max(w, Width(l));
  return w;
}

}  // namespace detail

namespace {

Border MakeBorder(const char* top, const char* bottom, const char* left, const char* right,
                  const char* tl, const char* tr, const char* bl, const char* br, const char* ml,
                  const char* mr, const char* m, const char* mt, const char* mb) {
  return Border{top, bottom, left, right, tl, tr, bl, br, ml, mr, m, mt, mb};
}

// Colours 0 to 7 use the basic codes, 8 to 15 the bright ones 60 higher, and the rest the indexed
// form. Foreground 9 becomes 91, background 9 becomes 101, and foreground 200 becomes 38;5;200.
void AppendColor(std::string& s, Color c, bool background) {
  if (!s.empty()) s += ';';
  int base = background ? 40 : 30;
  if (c < 8) {
    s += std::to_string(base + c);
  } else if (c < 16) {
    s += std::to_string(base + 60 + c - 8);
  } else {
    s += background ? "48;5;" : "38;5;";
    s += std::to_string(c);
  }
}

}  // namespace

const Border& NormalBorder() {
  // Built on the first call and shared by later ones, so the returned reference stays valid until
  // the program exits.
  static const Border b =
      MakeBorder("─", "─", "│", "│", "┌", "┐", "└", "┘", "├", "┤", "┼", "┬", "┴");
  return b;
}
const Border& RoundedBorder() {
  static const Border b =
      MakeBorder("─", "─", "│", "│", "╭", "╮", "╰", "╯", "├", "┤", "┼", "┬", "┴");
  return b;
}
const Border& ThickBorder() {
  static const Border b =
      MakeBorder("━", "━", "┃", "┃", "┏", "┓", "┗", "┛", "┣", "┫", "╋", "┳", "┻");
  return b;
}
const Border& DoubleBorder() {
  static const Border b =
      MakeBorder("═", "═", "║", "║", "╔", "╗", "╚", "╝", "╠", "╣", "╬", "╦", "╩");
  return b;
}
const Border& HiddenBorder() {
  static const Border b =
      MakeBorder(" ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ");
  return b;
}

// Bold, reverse and foreground 1 give ESC [1;7;31m. Colours outside 0 to 255 are left out, and
// with colour off but attributes on, bold and reverse remain. Without parameters the result is
// empty, since ESC [m would itself be a reset.
std::string SGR(bool bold, Color fg, Color bg, bool reverse) {
  if (!AttributesEnabled()) return {};
  std::string params;
  if (bold) params = "1";
  if (reverse) params += params.empty() ? "7" : ";7";
  if (ColorEnabled()) {
    if (fg >= 0 && fg <= 255) AppendColor(params, fg, false);
    if (bg >= 0 && bg <= 255) AppendColor(params, bg, true);
  }
  if (params.empty()) return {};
  return "\x1b[" + params + "m";
}

Style Style::Foreground(Color c) const {
  return With(&Style::fg_, c);
}
Style Style::Background(Color c) const {
  return With(&Style::bg_, c);
}
Style Style::Bold(bool on) const {
  return With(&Style::bold_, on);
}
Style Style::Reverse(bool on) const {
  return With(&Style::reverse_, on);
}
Style Style::Width(int cells) const {
  // Negative sizes become 0, which Render takes as not set.
  return With(&Style::width_, std::max(cells, 0));
}
Style Style::Height(int lines) const {
  return With(&Style::height_, std::max(lines, 0));
}
Style Style::MaxWidth(int cells) const {
  return With(&Style::maxWidth_, std::max(cells, 0));
}
Style Style::MaxHeight(int lines) const {
  return With(&Style::maxHeight_, std::max(lines, 0));
}
Style Style::Align(Position horizontal) const {
  return With(&Style::align_, horizontal);
}
Style Style::AlignVertical(Position vertical) const {
  return With(&Style::alignV_, vertical);
}
Style Style::Padding(int all) const {
  return Padding(all, all, all, all);
}
Style Style::Padding(int vertical, int horizontal) const {
  return Padding(vertical, horizontal, vertical, horizontal);
}
Style Style::Padding(int top, int right, int bottom, int left) const {
  return With(&Style::pad_,
              Box{std::max(top, 0), std::max(right, 0), std::max(bottom, 0), std::max(left, 0)});
}
Style Style::Margin(int all) const {
  return Margin(all, all, all, all);
}
Style Style::Margin(int vertical, int horizontal) const {
  return Margin(vertical, horizontal, vertical, horizontal);
}
Style Style::Margin(int top, int right, int bottom, int left) const {
  return With(&Style::mar_,
              Box{std::max(top, 0), std::max(right, 0), std::max(bottom, 0), std::max(left, 0)});
}
Style Style::Border(const lib::term::Border& b) const {
  return Border(b, true, true, true, true);
}
Style Style::Border(const lib::term::Border& b, bool top, bool right, bool bottom,
                    bool left) const {
  // The glyphs are copied into shared storage, so `b` need not outlive the style. The full type
  // name is needed because plain Border names this method inside the class.
  Style s = With(&Style::border_, std::make_shared<const lib::term::Border>(b));
  s.borderT_ = top;
  s.borderR_ = right;
  s.borderB_ = bottom;
  s.borderL_ = left;
  return s;
}
Style Style::BorderForeground(Color c) const {
  return With(&Style::borderFg_, c);
}
Style Style::BorderBackground(Color c) const {
  return With(&Style::borderBg_, c);
}
Style Style::Inline(bool on) const {
  return With(&Style::inline_, on);
}

int Style::GetHorizontalFrameSize() const {
  int n = pad_.left + pad_.right + mar_.left + mar_.right;
  if (border_) {
    // The term:: prefix is needed because Style::Width hides the free function.
    if (borderL_) n += term::Width(border_->left);
    if (borderR_) n += term::Width(border_->right);
  }
  return n;
}

int Style::GetVerticalFrameSize() const {
  int n = pad_.top + pad_.bottom + mar_.top + mar_.bottom;
  if (border_) n += (borderT_ ? 1 : 0) + (borderB_ ? 1 : 0);
  return n;
}

std::string Style::Render(std::string_view text) const {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Drops \r only as part of \r\n; a lone one is kept.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\t') {
      s += "    ";
      continue;
    }
    // Inline text runs together: nothing is put in place of the break.
    if (c == '\n' && inline_) continue;
    s += c;
  }
  if (width_ > 0) {
    // The set width includes the padding: width 20 with 2 on each side wraps at 16. When the
    // padding takes up all of it, the text is not wrapped.
    int wrapAt = width_ - pad_.left - pad_.right;
    if (wrapAt > 0) s = Wrap(s, wrapAt);
  }

  const std::string open = SGR(bold_, fg_, bg_, reverse_);
  // Padding carries only the background; bold, reverse and the foreground stay on the text.
  const std::string wsOpen = bg_ != NoColor ? SGR(false, NoColor, bg_) : std::string();

  std::vector<std::string> lines;
  for (std::string_view l : Lines(s)) {
    // Each line opens and resets its own style, so it can be padded, bordered or set beside
    // another block without its colour running on. Empty lines get no sequences.
    if (open.empty() || l.empty()) {
      lines.emplace_back(l);
      continue;
    }
    std::string line;
    line.reserve(open.size() + l.size() + kReset.size());
    line += open;
    line += l;
    line += kReset;
    lines.push_back(std::move(line));
  }

  if (pad_.left > 0 || pad_.right > 0) {
    const std::string left = detail::Whitespace(pad_.left, wsOpen);
    const std::string right = detail::Whitespace(pad_.right, wsOpen);
    for (std::string& line : lines) line = left + line + right;
  }
  if (pad_.top > 0) lines.insert(lines.begin(), static_cast<size_t>(pad_.top), std::string());
  if (pad_.bottom > 0) lines.insert(lines.end(), static_cast<size_t>(pad_.bottom), std::string());
  // Runs after the vertical padding, so the set height includes it, as the width does.
  if (height_ > 0) detail::FillHeight(lines, height_, alignV_);
  // Several lines are padded to the widest even when no width is set. This also gives the empty
  // lines added above their spaces and background. A single line without a set width has nothing
  // to align to.
  if (lines.size() > 1 || width_ > 0) {
    detail::AlignLines(lines, std::max(detail::Widest(lines), width_), align_, wsOpen);
  }

  if (border_ && (borderT_ || borderR_ || borderB_ || borderL_)) {
    const lib::term::Border& b = *border_;
    const std::string bOpen = SGR(false, borderFg_, borderBg_);
    auto paint = [&](std::string piece) {
      if (bOpen.empty() || piece.empty()) return piece;
      return bOpen + piece + std::string(kReset);
    };
    int width = detail::Widest(lines);
    // The right side forms a straight edge only if all lines are equally wide.
    detail::AlignLines(lines, width, Left, {});
    const std::string left = borderL_ ? paint(b.left) : std::string();
    const std::string right = borderR_ ? paint(b.right) : std::string();
    for (std::string& line : lines) line = left + line + right;
    if (borderT_) {
      // A corner is drawn only where its side is, so that the top row matches the rows below,
      // which also lack that side.
      lines.insert(lines.begin(), paint((borderL_ ? b.topLeft : "") + detail::Repeat(b.top, width) +
                                        (borderR_ ? b.topRight : "")));
    }
    if (borderB_) {
      lines.push_back(paint((borderL_ ? b.bottomLeft : "") + detail::Repeat(b.bottom, width) +
                            (borderR_ ? b.bottomRight : "")));
    }
  }

  // The margin lies outside the border and is plain spaces, without the style's background.
  if (mar_.left > 0 || mar_.right > 0 || mar_.top > 0 || mar_.bottom > 0) {
    int width = detail::Widest(lines);
    detail::AlignLines(lines, width, Left, {});
    const std::string left = Spaces(mar_.left), right = Spaces(mar_.right);
    for (std::string& line : lines) line = left + line + right;
    const std::string blank = Spaces(mar_.left + width + mar_.right);
    lines.insert(lines.begin(), static_cast<size_t>(mar_.top), blank);
    lines.insert(lines.end(), static_cast<size_t>(mar_.bottom), blank);
  }

  // The limits come last and apply to the finished block, so they can cut off border and margin
  // too.
  if (maxWidth_ > 0) {
    for (std::string& line : lines) {
      if (term::Width(line) > maxWidth_) line = Truncate(line, maxWidth_);
    }
  }
  if (maxHeight_ > 0 && static_cast<int>(lines.size()) > maxHeight_) {
    lines.resize(static_cast<size_t>(maxHeight_));
  }
  if (lines.size() == 1) return std::move(lines[0]);
  return detail::JoinLines(lines);
}

}  // namespace lib::term
