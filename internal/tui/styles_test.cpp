// Tests of the panel frame and the dashboard's text helpers.

#include "internal/tui/styles.h"

#include <gtest/gtest.h>

#include "internal/tui/changesetlist.h"
#include "internal/tui/planlist.h"
#include "internal/tui/tasklist.h"
#include "lib/term/color.h"
#include "lib/term/text.h"

namespace tui {

using lib::term::Style;
namespace {

// Copies each line, because Lines yields views and the block is often a temporary that is gone
// after the call's full expression.
std::vector<std::string> LinesOf(const std::string& block) {
  std::vector<std::string> out;
  for (std::string_view l : lib::term::Lines(block)) out.emplace_back(l);
  return out;
}

// The expected frames hold no escape sequences, so these comparisons need the colour profile to be
// None.
TEST(PanelFrame, EdgeCases) {
  Styles s = DefaultStyles();
  // One column, then one row, below the smallest frame.
  EXPECT_EQ(RenderPanelWithTitle("a", "T", 3, 5, false, s), "");
  EXPECT_EQ(RenderPanelWithTitle("a", "T", 10, 1, false, s), "");
  // Height 2 leaves no row for content, so both lines vanish; height 3 below shows "first" and
  // drops "second".
  EXPECT_EQ(LinesOf(RenderPanelWithTitle("a\nb", "T", 10, 2, false, s)),
            (std::vector<std::string>{"╭─ T ────╮", "╰────────╯"}));
  EXPECT_EQ(LinesOf(RenderPanelWithTitle("first\nsecond", "T", 10, 3, false, s)),
            (std::vector<std::string>{"╭─ T ────╮", "│ first  │", "╰────────╯"}));
  // A long title is cut to w - 6 bytes and the top line keeps its width.
  std::vector<std::string> cut =
      LinesOf(RenderPanelWithTitle("", std::string(40, 't'), 20, 3, false, s));
  // 20 - 6 = 14 bytes: 11 letters and the three dots. With two spaces that is 16 cells, leaving 20
  // - 16 - 3 = 1 dash.
  EXPECT_EQ(cut[0], "╭─ " + std::string(11, 't') + "... ─╮");
  EXPECT_EQ(lib::term::Width(cut[0]), 20);
  // Wide characters are cut whole, never split.
  std::vector<std::string> wide =
      LinesOf(RenderPanelWithTitle("日本語のテキスト", "T", 10, 3, false, s));
  // Inside width 10 there are 6 cells, filled by three characters of two cells each.
  EXPECT_EQ(wide[1], "│ 日本語 │");
}

TEST(PanelFrame, ColouredContentIsPaddedByItsVisibleWidth) {
  // The profile is shared by the whole process, so the test puts None back at its end; the tests
  // that compare plain strings depend on that.
  lib::term::SetColorProfile(lib::term::ColorProfile::ANSI256);
  Styles s = DefaultStyles();
  std::string frame = RenderPanelWithTitle(s.Muted.Render("ab"), "T", 10, 3, true, s);
  // The escape bytes around "ab" must not count: padding by bytes would leave the content row too
  // narrow.
  for (const std::string& l : LinesOf(frame)) EXPECT_EQ(lib::term::Width(l), 10);
  EXPECT_EQ(LinesOf(lib::term::Strip(frame))[1], "│ ab     │");
  lib::term::SetColorProfile(lib::term::ColorProfile::None);
}

TEST(TextHelpers, Table) {
  // A text of exactly n bytes is not cut; one byte over, and the dots take three of the n.
  EXPECT_EQ(truncate("0123456789", 10), "0123456789");
  EXPECT_EQ(truncate("0123456789", 9), "012345...");
  // Of the 6 bytes 3 are left for text, which is one and a half of these two-byte characters, so
  // one stays.
  EXPECT_EQ(truncate("ééééé", 6), "é...");  // the cut keeps whole characters
  // ... and whole clusters: no joiner is left dangling.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  // The family is 18 bytes: three characters of 4 and two joiners of 3. A cut at 12 - 3 = 9 falls
  // inside it, so all of it goes; at 23 - 3 = 20 the cut falls just behind it and it stays whole.
  EXPECT_EQ(truncate("ab" + family + "cd", 12), "ab...");
  EXPECT_EQ(truncate("ab" + family + "cdefgh", 23), "ab" + family + "...");
  EXPECT_EQ(formatTimestamp("2024-05-24T09:12:00Z"), "2024-05-24");
  EXPECT_EQ(formatTimestamp("2024"), "2024");
  EXPECT_EQ(optional(std::nullopt), "");
  EXPECT_EQ(optional(std::string("x")), "x");
  EXPECT_EQ(wrap("a  b\nc", 80), "a b c");
  // The same text as above: its own line break is lost, and the one in the result comes from the
  // width.
  EXPECT_EQ(wrap("a  b\nc", 3), "a b\nc");
  EXPECT_EQ(wrap("   ", 3), "");
  EXPECT_EQ(wrap("a b", 0), "a b");
  EXPECT_EQ(progressBar(3, 10, 20), "██████" + std::string() + "░░░░░░░░░░░░░░");
  EXPECT_EQ(progressBar(12, 10, 4), "████");
  // Use below zero counts as none, use above the total as full.
  EXPECT_EQ(progressBar(-1, 10, 2), "░░");
  EXPECT_EQ(progressBar(1, 0, 4), "");
  EXPECT_EQ(padRight("ab", 4), "ab  ");
  EXPECT_EQ(padRight("abcde", 4), "abcde");
  // Labels are padded to their column; a wider one is kept whole.
  EXPECT_EQ(label(DefaultStyles(), "Review confidence: "), "Review confidence: ");
  // This prefix is 17 cells, one over the column, and gets no padding; "Planning Prompt:" is
  // exactly 16.
  EXPECT_EQ(label(DefaultStyles(), "Composite Score: "), "Composite Score: ");
  EXPECT_EQ(label(DefaultStyles(), "Planning Prompt:"), "Planning Prompt:");
  EXPECT_EQ(label(DefaultStyles(), "ID:"), "ID:             ");
}

TEST(TextHelpers, Clean) {
  EXPECT_EQ(clean("plain"), "plain");
  // A line break turns into a space, but the carriage return is dropped, so no space is left at
  // the end.
  EXPECT_EQ(clean("a\tb\nc\r"), "a b c");
  EXPECT_EQ(cleanBlock("a\tb\nc\r"), "a b\nc");
  // Only the ESC and BEL bytes go. What stood between them is printable and stays as plain text.
  EXPECT_EQ(clean("\x1b]0;title\x07x"), "]0;titlex");
  // C2 9B is the UTF-8 form of U+009B. The literal is split because a hex escape takes in every
  // hex digit after it and would swallow the "31".
  EXPECT_EQ(clean("x\xc2\x9b"
                  "31my"),
            "x31my");  // C1 CSI dropped
  // The byte FF cannot occur in valid UTF-8.
  EXPECT_EQ(clean("bad\xff"), "bad\uFFFD");
  EXPECT_EQ(clean("\x7f"), "");
}

TEST(Badges, Tables) {
  struct Row {
    std::string status, pr, text;
    int color;
  };
  // The second column matters only within "pull_request" here: "draft", "closed" and "merged" have
  // badges of their own, the other values share "PR". Matching is by exact case, so "Published"
  // ends at "?".
  for (const Row& r : std::vector<Row>{{"published", "", "pub", 10},
                                       {"unpublished", "open", "draft", 8},
                                       {"pull_request", "open", "PR", 12},
                                       {"pull_request", "draft", "PR-d", 8},
                                       {"pull_request", "closed", "clsd", 9},
                                       {"pull_request", "merged", "mrgd", 10},
                                       {"pull_request", "conflicts", "PR", 12},
                                       {"pull_request", "", "PR", 12},
                                       {"published_with_conflicts", "", "conf", 11},
                                       {"pull_request_with_conflicts", "", "PR-c", 11},
                                       {"Published", "", "?", 8},
                                       {"creating", "", "?", 8}}) {
    Badge b = formatStatus(r.status, r.pr);
    // The row is printed on failure, as all rows share this one line.
    EXPECT_EQ(b.text, r.text) << r.status << " " << r.pr;
    EXPECT_EQ(b.color, r.color) << r.status << " " << r.pr;
  }
  struct One {
    std::string status, text;
    int color;
  };
  for (const One& r : std::vector<One>{{"failed", "fail", 9},
                                       {"created", "new", 8},
                                       {"completed", "done", 10},
                                       {"in_progress", "plan", 11},
                                       {"other", "?", 8}}) {
    EXPECT_EQ(formatPlanStatus(r.status).text, r.text);
    EXPECT_EQ(formatPlanStatus(r.status).color, r.color);
  }
  // "Running" with a capital is unknown here, while statusGlyph accepts either case.
  for (const One& r : std::vector<One>{{"failed", "fail", 9},
                                       {"queued", "queue", 8},
                                       {"pending", "pend", 8},
                                       {"running", "run", 11},
                                       {"stopped", "stop", 11},
                                       {"agent_done", "done", 10},
                                       {"ready_for_review", "rev", 12},
                                       {"Running", "?", 8}}) {
    EXPECT_EQ(formatAgentStatus(r.status).text, r.text);
    EXPECT_EQ(formatAgentStatus(r.status).color, r.color);
  }
}

TEST(StatusGlyph, Table) {
  // With colours off, Render would give the bare glyph and a wrong colour would go unnoticed.
  lib::term::SetColorProfile(lib::term::ColorProfile::ANSI256);
  Styles s = DefaultStyles();
  struct Row {
    std::string status, glyph;
    int color;
  };
  // "Completed" checks the lower-casing; the last two are in no list and fall to the muted
  // default.
  for (const Row& r : std::vector<Row>{{"Completed", "✓", 10},
                                       {"scoring_failed", "✗", 9},
                                       {"pending_review", "●", 11},
                                       {"waiting_for_approval", "○", 8},
                                       {"unknown", "○", 8}}) {
    EXPECT_EQ(statusGlyph(r.status, false, s), Style().Foreground(r.color).Render(r.glyph));
    // Bare even while colours are on.
    EXPECT_EQ(statusGlyph(r.status, true, s), r.glyph);
  }
  lib::term::SetColorProfile(lib::term::ColorProfile::None);
}

}  // namespace
}  // namespace tui
