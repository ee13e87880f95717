// Tests of the line printers, plain and in colour, the status badge and the
// forms' theme.

#include "internal/cliio/style.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/cliio/output.h"
#include "internal/cliio/testing_test.h"

namespace cliio {
namespace {

// A case names the exact text expected on both streams, so a printer that writes to the wrong one
// fails twice: once for the missing text and once for the extra.
struct PrinterCase {
  const char* name;
  std::function<void()> print;
  std::string out, err;
};

class StyleTest : public CliioTest {
 protected:
  // Taking the array by reference lets N be deduced, so a row can be added without keeping a
  // count.
  template <size_t N>
  void Check(const PrinterCase (&cases)[N]) {
    for (const PrinterCase& c : cases) {
      // The streams are shared by the whole test. Without emptying them, each case would also see
      // the output of those before it.
      out.str("");
      err.str("");
      c.print();
      EXPECT_EQ(out.str(), c.out) << c.name;
      EXPECT_EQ(err.str(), c.err) << c.name;
    }
  }
};

// The label column is 20 cells, colon included, followed by one blank. "Timeout:" has 8 cells, so
// 12 of padding and the blank put 13 spaces before the value. A label of 19 letters fills the
// column exactly; one of 20 makes 21 cells with its colon and takes the unpadded style.
TEST_F(StyleTest, PrintersPlain) {
  PrinterCase cases[] = {
      {"title", [] { PrintTitle("Projects"); }, "Projects\n", ""},
      {"success", [] { PrintSuccess("Done"); }, "Done\n", ""},
      {"warning", [] { PrintWarning("Careful"); }, "Careful\n", ""},
      {"muted", [] { PrintMuted("hint"); }, "hint\n", ""},
      {"error", [] { PrintError("broken"); }, "", "broken\n"},
      {"errorf", [] { PrintErrorf("failed: %q (%d)", "x", 3); }, "", "failed: \"x\" (3)\n"},
      {"label and value", [] { PrintLabelValue("Timeout", "2m0s"); },
       "  Timeout:             2m0s\n", ""},
      {"muted value", [] { PrintLabelValueMuted("ID", "p-1"); }, "  ID:                  p-1\n",
       ""},
      {"empty value", [] { PrintLabelValue("Name", ""); }, "  Name:                \n", ""},
      {"label of 18", [] { PrintLabelValue("abcdefghijklmnopqr", "v"); },
       "  abcdefghijklmnopqr:  v\n", ""},
      {"label of 19", [] { PrintLabelValue("abcdefghijklmnopqrs", "v"); },
       "  abcdefghijklmnopqrs: v\n", ""},
      // A label wider than its column stays whole on its line.
      {"label too long", [] { PrintLabelValue("abcdefghijklmnopqrst", "v"); },
       "  abcdefghijklmnopqrst: v\n", ""},
      {"long label of words", [] { PrintLabelValue("Previous Agent Run ID", "r-1"); },
       "  Previous Agent Run ID: r-1\n", ""},
      {"web address", [] { PrintWebURL("https://app.example/p/1"); },
       "  Web UI:              https://app.example/p/1\n", ""},
      {"no web address", [] { PrintWebURL(""); }, "", ""},
      {"progress", [] { Progressf("Deleting %s...", "plan"); }, "", "Deleting plan...\n"},
  };
  Check(cases);
}

// Colours 0 to 7 are written as 30 + n and 8 to 15 as 82 + n, so 12 gives 94, 7 gives 37 and 8
// gives 90; bold puts "1;" in front. The label's reset comes before its padding, so the blanks
// carry no colour.
TEST_F(StyleTest, PrintersInColour) {
  // The style constants were made before this call, yet their output changes with it: the colour
  // profile counts when a style renders, not when it is built.
  Colour();
  PrinterCase cases[] = {
      {"title", [] { PrintTitle("Projects"); }, "\x1b[1;94mProjects\x1b[0m\n", ""},
      {"label and value", [] { PrintLabelValue("Timeout", "2m0s"); },
       "  \x1b[37mTimeout:\x1b[0m             \x1b[97m2m0s\x1b[0m\n", ""},
      {"muted value", [] { PrintLabelValueMuted("ID", "p-1"); },
       "  \x1b[37mID:\x1b[0m                  \x1b[90mp-1\x1b[0m\n", ""},
      {"error", [] { PrintError("broken"); }, "", "\x1b[1;91mbroken\x1b[0m\n"},
      {"warning", [] { PrintWarning("Careful"); }, "\x1b[1;93mCareful\x1b[0m\n", ""},
      {"progress", [] { Progressf("Working..."); }, "", "\x1b[90mWorking...\x1b[0m\n"},
  };
  Check(cases);
}

// "OK" and "Running" fall to ValueStyle because StatusBadge compares case exactly. An empty status
// gives an empty string, without any escape sequences around it.
TEST_F(StyleTest, StatusBadge) {
  Colour();
  struct Case {
    std::string status, want;
  } cases[] = {
      {"ok", "\x1b[1;92mok\x1b[0m"},
      {"active", "\x1b[1;92mactive\x1b[0m"},
      {"running", "\x1b[1;92mrunning\x1b[0m"},
      {"success", "\x1b[1;92msuccess\x1b[0m"},
      {"OK", "\x1b[97mOK\x1b[0m"},
      {"Running", "\x1b[97mRunning\x1b[0m"},
      {"failed", "\x1b[1;91mfailed\x1b[0m"},
      {"error", "\x1b[1;91merror\x1b[0m"},
      {"pending", "\x1b[90mpending\x1b[0m"},
      {"stopped", "\x1b[90mstopped\x1b[0m"},
      {"inactive", "\x1b[90minactive\x1b[0m"},
      {"warning", "\x1b[1;93mwarning\x1b[0m"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusBadge(c.status), c.want) << c.status;
  // The same word is rendered again in the same test to show that without colour a badge is the
  // bare status, with no padding or marker.
  lib::term::SetColorProfile(lib::term::ColorProfile::None);
  EXPECT_EQ(StatusBadge("failed"), "failed");
}

// Reads the styles' properties instead of rendering them, so it does not depend on the colour
// profile and needs no Colour() call.
TEST_F(StyleTest, FormTheme) {
  lib::term::FormTheme t = FormTheme();
  EXPECT_EQ(t.focused.title.GetForeground(), 12);
  EXPECT_TRUE(t.focused.title.GetBold());
  EXPECT_EQ(t.blurred.title.GetForeground(), 8);
  EXPECT_EQ(t.focused.textInputPrompt.GetForeground(), 12);
  EXPECT_EQ(t.blurred.textInputPrompt.GetForeground(), 8);
  EXPECT_EQ(t.focused.textInputPlaceholder.GetForeground(), 8);
  EXPECT_EQ(t.focused.focusedButton.GetForeground(), 0);
  EXPECT_EQ(t.focused.focusedButton.GetBackground(), 12);
  EXPECT_EQ(t.focused.blurredButton.GetForeground(), 15);
  EXPECT_EQ(t.focused.blurredButton.GetBackground(), 8);
  // FormTheme sets the next and previous indicators for the focused field only, so the blurred one
  // must keep the base theme's lack of colour.
  EXPECT_EQ(t.blurred.nextIndicator.GetForeground(), lib::term::NoColor);
  // Unlike the title and prompt, a selected option is the same green whether or not its field has
  // the focus.
  EXPECT_EQ(t.blurred.selectedOption.GetForeground(), 10);
}

}  // namespace
}  // namespace cliio
