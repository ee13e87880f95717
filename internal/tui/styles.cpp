// The dashboard's styles, its panel frame and the text helpers its views
// share.

#include "internal/tui/styles.h"

#include <algorithm>

#include "internal/cliio/safetext.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"
#include "lib/term/color.h"
#include "lib/term/text.h"

namespace tui {

using lib::term::Style;

Styles DefaultStyles() {
  Styles s;
  s.FocusedPanel = Style().Border(lib::term::RoundedBorder()).BorderForeground(10).Padding(0, 1);
  s.BlurredPanel = Style().Border(lib::term::RoundedBorder()).BorderForeground(8).Padding(0, 1);
  s.PanelTitle = Style().Foreground(7).Bold();
  s.PanelTitleActive = Style().Foreground(10).Bold();
  s.SelectedItem = Style().Foreground(15).Background(236).Bold();
  // Without colours the row under the cursor would look like any other.
  if (!lib::term::ColorEnabled()) s.SelectedItem = s.SelectedItem.Reverse();
  s.UnselectedItem = Style().Foreground(15);
  s.Label = Style().Foreground(7);
  s.Value = Style().Foreground(15);
  s.Muted = Style().Foreground(8);
  s.StatusBar = Style().Foreground(8).Background(235).Padding(0, 1);
  s.HelpKey = Style().Foreground(10).Background(235).Bold();
  s.HelpDesc = Style().Foreground(8).Background(235);
  return s;
}

// Measures in terminal cells, not bytes, so escape sequences and multi-byte characters do not
// upset the columns.
std::string padRight(std::string_view text, int width) {
  int w = lib::term::Width(text);
  std::string out(text);
  if (w < width) out.append(static_cast<size_t>(width - w), ' ');
  return out;
}

std::string truncate(std::string_view text, int n) {
  // Keeps n - 3 below from going negative; at n = 3 a longer text becomes just "...".
  if (n < 3) n = 3;
  if (text.size() <= static_cast<size_t>(n)) return std::string(text);
  std::string out = lib::term::CutToBytes(text, static_cast<size_t>(n - 3));
  out += "...";
  return out;
}

std::string formatTimestamp(std::string_view ts) {
  // The cut must not leave part of an echoed key where the whole was masked.
  const std::string shown = lib::base::Redact(ts);
  // A text under 10 bytes is kept whole: "2024" stays "2024".
  return shown.substr(0, std::min<size_t>(shown.size(), 10));
}

std::string optional(const std::optional<std::string>& v) {
  return v ? *v : std::string();
}

namespace {
// Compares with the ASCII blanks directly, so the bytes of a multi-byte UTF-8 character, negative
// where char is signed, are simply not blank; std::isspace would need a cast first.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

// Splits into words and joins them again, so runs of blanks and the text's own line breaks do not
// survive. A word is never split: one longer than the width stands on a line of its own and runs
// over.
std::string wrap(std::string_view text, int width) {
  if (width <= 0) return std::string(text);
  std::string out;
  size_t lineLen = 0;
  bool first = true;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    // Trailing blanks end here before any separator is added, and a text of blanks only gives "".
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    std::string_view word = text.substr(start, i - start);
    if (!first) {
      // The 1 is the joining space. With "a b c" at width 3, "a b" makes 0 + 1 + 1 + 1 = 3 and
      // fits; "c" would make 5 and starts a new line.
      if (lineLen + 1 + word.size() > static_cast<size_t>(width)) {
        out += '\n';
        lineLen = 0;
      } else {
        out += ' ';
        ++lineLen;
      }
    }
    first = false;
    out += word;
    lineLen += word.size();
  }
  return out;
}

std::string progressBar(int64_t used, int64_t total, int width) {
  if (total <= 0 || width <= 0) return {};
  // Clamping first keeps the result within 0 and width, and the division rounds down: 3 of 10 at
  // width 20 fills 60 / 10 = 6 cells, 12 of 10 at width 4 fills all 4.
  int64_t filled = std::clamp<int64_t>(used, 0, total) * width / total;
  std::string out;
  for (int64_t i = 0; i < width; ++i) out += i < filled ? "█" : "░";
  return out;
}

std::string statusGlyph(std::string_view status, bool selected, const Styles& s) {
  // Statuses match in any case, so the names listed below must be lower case.
  std::string st = lib::base::ToLower(status);
  auto in = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), st) != names.end();
  };
  // What a status in none of the lists keeps: the hollow glyph in the muted style.
  std::string glyph = "○";
  Style style = s.Muted;
  if (in({"completed", "concluded", "approved", "scored", "success", "validated"})) {
    glyph = "✓";
    style = Style().Foreground(10);
  } else if (in({"failed", "refuted", "rejected", "dismissed", "cancelled", "scoring_failed"})) {
    glyph = "✗";
    style = Style().Foreground(9);
  } else if (in({"running", "executing", "generating", "pending_review"})) {
    glyph = "●";
    style = Style().Foreground(11);
  }
  if (selected) return glyph;
  return style.Render(glyph);
}

std::string label(const Styles& s, std::string_view text) {
  // The padding is added before styling and so is part of the styled text; "ID:" gets 13 spaces.
  return s.Label.Render(padRight(text, kLabelWidth));
}

// The terminal-safe forms of cliio, the key masked in them before any cut
// to a width could split it; blocks also keep no tabs, whose width the
// layout could not tell (masked again once they are spaces).
std::string clean(std::string_view text) {
  return cliio::SafeLine(text);
}

std::string cleanBlock(std::string_view text) {
  return lib::base::Redact(lib::base::ReplaceAll(cliio::SafeText(text), "\t", " "));
}

std::string RenderPanelWithTitle(std::string_view content, std::string_view title, int width,
                                 int height, bool focused, const Styles& s) {
  // The two sides and a space beside each take four columns, the top and bottom lines two rows.
  if (width < 4 || height < 2) return {};
  const Style border = Style().Foreground(focused ? 10 : 238);
  const Style& titleStyle = focused ? s.PanelTitleActive : s.PanelTitle;

  std::string titleText = " " + std::string(title) + " ";
  // The corners and the first dash take 3 cells; the fourth leaves at least one dash after the
  // title. At width 20 a long title is cut to 14 bytes, 16 cells with its spaces, and the rule
  // gets one dash.
  if (lib::term::Width(titleText) > width - 4) {
    titleText = " " + truncate(title, std::max(width - 6, 4)) + " ";
  }
  // In the narrowest frames even the cut title may not fit: it gives way.
  if (lib::term::Width(titleText) > width - 3) {
    // At width 8, for example, a four-byte title with its spaces has 6 cells where 5 are left.
    titleText = lib::term::Truncate(titleText, width - 3);
  }
  // Measured again, since a cut may end short of its limit to keep a character whole.
  const int titleWidth = lib::term::Width(titleText);

  std::string rule;
  for (int i = 0; i < std::max(width - titleWidth - 3, 0); ++i) rule += "─";

  std::string out;
  out.reserve(static_cast<size_t>(width * height) * 2);
  out += border.Render("╭─");
  out += titleStyle.Render(titleText);
  out += border.Render(rule + "╮");
  out += '\n';

  const std::string side = border.Render("│");
  const int inner = width - 4;
  std::vector<std::string_view> lines = lib::term::Lines(content);
  for (int i = 0; i < height - 2; ++i) {
    std::string line;
    // Rows past the content stay empty and lines past height - 2 are not drawn, so the frame's
    // height does not depend on the content.
    if (i < static_cast<int>(lines.size())) {
      std::string_view l = lines[static_cast<size_t>(i)];
      line = lib::term::Width(l) > inner ? lib::term::Truncate(l, inner) : std::string(l);
    }
    out += side;
    out += ' ';
    // Also fills the cell left over when a wide character did not fit at the edge.
    out += padRight(line, inner);
    out += ' ';
    out += side;
    out += '\n';
  }
  std::string bottom = "╰";
  for (int i = 0; i < width - 2; ++i) bottom += "─";
  bottom += "╯";
  // No line break follows, so the block has exactly height lines.
  out += border.Render(bottom);
  return out;
}

}  // namespace tui
