// Tests of the text styles, plain and in colour.

#include "lib/term/style.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/base/redact.h"
#include "lib/term/color.h"
#include "lib/term/layout.h"
#include "lib/term/table.h"
#include "lib/term/text.h"

namespace lib::term {
namespace {

// Checks styles, joined blocks and tables largely by whole rendered strings, so a stray space,
// escape or line break fails a case. The colour profile is process-wide state that rendering
// reads: this fixture turns it off before each of its tests, the next one turns on 256 colours and
// turns them off again afterwards, and the tests without a fixture set the profile themselves or
// pass one in. Several tests loop over a table of inputs and the exact text wanted.
class Plain : public ::testing::Test {
 protected:
  void SetUp() override { SetColorProfile(ColorProfile::None); }
};

class Colour : public ::testing::Test {
 protected:
  void SetUp() override { SetColorProfile(ColorProfile::ANSI256); }
  // The profile outlives the fixture object, so it is put back for tests that do not set one of
  // their own.
  void TearDown() override { SetColorProfile(ColorProfile::None); }
};

TEST_F(Plain, StylesWriteNoEscapes) {
  // Colours and bold vanish without a profile, but the border still takes its cells: it is layout,
  // not an attribute.
  Style s =
      Style().Foreground(12).Background(236).Bold().Border(RoundedBorder()).BorderForeground(10);
  EXPECT_EQ(s.Render("x"), "╭─╮\n│x│\n╰─╯");
  EXPECT_EQ(Style().Foreground(9).Bold().Render("failed"), "failed");
}

// Without colours (NO_COLOR on a full-screen terminal) bold and reverse
// video are still drawn; no colour is.
TEST(Attributes, BoldAndReverseWithoutColours) {
  const Style selected = Style().Foreground(15).Background(236).Bold().Reverse();
  // The parameters come in a fixed order: bold (1), reverse (7), foreground, background.
  // Foreground 15 is a bright colour, 90 + 15 - 8 = 97; background 236 needs the long form
  // 48;5;236.
  struct Case {
    ColorProfile profile;
    std::string want;
  } cases[] = {
      {ColorProfile::None, "x"},
      {ColorProfile::Attributes, "\x1b[1;7mx\x1b[0m"},
      {ColorProfile::ANSI256, "\x1b[1;7;97;48;5;236mx\x1b[0m"},
  };
  for (const Case& c : cases) {
    SetColorProfile(c.profile);
    EXPECT_EQ(selected.Render("x"), c.want);
    // Without bold the 7 comes first, and no separator is left in front of it. Foreground 9 gives
    // 90 + 9 - 8 = 91, which only the 256-colour profile writes.
    EXPECT_EQ(SGR(false, 9, NoColor, true), c.profile == ColorProfile::None         ? ""
                                            : c.profile == ColorProfile::Attributes ? "\x1b[7m"
                                                                                    : "\x1b[7;91m");
  }
  // A colour alone leaves nothing to set here, so neither an opening sequence nor a reset is
  // written.
  SetColorProfile(ColorProfile::Attributes);
  EXPECT_EQ(Style().Foreground(9).Render("red"), "red");
  EXPECT_FALSE(ColorEnabled());
  SetColorProfile(ColorProfile::None);
}

TEST(Attributes, NoColorKeepsThemOnlyOnAFullScreenTerminal) {
  std::map<std::string, std::string> env;
  auto lookup = [&](const char* n) { return env.count(n) ? env[n] : std::string(); };
  env["NO_COLOR"] = "1";
  EXPECT_EQ(FullScreenColorProfile(ColorProfile::None, lookup), ColorProfile::Attributes);
  // A profile that already has colour comes back unchanged, even with NO_COLOR set.
  EXPECT_EQ(FullScreenColorProfile(ColorProfile::ANSI256, lookup), ColorProfile::ANSI256);
  env["TERM"] = "dumb";
  // NO_COLOR is still set at this point, so it is the dumb terminal that rules the attributes out.
  EXPECT_EQ(FullScreenColorProfile(ColorProfile::None, lookup), ColorProfile::None);
  env.clear();  // no colour for another reason (not a terminal, CLICOLOR=0): plain
  EXPECT_EQ(FullScreenColorProfile(ColorProfile::None, lookup), ColorProfile::None);
}

TEST_F(Plain, LayoutOfTheBlock) {
  // The 21 letters at width 20 break inside the word, and the lone u is padded with 19 spaces.
  // Centring ab in 6 cells puts (6 - 2) / 2 = 2 spaces on each side. Without a width, lines are
  // padded to the widest one. A border without its left and right sides has no corners either. In
  // the last case the padding makes the inside 3 + 1 + 3 = 7 cells, and the border makes it 9.
  struct Case {
    Style style;
    std::string text, want;
  } cases[] = {
      {Style().Width(20), "Timeout:", "Timeout:            "},
      {Style().Width(20), "abcdefghijklmnopqrstu", "abcdefghijklmnopqrst\nu                   "},
      {Style().Width(5), "hello world", "hello\nworld"},
      {Style().Width(6).Align(Center), "ab", "  ab  "},
      {Style().Width(6).Align(Right), "ab", "    ab"},
      {Style(), "a\nbcd", "a  \nbcd"},
      {Style().Padding(1, 2), "ab", "      \n  ab  \n      "},
      {Style().Padding(0, 1, 0, 3), "ab", "   ab "},
      {Style().Height(3), "ab", "ab\n  \n  "},
      {Style().Height(3).AlignVertical(Bottom), "ab", "  \n  \nab"},
      {Style().Margin(1, 2), "ab", "      \n  ab  \n      "},
      {Style().MaxWidth(3), "abcdef\nxy", "abc\nxy "},
      {Style().MaxHeight(2), "a\nb\nc", "a\nb"},
      {Style().Inline(), "a\nb", "ab"},
      {Style(), "a\tb", "a    b"},
      {Style().Border(NormalBorder()), "ab\nc", "┌──┐\n│ab│\n│c │\n└──┘"},
      {Style().Border(ThickBorder()), "a", "┏━┓\n┃a┃\n┗━┛"},
      {Style().Border(DoubleBorder()), "a", "╔═╗\n║a║\n╚═╝"},
      {Style().Border(HiddenBorder()), "a", "   \n a \n   "},
      {Style().Border(NormalBorder(), true, false, true, false), "ab", "──\nab\n──"},
      {Style().Border(RoundedBorder()).Padding(1, 3), "x",
       "╭───────╮\n│       │\n│   x   │\n│       │\n╰───────╯"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.style.Render(c.text), c.want) << c.text;
}

TEST_F(Plain, FrameSizes) {
  Style s = Style().Border(RoundedBorder()).Padding(1, 2).Margin(0, 1);
  // Two border cells, two of padding on each side and one of margin on each side make 8.
  EXPECT_EQ(s.GetHorizontalFrameSize(), 2 + 4 + 2);
  EXPECT_EQ(s.GetVerticalFrameSize(), 2 + 2);
}

TEST_F(Colour, EscapesPerLineAndPlainPadding) {
  // Foregrounds 0 to 7 are written as 30 + n (3 gives 33), 8 to 15 as 90 + n - 8 (12 gives 94),
  // and higher ones as 38;5;n. Alignment spaces without a background follow the reset and stay
  // plain; padding on a background gets a sequence of its own on each side of the text.
  struct Case {
    Style style;
    std::string text, want;
  } cases[] = {
      {Style().Foreground(12).Bold(), "Title", "\x1b[1;94mTitle\x1b[0m"},
      {Style().Foreground(8), "muted", "\x1b[90mmuted\x1b[0m"},
      {Style().Foreground(7).Width(10), "Label:", "\x1b[37mLabel:\x1b[0m    "},
      {Style().Foreground(3), "a\nb", "\x1b[33ma\x1b[0m\n\x1b[33mb\x1b[0m"},
      {Style().Foreground(15).Background(236).Bold(), "row", "\x1b[1;97;48;5;236mrow\x1b[0m"},
      {Style().Foreground(200), "x", "\x1b[38;5;200mx\x1b[0m"},
      {Style().Background(235).Padding(0, 1), "x",
       "\x1b[48;5;235m \x1b[0m\x1b[48;5;235mx\x1b[0m\x1b[48;5;235m \x1b[0m"},
      {Style().Border(NormalBorder(), false, true, false, true).BorderForeground(10), "x",
       "\x1b[92m│\x1b[0mx\x1b[92m│\x1b[0m"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.style.Render(c.text), c.want) << c.text;
  // A styled block measures by what it shows.
  EXPECT_EQ(
      Width(Style().Foreground(10).Border(RoundedBorder()).BorderForeground(10).Render("abc")), 5);
}

TEST_F(Plain, JoinAndPlace) {
  // Blocks are filled out to a rectangle before they are joined. Centring d in 4 cells leaves 3
  // spare: one goes left and two go right. Place moves a block as a whole, so a keeps its place
  // above b when the block goes right, and a block larger than the space comes back uncut.
  struct Case {
    std::string got, want;
  } cases[] = {
      {JoinHorizontal(Top, {"a\nb", "cc"}), "acc\nb  "},
      {JoinHorizontal(Bottom, {"a\nb", "cc"}), "a  \nbcc"},
      {JoinHorizontal(Center, {"a\nb\nc", "x"}), "a \nbx\nc "},
      {JoinHorizontal(Top, {"ab", " ", "c"}), "ab c"},
      {JoinVertical(Left, {"abc", "d"}), "abc\nd  "},
      {JoinVertical(Right, {"abc", "d"}), "abc\n  d"},
      {JoinVertical(Center, {"abcd", "d"}), "abcd\n d  "},
      {Place(5, 3, Center, Center, "x"), "     \n  x  \n     "},
      {Place(4, 2, Right, Bottom, "a\nbc"), "  a \n  bc"},
      {Place(2, 1, Center, Center, "abc\nd"), "abc\nd"},
      {PlaceHorizontal(3, Left, "a"), "a  "},
      {PlaceVertical(2, Top, "ab"), "ab\n  "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(Colour, JoinPadsByVisibleWidth) {
  std::string green = Style().Foreground(10).Render("ab");
  std::string joined = JoinVertical(Left, {green, "abcd"});
  // The escapes count for nothing: green is two cells wide, so two spaces bring it to the width of
  // abcd, and they come after its reset.
  EXPECT_EQ(joined, green + "  \nabcd");
  EXPECT_EQ(Width(JoinHorizontal(Top, {green, "x\ny"})), 3);
}

TEST_F(Plain, TableNaturalWidths) {
  std::string t = Table()
                      .Headers({"NAME", "STATUS", "ONLINE"})
                      .Row({"runner-1", "online", "1/2"})
                      .Row({"r2", "offline", "0/1"})
                      .Render();
  // Headers and rows are measured alike: runner-1 sets 8, offline 7 and the header ONLINE 6.
  EXPECT_EQ(t,
            "┌────────┬───────┬──────┐\n"
            "│NAME    │STATUS │ONLINE│\n"
            "├────────┼───────┼──────┤\n"
            "│runner-1│online │1/2   │\n"
            "│r2      │offline│0/1   │\n"
            "└────────┴───────┴──────┘");
}

TEST_F(Plain, TableWidthRule) {
  // Wider than the cells: the spare cells go to the columns in turn.
  std::string wide = Table()
                         .Headers({"NAME", "STATUS", "ONLINE"})
                         .Row({"runner-1", "online", "1/2"})
                         .Width(29)
                         .Render();
  for (std::string_view line : Lines(wide)) EXPECT_EQ(Width(line), 29) << line;
  // The cells need 8 + 7 + 6 = 21 and the four vertical lines take 4, so 4 of the 29 are spare.
  // Each column gets one and the first another: 10, 8 and 7.
  EXPECT_EQ(Lines(wide)[1], "│NAME      │STATUS  │ONLINE │");

  // Narrower: the widest column gives way and its cells wrap.
  std::string narrow = Table()
                           .Headers({"ID", "DESCRIPTION"})
                           .Row({"1", "a long description here"})
                           .Width(16)
                           .Render();
  // Three vertical lines leave 13 cells. The second column starts at 23 and shrinks to 11 beside
  // the 2 of ID; the words then wrap at 11.
  EXPECT_EQ(narrow,
            "┌──┬───────────┐\n"
            "│ID│DESCRIPTION│\n"
            "├──┼───────────┤\n"
            "│1 │a long     │\n"
            "│  │description│\n"
            "│  │here       │\n"
            "└──┴───────────┘");

  // Four cells are left for columns of 8 and 1, so the first shrinks to 3: two letters and the
  // ellipsis.
  std::string cut = Table().Row({"abcdefgh", "x"}).Width(7).Wrap(false).Render();
  EXPECT_EQ(cut, "┌───┬─┐\n│ab…│x│\n└───┴─┘");
}

// The configured key is masked in every cell before the cell is measured,
// cut or wrapped: no cut leaves a part of it, and the columns fit the mask.
TEST_F(Plain, TableCellsAreMaskedBeforeTheyAreCut) {
  // The masked cell is 9 wide. At width 12 the two columns share 9 cells, so the first shrinks to
  // 8: cutting keeps 7 cells and the ellipsis, while wrapping moves the mask to the next line.
  struct Case {
    std::string key;
    bool wrap;
    int width;
    std::string want;
  } cases[] = {
      // Cut inside the key: the mask is cut, the key's first bytes never show.
      {"sk-0123456789", false, 12, "┌────────┬─┐\n│name **…│1│\n└────────┴─┘"},
      // Wrapped where the key would be split over two lines.
      {"sk-0123456789", true, 12, "┌────────┬─┐\n│name    │1│\n│****    │ │\n└────────┴─┘"},
      // Padded to the mask's width, not the key's.
      {"k3y-7ab", false, 0, "┌─────────┬─┐\n│name ****│1│\n└─────────┴─┘"},
  };
  for (const Case& c : cases) {
    // Row stores the cell as given and Render reads the key, so the key must be set before Render
    // runs.
    base::SetRedacted(c.key);
    Table t;
    t.Row({"name " + c.key, "1"}).Wrap(c.wrap);
    if (c.width > 0) t.Width(c.width);
    const std::string shown = t.Render();
    // The key is process-wide, so it is replaced before the expectations and does not carry over
    // into later tables.
    base::SetRedacted("");
    // The first three bytes of either key occur nowhere else in the table, so finding them means
    // part of the key was drawn.
    EXPECT_EQ(shown.find(c.key.substr(0, 3)), std::string::npos) << shown;
    EXPECT_EQ(shown, c.want) << c.key;
  }
}

TEST_F(Plain, TableEdgesAndRowLines) {
  std::string t = Table()
                      .Headers({"A", "B"})
                      .Rows({{"1", "2"}, {"3", "4"}})
                      .BorderRow(true)
                      .BorderLeft(false)
                      .BorderRight(false)
                      .Render();
  // Without side edges the rules lose their corners but keep the junctions above and below the
  // column line.
  EXPECT_EQ(t, "─┬─\nA│B\n─┼─\n1│2\n─┼─\n3│4\n─┴─");
  // With no columns not even the top and bottom edges are drawn.
  EXPECT_EQ(Table().Render(), "");
  EXPECT_EQ(Table().Row({"x"}).BorderTop(false).BorderBottom(false).BorderColumn(false).Render(),
            "│x│");
}

TEST_F(Colour, TableBorderInItsStyleCellsPlain) {
  std::string t = Table().Headers({"ID"}).Row({"k1"}).BorderStyle(Style().Foreground(8)).Render();
  // A horizontal rule is one styled run, while each vertical line is styled and reset by itself,
  // which keeps the cell text between them plain.
  EXPECT_EQ(t,
            "\x1b[90m┌──┐\x1b[0m\n"
            "\x1b[90m│\x1b[0mID\x1b[90m│\x1b[0m\n"
            "\x1b[90m├──┤\x1b[0m\n"
            "\x1b[90m│\x1b[0mk1\x1b[90m│\x1b[0m\n"
            "\x1b[90m└──┘\x1b[0m");
  std::string styled = Table()
                           .Headers({"N"})
                           .Row({"a"})
                           .StyleFunc([](int row, int) {
                             return row == HeaderRow ? Style().Bold() : Style().Padding(0, 1);
                           })
                           .Render();
  // The padded a needs 3 cells and sets the column; the header is one cell wide and gets two plain
  // spaces after its reset.
  EXPECT_EQ(styled, "┌───┐\n│\x1b[1mN\x1b[0m  │\n├───┤\n│ a │\n└───┘");
}

}  // namespace
}  // namespace lib::term
