// corvane config show, set and edit.
#include "tests/e2e/harness_test.h"

namespace e2e {
namespace {

// Adds nothing to CLITest; its own name lets a filter such as ConfigTest.* pick these tests out.
// googletest builds a fresh fixture for each test, but the steps inside one test share the config
// file and the environment, so their order matters.
class ConfigTest : public CLITest {};

TEST_F(ConfigTest, Show) {
  WriteFile(DefaultFile(),
            "CORVANE_BASE_URL=https://corvane.example\nCORVANE_API_KEY=secret-key-1\n"
            "CORVANE_MODEL_TYPE=fast\n");
  Result r = Run({"config"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "Configuration: OK\n\nAPI Endpoints\n"
            "  User Management:     https://corvane.example/quillmont-users-api\n"
            "  Corvane API:         https://corvane.example/quillmont-corvane-api\n"
            "  Strell:              https://corvane.example/quillmont-strell\n\nPreferences\n"
            "  Debug:               false\n  Output Format:       text\n"
            "  Timeout:             2m0s\n  Retry Attempts:      3\n  Retry Delay:         1s\n"
            "  SSL Cert File:       system roots only\n  SSL Verify:          true\n"
            "  Model Type:          fast\n");
  EXPECT_EQ(Run({"config", "show"}).out, r.out);
  EXPECT_FALSE(Contains(r.out, "secret-key-1"));

  // Only per-service URLs: no "baseUrl" member.
  WriteFile(DefaultFile(),
            "CORVANE_API_URL=https://a.example/quillmont-corvane-api\n"
            "CORVANE_API_KEY=k\n");
  r = Run({"config", "show", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  // One service URL is enough for the other two: the host is kept and the last path part swapped.
  // "outputFormat" still reads "text", since the flag changes how this answer is printed, not the
  // value it reports.
  EXPECT_EQ(r.out,
            "{\n  \"corvaneApiUrl\": \"https://a.example/quillmont-corvane-api\",\n"
            "  \"debug\": false,\n  \"outputFormat\": \"text\",\n  \"retryAttempts\": 3,\n"
            "  \"retryDelay\": \"1s\",\n  \"sourceFiles\": [\n    \"" +
                DefaultFile() +
                "\"\n  ],\n  \"sslCertFile\": \"\",\n  \"sslVerify\": \"true\",\n"
                "  \"strellUrl\": \"https://a.example/quillmont-strell\",\n"
                "  \"timeout\": \"2m0s\",\n"
                "  \"userMgmtUrl\": \"https://a.example/quillmont-users-api\"\n}\n");

  // A truth value with spaces around it is neither a truth value nor a path.
  SetEnv("CORVANE_SSL_VERIFY", " true ");
  r = Run({"config", "show"});
  // A bad value costs only a warning on standard error; the command goes on with verification on
  // and exits 0.
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err,
                       "Warning: invalid CORVANE_SSL_VERIFY \" true \": expected a boolean; "
                       "continuing with verification on and the system roots"))
      << r;
  EXPECT_TRUE(Contains(r.out,
                       "  SSL Verify:          true (CORVANE_SSL_VERIFY=\" true \" is neither "
                       "true, false, nor a path)\n"))
      << r;
  WriteFile(root_ + "/ca.pem", ReadFile(fake::CAFile()));
  // A path in this variable names a CA bundle, so it must show up in both SSL lines below.
  SetEnv("CORVANE_SSL_VERIFY", root_ + "/ca.pem");
  r = Run({"config", "show"});
  EXPECT_TRUE(Contains(r.out, "  SSL Cert File:       " + root_ +
                                  "/ca.pem\n  SSL Verify:          "
                                  "true (trusting the bundle at " +
                                  root_ +
                                  "/ca.pem, from "
                                  "CORVANE_SSL_VERIFY)\n"))
      << r;

  RemoveAll(ConfigDir());
  // Removing the directory clears only what the file held; a variable set earlier would still
  // reach the next run.
  UnsetEnv("CORVANE_SSL_VERIFY");
  r = Run({"config", "show"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "configuration invalid: configuration errors (4):")) << r;
}

TEST_F(ConfigTest, Set) {
  Result r = Run({"config", "set", "CORVANE_API_KEY", "abcdefghijkl"});
  ASSERT_EQ(r.code, 0) << r;
  // The first and last four characters stay readable: abcdefghijkl prints as abcd****ijkl. The
  // login hint belongs to the key alone, as the time-out below prints none.
  EXPECT_EQ(r.out, "Set CORVANE_API_KEY = abcd****ijkl\nWritten to " + DefaultFile() +
                       "\nNext time: 'corvane login' prompts for the key without echoing it.\n");
  // The file, unlike the output, holds the key in full, hence the owner-only mode checked next.
  // The leading newline in the match makes the setting start a line of its own.
  EXPECT_TRUE(Contains(ReadFile(DefaultFile()), "\nCORVANE_API_KEY=abcdefghijkl\n"));
  EXPECT_EQ(ModeOf(DefaultFile()), 0600);

  // Text lines in JSON mode too.
  r = Run({"config", "set", "CORVANE_TIMEOUT", "30s", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Set CORVANE_TIMEOUT = 30s\nWritten to " + DefaultFile() + "\n");

  // One row per kind of refusal: a name in the wrong case, a value outside the list, a zero
  // duration, a line break that would add a second setting to the file, and a missing argument.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"config", "set", "corvane_debug", "true"},
       "corvane_debug is not a setting the CLI reads; known settings:\n  "
       "CORVANE_ALLOW_INSECURE_HTTP"},
      {{"config", "set", "CORVANE_OUTPUT_FORMAT", "csv"},
       "invalid CORVANE_OUTPUT_FORMAT \"csv\": text or json"},
      {{"config", "set", "CORVANE_TIMEOUT", "0s"},
       "invalid CORVANE_TIMEOUT \"0s\": must be longer than zero"},
      {{"config", "set", "CORVANE_MODEL_TYPE", "x\nCORVANE_BASE_URL=https://evil.example"},
       "failed to set configuration: refusing to write CORVANE_MODEL_TYPE"},
      {{"config", "set", "CORVANE_DEBUG"}, "accepts 2 arg(s), received 1"},
  };
  // Taken before the loop and compared after it, so a refused set that changed even one byte fails
  // the test.
  std::string kept = ReadFile(DefaultFile());
  for (const auto& c : refused) {
    r = Run(c.args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Contains(r.err, c.err)) << c.err << "\n" << r;
  }
  EXPECT_EQ(ReadFile(DefaultFile()), kept);

  // --config names the file written.
  r = Run({"config", "set", "CORVANE_DEBUG", "true", "--config", root_ + "/x/other.env"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(ReadFile(root_ + "/x/other.env"), "\nCORVANE_DEBUG=true"));
}

TEST_F(ConfigTest, EditRunsTheEditorWithoutAShell) {
  const std::string editor = root_ + "/bin/fake-editor";
  // The script appends to its first argument and echoes it, which shows both that the file's path
  // is passed and that the edit lands there.
  WriteFile(editor, "#!/bin/sh\nprintf 'CORVANE_DEBUG=true\\n' >> \"$1\"\necho \"edited $1\"\n",
            0755);
  SetEnv("EDITOR", editor);
  Result r = Run({"config", "edit"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err, "No configuration yet; creating " + DefaultFile())) << r;
  // The editor's line comes first, so success is reported only after it has finished.
  EXPECT_EQ(r.out, "edited " + DefaultFile() + "\nConfiguration saved\n");
  std::string content = ReadFile(DefaultFile());
  // rfind from position 0 tests for a prefix: the header is written before the editor runs and
  // survives the append.
  EXPECT_EQ(content.rfind("# Corvane CLI configuration.", 0), 0u) << content;
  EXPECT_TRUE(Contains(content, "CORVANE_DEBUG=true\n")) << content;

  // The whole value is the program's name; nothing is split or expanded.
  SetEnv("EDITOR", editor + " --wait");
  // Splitting the value at the space would find the working script and exit 0, so exit 1 shows it
  // was taken whole.
  r = Run({"config", "edit"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "failed to open editor: ")) << r;

  const std::string failing = root_ + "/bin/failing-editor";
  WriteFile(failing, "#!/bin/sh\nexit 3\n", 0755);
  SetEnv("EDITOR", failing);
  r = Run({"config", "edit"});
  EXPECT_EQ(r.code, 1) << r;
  // The editor's own status appears only in the message; the command itself exits 1.
  EXPECT_TRUE(Contains(r.err, "failed to open editor: exit status 3")) << r;

  // Found only through absolute PATH entries.
  WriteFile(work_ + "/myeditor", "#!/bin/sh\nexit 0\n", 0755);
  SetEnv("EDITOR", "myeditor");
  // The script would exit 0 if it were run, so the failure below shows that the "." entry did not
  // lead to it.
  SetEnv("PATH", ".:/usr/bin:/bin");
  r = Run({"config", "edit"});
  EXPECT_EQ(r.code, 1) << r;
}

}  // namespace
}  // namespace e2e
