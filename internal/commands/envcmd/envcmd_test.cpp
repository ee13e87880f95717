// Tests of the `env` commands, in process: the files they read and write
// under the throwaway HOME, their output and their refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/commands/testing/run_test.h"
#include "lib/sys/fs.h"

namespace commands::envcmd {
namespace {

using nlohmann::json;
using testing::Has;
using testing::RunResult;

// Runs the commands against real files and checks the exit code, the output and what is left on
// disk. The fixture adds path helpers for the default file, the environment files and the pointer
// file that records the selection. Most tests seed files with Write, call Run, and then inspect
// the result through Read, Exists or ModeOf. Runs within one test share the same home folder and
// variables, so later steps build on what earlier ones left behind.
class EnvCmdTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    // The base setup comes first because it provides the variable; unsetting it earlier would have
    // no lasting effect.
    CommandTest::SetUp();
    // The fixture's CA bundle would be inherited by every new environment.
    UnsetEnv("CORVANE_SSL_CERT_FILE");
  }

  std::string ConfigDir() const { return Home() + "/.config/corvane"; }
  std::string DefaultFile() const { return ConfigDir() + "/.env"; }
  std::string EnvFile(const std::string& name) const {
    return ConfigDir() + "/envs/" + name + ".env";
  }
  std::string Pointer() const { return ConfigDir() + "/active-env"; }

  static void Write(const std::string& path, const std::string& text) {
    // A failed ASSERT leaves only this helper, not the calling test, and needs a function
    // returning void. The parent folder is the text before the last slash, so the path must
    // contain one.
    ASSERT_TRUE(lib::sys::MkdirAll(path.substr(0, path.rfind('/')), 0755).ok()) << path;
    ASSERT_TRUE(lib::sys::WriteFileAtomic(path, text, 0600).ok()) << path;
  }
  static std::string Read(const std::string& path) {
    auto c = lib::sys::ReadFile(path);
    // Any failed read gives this marker, so a comparison with expected text fails readably and no
    // error result is dereferenced.
    return c.ok() ? *c : "<missing>";
  }
  // Lstat does not follow links, so a dangling symbolic link still counts as present and a removal
  // check cannot pass because of one.
  static bool Exists(const std::string& path) { return lib::sys::Lstat(path).ok(); }
  static int ModeOf(const std::string& path) {
    auto st = lib::sys::Stat(path);
    // -1 matches no permission bits, so a missing file fails every mode comparison.
    return st.ok() ? static_cast<int>(st->mode & 0777) : -1;
  }
};

TEST_F(EnvCmdTest, ListWithoutEnvironments) {
  RunResult r = Run({"env", "list"});
  ASSERT_EQ(r.code, 0) << r;
  // The name column is 16 wide: "default" has 7 characters, so 9 spaces of padding and 1 separator
  // come before the dash.
  EXPECT_EQ(r.out,
            "Environments\n\n  * default          -\n\nSwitch with: corvane env use <name>\n");
  r = Run({"--output-format", "json", "env", "list"});
  ASSERT_EQ(r.code, 0) << r;
  // The whole object is compared, which also proves that "baseUrl" is left out when it is empty.
  EXPECT_EQ(json::parse(r.out),
            json::array({{{"name", "default"}, {"active", true}, {"exists", false}}}));
}

TEST_F(EnvCmdTest, ListReadsEachFilesBaseURL) {
  // Spaces surround the quoted value, so the reader has to trim them before it can strip the
  // quotes.
  Write(DefaultFile(), "CORVANE_BASE_URL= \"https://default.example\" \n");
  // The key is neither on the first line nor at the start of its own, and the value has single
  // quotes.
  Write(EnvFile("zeta"), "X=1\n  CORVANE_BASE_URL='https://zeta.example'\n");
  Write(EnvFile("alpha"), "CORVANE_BASE_URL = https://ignored.example\n");  // space before =
  // At 28 characters the name overflows the 16-wide column; it is printed in full, followed by a
  // single space.
  Write(EnvFile("a-very-long-environment-name"), "CORVANE_BASE_URL=https://long.example\n");
  // Neither this file nor the folder made next, despite its .env ending, may become a row.
  Write(ConfigDir() + "/envs/notes.txt", "not an environment\n");
  ASSERT_TRUE(lib::sys::MkdirAll(ConfigDir() + "/envs/folder.env", 0755).ok());
  Write(Pointer(), "zeta\n");

  RunResult r = Run({"env", "list"});
  ASSERT_EQ(r.code, 0) << r;
  // "default" comes first whatever its spelling. The rest is in byte order, where '-' sorts before
  // 'l' and so puts the long name ahead of "alpha".
  EXPECT_EQ(r.out,
            "Environments\n\n"
            "    default          https://default.example\n"
            "    a-very-long-environment-name https://long.example\n"
            "    alpha            -\n"
            "  * zeta             https://zeta.example\n\n"
            "Switch with: corvane env use <name>\n");
  r = Run({"--output-format", "json", "env", "list"});
  ASSERT_EQ(r.code, 0) << r;
  json rows = json::parse(r.out);
  // Four rows are "default" plus the three environment files, which confirms that both decoys were
  // skipped.
  ASSERT_EQ(rows.size(), 4u) << r.out;
  EXPECT_EQ(rows[0], json({{"name", "default"},
                           {"baseUrl", "https://default.example"},
                           {"active", false},
                           {"exists", true}}));
  EXPECT_EQ(rows[2], json({{"name", "alpha"}, {"active", false}, {"exists", true}}));
  EXPECT_EQ(rows[3]["active"], true);
}

TEST_F(EnvCmdTest, CurrentFollowsPointerAndCorvaneEnv) {
  Write(EnvFile("staging"), "CORVANE_BASE_URL=https://staging.example\n");
  Write(EnvFile("prod"), "CORVANE_BASE_URL=https://prod.example\n");
  // The last case sets both sources: CORVANE_ENV wins over the pointer, and the spaces around "
  // prod " are dropped. The newline in the pointer file is not part of the name either.
  struct Case {
    std::string pointer;  // empty: no pointer file
    std::string envVar;   // empty: CORVANE_ENV unset
    std::string name, baseURL;
  } cases[] = {
      {"", "", "default", ""},
      {"staging\n", "", "staging", "https://staging.example"},
      {"staging\n", " prod ", "prod", "https://prod.example"},
  };
  for (const Case& c : cases) {
    // The cases share one home folder, so an empty entry has to clear what an earlier case could
    // have left.
    if (c.pointer.empty()) {
      (void)lib::sys::Remove(Pointer());
    } else {
      Write(Pointer(), c.pointer);
    }
    if (c.envVar.empty()) {
      UnsetEnv("CORVANE_ENV");
    } else {
      SetEnv("CORVANE_ENV", c.envVar);
    }
    RunResult r = Run({"env", "current"});
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out, c.name + "\n") << c.name;
    r = Run({"--output-format", "json", "env", "current"});
    EXPECT_EQ(r.code, 0) << r;
    // "baseUrl" is written even when empty, before "name".
    EXPECT_EQ(r.out,
              "{\n  \"baseUrl\": \"" + c.baseURL + "\",\n  \"name\": \"" + c.name + "\"\n}\n")
        << c.name;
  }
}

TEST_F(EnvCmdTest, UseSwitchesAndBack) {
  Write(EnvFile("staging"), "CORVANE_BASE_URL=https://staging.example\n");
  // A file without a URL line is still a valid environment to select.
  Write(EnvFile("bare"), "CORVANE_API_KEY=k\n");

  RunResult r = Run({"env", "use", "staging"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Switched to staging (https://staging.example)")) << r;
  EXPECT_EQ(Read(Pointer()), "staging\n");
  // The pointer holds only a name and is readable by others, unlike the settings files, which are
  // created with 0600.
  EXPECT_EQ(ModeOf(Pointer()), 0644);
  // The working folder has no .env here, so the note about an ignored one must not appear.
  EXPECT_FALSE(Has(r.err, "./.env")) << r;

  r = Run({"env", "use", "bare"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Switched to bare (no base URL set - run 'corvane login')")) << r;

  r = Run({"--output-format", "json", "env", "use", "staging"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out),
            json({{"baseUrl", "https://staging.example"}, {"name", "staging"}}));

  // "default" removes the pointer, also when there is none.
  for (int i = 0; i < 2; ++i) {
    r = Run({"env", "use", "default"});
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_TRUE(Has(r.out, "Switched to default (no base URL set - run 'corvane login')")) << r;
    EXPECT_FALSE(Exists(Pointer()));
  }
}

// The switch still succeeds with a .env in the working folder. Both streams are joined before the
// search, so the test does not fix which one carries the note.
TEST_F(EnvCmdTest, UseNotesAnIgnoredDotEnv) {
  Write(EnvFile("staging"), "CORVANE_BASE_URL=https://staging.example\n");
  Write(WorkDir() + "/.env", "CORVANE_BASE_URL=https://elsewhere.example\n");
  RunResult r = Run({"env", "use", "staging"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out + r.err,
                  "Note: a ./.env exists in this directory. It is not read as Corvane "
                  "configuration, so it does not affect the selected environment."))
      << r;
}

TEST_F(EnvCmdTest, AddWritesTheFile) {
  // The URL is given with a trailing slash, which must be gone from both the message and the file.
  RunResult r =
      Run({"env", "add", "staging", "--url", "https://staging.example/", "--api-key", "k1"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "Environment staging created (https://staging.example)\n"
            "Switch with: corvane env use staging\n");
  EXPECT_EQ(Read(EnvFile("staging")),
            "CORVANE_BASE_URL=https://staging.example\nCORVANE_API_KEY=k1\n");
  EXPECT_EQ(ModeOf(EnvFile("staging")), 0600);
  // Without --use an add must not touch the selection.
  EXPECT_FALSE(Exists(Pointer()));

  // Without a key the hint stays, also with --use.
  r = Run({"env", "add", "prod", "--url", "prod", "--use"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "No API key set - run: corvane env use prod && corvane login")) << r;
  EXPECT_EQ(Read(Pointer()), "prod\n");

  // With a key and --use there is nothing to hint.
  r = Run({"env", "add", "third", "--url", "https://third.example", "--api-key", "k3", "--use"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Environment third created (https://third.example)\n");
  EXPECT_EQ(Read(Pointer()), "third\n");
}

// An add whose file cannot be written (here under a file-size limit) says
// what failed and leaves nothing it made: no folder, no lock file. What was
// there stays.
TEST_F(EnvCmdTest, AFailedAddLeavesNothingItMade) {
  // Lists every path below the home folder, sorted so that two snapshots can be compared. It
  // records names only, so a change to a file's contents would not show.
  auto tree = [&] {
    std::vector<std::string> out;
    // A std::function, because the lambda has to call itself for subfolders.
    std::function<void(const std::string&)> walk = [&](const std::string& dir) {
      auto names = lib::sys::ReadDir(dir);
      // A folder that cannot be listed adds nothing, so the walk goes on with the others.
      if (!names.ok()) return;
      for (const auto& e : *names) {
        out.push_back(dir + "/" + e.name);
        if (e.isDir) walk(dir + "/" + e.name);
      }
    };
    walk(Home());
    std::sort(out.begin(), out.end());
    return out;
  };
  const struct {
    std::string name;
    std::function<void()> before;  // what is there already
  } rows[] = {
      {"no configuration folder", [] {}},
      {"a configuration folder", [&] { Write(DefaultFile(), "CORVANE_DEBUG=false\n"); }},
      {"another environment", [&] { Write(EnvFile("x"), "CORVANE_BASE_URL=https://x.example\n"); }},
  };
  // The rows build on each other: files seeded for one row are still there for the next. Each
  // snapshot is therefore taken after the row's own setup.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.before();
    const std::vector<std::string> before = tree();
    RunResult r;
    {
      // The settings line needs 36 bytes, so a limit of 8 makes the write fail. The inner block
      // ends the limit before the next row seeds its files.
      testing::FileSizeLimit limit(8);
      r = Run({"env", "add", "e9", "--url", "https://e9.example"});
    }
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, "failed to create environment \"e9\": ")) << r;
    EXPECT_TRUE(Has(r.err, "file too large")) << r;
    // Equal snapshots show that new folders and the lock file are gone and that earlier paths
    // remain.
    EXPECT_EQ(tree(), before);
  }
  // Once the file can be written, the add goes ahead.
  RunResult r = Run({"env", "add", "e9", "--url", "https://e9.example"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(Read(EnvFile("e9")), "CORVANE_BASE_URL=https://e9.example\n");
}

TEST_F(EnvCmdTest, AddPlainHTTPAndCABundles) {
  RunResult r =
      Run({"env", "add", "local", "--url", "http://127.0.0.2:8080", "--allow-insecure-http"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(Read(EnvFile("local")),
            "CORVANE_BASE_URL=http://127.0.0.2:8080\nCORVANE_ALLOW_INSECURE_HTTP=true\n");
  // Plain HTTP to this machine needs no allow line.
  r = Run({"env", "add", "here", "--url", "http://127.0.0.1:8080"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(Read(EnvFile("here")), "CORVANE_BASE_URL=http://127.0.0.1:8080\n");

  // A relative bundle from the environment is recorded as an absolute path.
  Write(WorkDir() + "/ca.pem", Read(fake::CAFile()));
  SetEnv("CORVANE_SSL_CERT_FILE", "ca.pem");
  r = Run({"env", "add", "inherits", "--url", "https://a.example"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(Read(EnvFile("inherits")),
            "CORVANE_BASE_URL=https://a.example\nCORVANE_SSL_CERT_FILE=" + WorkDir() + "/ca.pem\n");

  // Else the default file's bundle.
  UnsetEnv("CORVANE_SSL_CERT_FILE");
  // With the variable unset, the default file is the remaining source. The full JSON comparison
  // also checks that the bundle's path is reported.
  Write(DefaultFile(), "CORVANE_SSL_CERT_FILE=" + WorkDir() + "/ca.pem\n");
  r = Run({"--output-format", "json", "env", "add", "fromdefault", "--url", "https://c.example"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out), json({{"active", false},
                                      {"baseUrl", "https://c.example"},
                                      {"name", "fromdefault"},
                                      {"sslCertFile", WorkDir() + "/ca.pem"}}));

  // The command's own flag wins over both.
  Write(WorkDir() + "/own.pem", Read(fake::CAFile()));
  r = Run({"env", "add", "own", "--url", "https://b.example", "--ssl-cert-file", "own.pem"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(Read(EnvFile("own")), "CORVANE_SSL_CERT_FILE=" + WorkDir() + "/own.pem\n"));
}

TEST_F(EnvCmdTest, RemoveDeletesAndSwitchesBack) {
  Write(EnvFile("staging"), "CORVANE_BASE_URL=https://staging.example\n");
  Write(EnvFile("prod"), "CORVANE_BASE_URL=https://prod.example\n");
  Write(Pointer(), "staging\n");

  // Removing an environment that is not selected must leave the pointer as it was.
  RunResult r = Run({"env", "remove", "prod", "--force"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Environment prod deleted\n");
  EXPECT_FALSE(Exists(EnvFile("prod")));
  EXPECT_EQ(Read(Pointer()), "staging\n");
  EXPECT_FALSE(Has(r.err, "switched back")) << r;

  // This run also covers the "rm" alias and the short -f. The notice goes to the error stream, so
  // standard output stays a single JSON document.
  r = Run({"--output-format", "json", "env", "rm", "staging", "-f"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"name\": \"staging\",\n  \"status\": \"deleted\"\n}\n");
  EXPECT_TRUE(Has(r.err, "Removed the active environment - switched back to default")) << r;
  EXPECT_FALSE(Exists(EnvFile("staging")));
  EXPECT_FALSE(Exists(Pointer()));
}

TEST_F(EnvCmdTest, RemoveAsksFirst) {
  Write(EnvFile("prod"), "CORVANE_BASE_URL=https://prod.example\n");
  RunResult r = Run({"env", "remove", "prod"}, testing::Stdin::Of("no\n"));
  // A declined confirmation has its own exit code, 7, apart from the 1 of ordinary errors.
  EXPECT_EQ(r.code, 7) << r;
  EXPECT_TRUE(Has(r.out, "removing environment \"prod\" deletes its stored API key")) << r;
  EXPECT_TRUE(Exists(EnvFile("prod")));
  // The same removal under its "delete" alias goes ahead once the answer is yes.
  r = Run({"env", "delete", "prod"}, testing::Stdin::Of("yes\n"));
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_FALSE(Exists(EnvFile("prod")));
}

TEST_F(EnvCmdTest, Refusals) {
  Write(EnvFile("x"), "CORVANE_BASE_URL=https://x.example\n");
  // Code 1 applies unless a case names another. "dev" is refused because it resolves to a plain
  // HTTP URL and no flag allows that. "../envs/x" would lead to the existing x.env, so its refusal
  // comes from the name rule and not from a missing file.
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int code = 1;
  } cases[] = {
      {{"env", "list", "extra"}, "unknown command \"extra\""},
      {{"env", "current", "extra"}, "unknown command \"extra\""},
      {{"env", "use"}, "accepts 1 arg(s), received 0"},
      {{"env", "use", "Staging"},
       "invalid environment name \"Staging\": use lowercase letters, digits, '.', '-', '_'"},
      {{"env", "use", "nope"},
       "no such environment \"nope\" (create it with 'corvane env add nope --url <url>')"},
      {{"env", "add", "default", "--url", "prod"},
       "\"default\" is reserved for the pre-environments config"},
      {{"env", "add", "Staging", "--url", "prod"}, "invalid environment name \"Staging\""},
      {{"env", "add", "x", "--url", "https://other.example"},
       "environment \"x\" already exists (remove it first, or pick another name)"},
      {{"env", "add", "y"}, "required flag(s) \"url\" not set"},
      {{"env", "add", "y", "--url", "localhost:8080"}, "invalid base URL \"localhost:8080\""},
      {{"env", "add", "y", "--url", "dev"}, "sends your API key unencrypted"},
      {{"env", "add", "y", "--url", "https://a.example", "--ssl-cert-file", "missing.pem"},
       "cannot read the CA bundle " + WorkDir() + "/missing.pem: "},
      {{"env", "remove", "default", "--force"}, "the default config cannot be removed"},
      {{"env", "remove", "nope", "--force"}, "no such environment \"nope\""},
      {{"env", "remove", "../envs/x", "--force"}, "no such environment \"../envs/x\""},
      {{"--output-format", "json", "env", "remove", "x"}, "run the command again with --force", 7},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r;
    // Only part of the message is compared, so cases can stop before text that comes from the
    // system.
    EXPECT_TRUE(Has(r.err, c.err)) << c.err << "\n" << r;
  }
  // Nothing was written, removed or selected.
  std::vector<std::string> names;
  auto listed = lib::sys::ReadDir(ConfigDir() + "/envs");
  ASSERT_TRUE(listed.ok());
  for (const auto& e : *listed) names.push_back(e.name);
  // An exact match also rules out leftover lock files: the refused adds fail before they reach the
  // lock.
  EXPECT_EQ(names, std::vector<std::string>{"x.env"});
  // The unchanged URL shows that adding "x" again did not overwrite it.
  EXPECT_EQ(Read(EnvFile("x")), "CORVANE_BASE_URL=https://x.example\n");
  EXPECT_FALSE(Exists(Pointer()));
}

}  // namespace
}  // namespace commands::envcmd
