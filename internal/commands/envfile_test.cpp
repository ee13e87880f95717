// Tests of the settings-file line editor.

#include "internal/commands/envfile.h"

#include <gtest/gtest.h>

#include "internal/config/testenv_test.h"
#include "lib/base/time.h"
#include "lib/sys/fs.h"

namespace commands {
namespace {

// Checks the line reader on single strings, then the file editor on real files below the fixture's
// work_ folder. The editing tests write a starting text, call updateEnvFile and compare the whole
// file afterwards, so a change to an unrelated line shows up as well. Refusals are checked the
// same way, by finding the earlier text still there.
TEST(EnvLineTest, KeysOfSingleLines) {
  // The `unparsed` rows all open a quote that never closes. `export="x` has no blank after the
  // word, so export itself is the key, while 9BAD does not pass as a key and yields nothing.
  struct Case {
    std::string line, key, value;
    bool unparsed;
  } cases[] = {
      {"A=1", "A", "1", false},
      {"export B = two words  # note", "B", "two words", false},
      {"C='x'", "C", "x", false},
      {"# comment", "", "", false},
      {"   ", "", "", false},
      {"CORVANE_API_KEY=\"opens", "CORVANE_API_KEY", "\"opens", true},
      {"  export  K = \"unterminated ", "K", "\"unterminated", true},
      {"export=\"x", "export", "\"x", true},
      {"9BAD=\"x", "", "", false},
      {"no equals sign", "", "", false},
  };
  for (const auto& c : cases) {
    EnvLine l = envLine(c.line);
    EXPECT_EQ(l.key, c.key) << c.line;
    EXPECT_EQ(l.value, c.value) << c.line;
    EXPECT_EQ(l.unparsed, c.unparsed) << c.line;
  }
}

class EnvFileTest : public config::testing::SettingsTest {
 protected:
  std::string Path() const { return work_ + "/cfg/.env"; }
  std::string Read() const {
    auto c = lib::sys::ReadFile(Path());
    // Any failed read gives this marker, which keeps an absent file distinct from an empty one.
    return c.ok() ? *c : "<missing>";
  }
};

// The rows use the default EnvFileStyle: blank lines at the end go, one line break closes the
// file, and an export line is replaced by a plain one.
TEST_F(EnvFileTest, UpdatesInPlaceAndAppendsSorted) {
  struct Case {
    const char* name;
    std::string before;
    std::map<std::string, std::string> updates;
    std::vector<std::string> removals;
    std::string after;
    Removed removed;
  } cases[] = {
      {"keeps what it has no business with",
       "A=1\n\n\n# a comment\nCORVANE_API_KEY=old\n\n",
       {{"CORVANE_API_KEY", "new"}, {"CORVANE_BASE_URL", "https://b.example"}},
       {},
       "A=1\n\n\n# a comment\nCORVANE_API_KEY=new\nCORVANE_BASE_URL=https://b.example\n",
       {}},
      {"every line of a key replaced", "K=1\nX=2\nK=3", {{"K", "9"}}, {}, "K=9\nX=2\nK=9\n", {}},
      {"removes every line, remembers the first non-empty value",
       "CORVANE_API_KEY=\nA=1\nCORVANE_API_KEY=k1\nCORVANE_API_KEY=k2\n",
       {},
       {"CORVANE_API_KEY"},
       "A=1\n",
       {{"CORVANE_API_KEY", "k1"}}},
      {"a key met only empty",
       "STRELL_URL=\nA=1\n",
       {},
       {"STRELL_URL", "REVUZ_URL"},
       "A=1\n",
       {{"STRELL_URL", ""}}},
      {"missing keys appended in name order", "", {{"Z", "1"}, {"B", "2"}}, {}, "B=2\nZ=1\n", {}},
      {"export prefix recognised",
       "export CORVANE_API_KEY=old\n",
       {{"CORVANE_API_KEY", "new"}},
       {},
       "CORVANE_API_KEY=new\n",
       {}},
  };
  for (const auto& c : cases) {
    // Overwrites what the row before left, so the rows do not depend on each other.
    Write(Path(), c.before);
    auto removed = updateEnvFile(Path(), c.updates, c.removals);
    // Has to be an ASSERT, since *removed below needs a value.
    ASSERT_TRUE(removed.ok()) << c.name << ": " << removed.error().Text();
    EXPECT_EQ(Read(), c.after) << c.name;
    EXPECT_EQ(*removed, c.removed) << c.name;
    EXPECT_EQ(ModeOf(Path()), 0600) << c.name;
  }
}

TEST_F(EnvFileTest, RefusesMultiLineValuesAndUnsafeValues) {
  const std::string before = "A=1\nCORVANE_API_KEY=\"first\nsecond\nthird\"\nB=2\n";
  Write(Path(), before);
  auto r = updateEnvFile(Path(), {}, {"CORVANE_API_KEY"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "can't safely edit " + Path() +
                                  ": CORVANE_API_KEY spans several lines; remove it by hand");
  EXPECT_EQ(Read(), before);

  // A quoted value of another key is left alone.
  auto other = updateEnvFile(Path(), {{"B", "3"}}, {});
  ASSERT_TRUE(other.ok()) << other.error().Text();
  EXPECT_EQ(Read(), "A=1\nCORVANE_API_KEY=\"first\nsecond\nthird\"\nB=3\n");

  // One value each with LF, CR and NUL. The first would add a setting of its own if it were
  // written raw; the last passes its length because a plain literal would end at the NUL.
  for (std::string bad : {std::string("k\nCORVANE_BASE_URL=https://evil.example"),
                          std::string("k\r"), std::string("k\0x", 3)}) {
    auto refused = updateEnvFile(Path(), {{"CORVANE_API_KEY", bad}}, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().Text().find("CORVANE_API_KEY"), std::string::npos);
  }
  EXPECT_EQ(Read(), "A=1\nCORVANE_API_KEY=\"first\nsecond\nthird\"\nB=3\n");
}

TEST_F(EnvFileTest, NoUpdatesOnAMissingFileCreatesNothing) {
  // With nothing to update, the call returns before it makes the folder or takes the lock.
  auto r = updateEnvFile(Path(), {}, {"CORVANE_API_KEY"});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(Read(), "<missing>");
  // The same missing file with an update is created, together with its folder in the default
  // dirMode checked below.
  ASSERT_TRUE(updateEnvFile(Path(), {{"A", "1"}}, {}).ok());
  EXPECT_EQ(Read(), "A=1\n");
  EXPECT_EQ(ModeOf(work_ + "/cfg"), 0700);
}

TEST_F(EnvFileTest, ValuesKeysAndBackups) {
  // D opens a quote that never closes, so the file does not parse as a whole, yet the line reader
  // still gives A, B and D.
  Write(Path(), "A=1\nA=2\nexport B=\n# C=3\nD=\"open\n");
  auto values = envFileValues(Path());
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"A", "1"}, {"B", ""}, {"D", "\"open"}}));
  // The result follows the order asked for, not that of the file, and C is left out because its
  // line is a comment.
  EXPECT_EQ(presentKeys(Path(), {"D", "C", "B", "A"}), (std::vector<std::string>{"D", "B", "A"}));
  EXPECT_TRUE(envFileValues(work_ + "/none").empty());

  lib::base::FakeClock clock(lib::base::Time::Date(2026, 11, 2, 14, 3, 9, 0, 0));
  lib::base::ScopedClock scoped(clock);
  // The stamp is in local time, so the zone is pinned to make 14:03:09 come out as 140309. It is
  // released before the first ASSERT, so that a failure cannot leave it set for later tests.
  setenv("TZ", "UTC", 1);
  tzset();
  auto backup = backupEnvFile(Path());
  unsetenv("TZ");
  tzset();
  ASSERT_TRUE(backup.ok()) << backup.error().Text();
  EXPECT_EQ(*backup, Path() + ".backup.20261102-140309");
  EXPECT_EQ(ModeOf(*backup), 0600);
  EXPECT_EQ(*lib::sys::ReadFile(*backup), *lib::sys::ReadFile(Path()));
  auto missing = backupEnvFile(work_ + "/none");
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 tests for a prefix; the reason that follows is left open.
  EXPECT_EQ(missing.error().Text().rfind("failed to back up " + work_ + "/none: ", 0), 0u);

  // STRELL_URL counts although its former value is empty, USER_MGMT_URL was not removed, and X was
  // not asked about.
  EXPECT_EQ(droppedKeys({{"STRELL_URL", ""}, {"X", "1"}}, {"USER_MGMT_URL", "STRELL_URL"}),
            std::vector<std::string>{"STRELL_URL"});
}

}  // namespace
}  // namespace commands
