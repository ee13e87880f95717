// corvane env list, current, use, add and remove.
#include "tests/e2e/harness_test.h"

namespace e2e {
namespace {

// Runs the env subcommands and checks both what they print and what they leave on disk: one file
// for each added environment under envs, and an active-env file that names the current one. When
// active-env is absent the default config is in use, which is why switching back is checked by its
// absence. Lifecycle is a single sequence in which each step relies on the files of the step
// before. Refusals runs a table of rejected commands and then checks that they changed nothing,
// and the last test follows the plain HTTP and CA bundle settings into the written files.
class EnvTest : public CLITest {};

TEST_F(EnvTest, Lifecycle) {
  // Nothing has been configured yet: the default is listed as active all the same, with "-" in
  // place of an address and "exists" false in the JSON form.
  Result r = Run({"env", "list"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "Environments\n\n  * default          -\n\nSwitch with: corvane env use <name>\n");
  r = Run({"env", "list", "--output-format", "json"});
  EXPECT_EQ(r.out,
            "[\n  {\n    \"name\": \"default\",\n    \"active\": true,\n    \"exists\": "
            "false\n  }\n]\n");

  // The slash at the end of the address is dropped before it is printed and stored. Without --use
  // the new environment is only created, not switched to.
  r = Run({"env", "add", "staging", "--url", "https://staging.example/", "--api-key", "k1"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "Environment staging created (https://staging.example)\n"
            "Switch with: corvane env use staging\n");
  EXPECT_EQ(ReadFile(EnvFile("staging")),
            "CORVANE_BASE_URL=https://staging.example\nCORVANE_API_KEY=k1\n");
  // The file holds the API key, so only its owner may read it. The active-env file further down
  // holds just a name and is 0644.
  EXPECT_EQ(ModeOf(EnvFile("staging")), 0600);

  r = Run(
      {"env", "add", "prod", "--url", "https://prod.example", "--use", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"active\": true,\n  \"baseUrl\": \"https://prod.example\",\n  \"name\": "
            "\"prod\",\n  \"sslCertFile\": \"\"\n}\n");
  EXPECT_EQ(ReadFile(ConfigDir() + "/active-env"), "prod\n");
  EXPECT_EQ(ModeOf(ConfigDir() + "/active-env"), 0644);
  EXPECT_EQ(Run({"env", "current"}).out, "prod\n");
  EXPECT_EQ(Run({"env", "current", "--output-format", "json"}).out,
            "{\n  \"baseUrl\": \"https://prod.example\",\n  \"name\": \"prod\"\n}\n");

  // Adding does not overwrite, so the stored address of prod must still be the first one in the
  // list below.
  r = Run({"env", "add", "prod", "--url", "https://x.example"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err,
                       "environment \"prod\" already exists (remove it first, or pick "
                       "another name)"))
      << r;

  // A key followed by a space is not recognised, so the default still lists as "-". The next write
  // has the spaces after the sign instead, with double quotes, and there the address is read
  // without them.
  WriteFile(DefaultFile(), "CORVANE_BASE_URL = 'https://ignored.example'\n");  // spaces before =
  r = Run({"env", "list"});
  EXPECT_EQ(r.out,
            "Environments\n\n    default          -\n  * prod             "
            "https://prod.example\n    staging          https://staging.example\n\n"
            "Switch with: corvane env use <name>\n");
  WriteFile(DefaultFile(), "CORVANE_BASE_URL= \"https://default.example\" \n");
  r = Run({"env", "use", "default"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Switched to default (https://default.example)\n");
  // Switching to the default removes the file; the name "default" is not written into it.
  EXPECT_FALSE(Exists(ConfigDir() + "/active-env"));

  // Each run can pick another environment without switching.
  SetEnv("CORVANE_ENV", "staging");
  r = Run({"config", "show", "--output-format", "json"});
  EXPECT_TRUE(Contains(r.out, "\"baseUrl\": \"https://staging.example\"")) << r;
  // The variable wins over the stored choice, so it has to go before the steps that test
  // switching.
  UnsetEnv("CORVANE_ENV");

  // Made active first, so that the removal also has to fall back to the default.
  r = Run({"env", "use", "staging"});
  ASSERT_EQ(r.code, 0) << r;
  r = Run({"env", "remove", "staging", "--force"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Environment staging deleted\n");
  // The notice goes to standard error, leaving the single result line on standard output.
  EXPECT_TRUE(Contains(r.err, "Removed the active environment - switched back to default")) << r;
  EXPECT_FALSE(Exists(EnvFile("staging")));
  EXPECT_FALSE(Exists(ConfigDir() + "/active-env"));

  // Asked at the prompt: only "yes" goes ahead.
  r = Run({"env", "rm", "prod"}, Input{StdinKind::Text, "no\n", {}});
  // Exit code 7 stands for "not confirmed", apart from the 1 of ordinary errors.
  EXPECT_EQ(r.code, 7) << r;
  EXPECT_TRUE(Contains(r.out,
                       "removing environment \"prod\" deletes its stored API key. This "
                       "cannot be undone.\nType 'yes' to confirm: \n"))
      << r;
  EXPECT_TRUE(Exists(EnvFile("prod")));
  // The answer is compared without regard to case or surrounding blanks, so " YES " counts as yes.
  // The calls also go through the other names of the command, rm and delete.
  r = Run({"env", "delete", "prod"}, Input{StdinKind::Text, " YES \n", {}});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_FALSE(Exists(EnvFile("prod")));
  r = Run({"env", "remove", "prod", "--force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "no such environment \"prod\"")) << r;
}

TEST_F(EnvTest, Refusals) {
  // Each command must exit with 1 and show err somewhere on standard error. Note the two address
  // cases: "localhost:8080" is refused as an address, while "dev" is accepted as one and fails
  // only on the plain HTTP rule.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"env", "add", "default", "--url", "prod"},
       "\"default\" is reserved for the pre-environments config"},
      {{"env", "add", "Staging", "--url", "prod"},
       "invalid environment name \"Staging\": use lowercase letters, digits, '.', '-', '_'"},
      {{"env", "add", "../evil", "--url", "prod"}, "invalid environment name \"../evil\""},
      {{"env", "add", "x"}, "required flag(s) \"url\" not set"},
      {{"env", "add", "y", "--url", "localhost:8080"}, "invalid base URL \"localhost:8080\""},
      {{"env", "add", "y", "--url", "dev"}, "sends your API key unencrypted"},
      {{"env", "add", "y", "--url", "https://a.example", "--ssl-cert-file", "missing.pem"},
       "cannot read the CA bundle "},
      {{"env", "use", "nope"},
       "no such environment \"nope\" (create it with 'corvane env add nope --url <url>')"},
      {{"env", "use", "../../.config"}, "invalid environment name \"../../.config\""},
      {{"env", "remove", "default", "--force"}, "the default config cannot be removed"},
      {{"env", "remove", "..", "--force"}, "no such environment \"..\""},
      {{"env", "remove", "../envs/x", "--force"}, "no such environment \"../envs/x\""},
  };
  // Makes "../envs/x" lead to a file that exists, so its refusal comes from the name and not from
  // a missing file.
  WriteFile(ConfigDir() + "/envs/x.env", "CORVANE_BASE_URL=https://x.example\n");
  for (const auto& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Contains(r.err, c.err)) << c.err << "\n" << r;
  }
  // One check for all cases: no refused add left a file, and no refused remove deleted x.env.
  EXPECT_EQ(List(ConfigDir() + "/envs"), std::vector<std::string>{"x.env"});
  EXPECT_FALSE(Exists(ConfigDir() + "/active-env"));

  // A listed name outside the name rule stays removable.
  WriteFile(ConfigDir() + "/envs/Old_One.env", "CORVANE_BASE_URL=https://old.example\n");
  // "env add" would refuse this name for its capitals, but a file that is already there can still
  // be removed by name.
  Result r = Run({"env", "remove", "Old_One", "--force"});
  EXPECT_EQ(r.code, 0) << r;

  // CORVANE_ENV naming a path is an unknown environment.
  SetEnv("CORVANE_ENV", "../../x");
  r = Run({"status"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "unknown environment \"../../x\" from CORVANE_ENV")) << r;
  // The same bad setting stops status but gives only a warning here, as version needs no
  // deployment.
  r = Run({"version"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err, "Warning: unknown environment \"../../x\"")) << r;
}

TEST_F(EnvTest, PlainHTTPAndCABundles) {
  Result r =
      Run({"env", "add", "local", "--url", "http://127.0.0.2:8080", "--allow-insecure-http"});
  ASSERT_EQ(r.code, 0) << r;
  // The permission given by the flag is stored with the address, so later commands need not repeat
  // it. No key was given, so there is no key line, and the output says how to log in.
  EXPECT_EQ(ReadFile(EnvFile("local")),
            "CORVANE_BASE_URL=http://127.0.0.2:8080\nCORVANE_ALLOW_INSECURE_HTTP=true\n");
  EXPECT_TRUE(Contains(r.out, "No API key set - run: corvane env use local && corvane login")) << r;

  WriteFile(work_ + "/ca.pem", ReadFile(fake::CAFile()));
  SetEnv("CORVANE_SSL_CERT_FILE", "ca.pem");
  // The bundle comes from the variable of this run and is stored as an absolute path, so it does
  // not depend on the directory a later command is started in.
  r = Run({"env", "add", "inherits", "--url", "https://a.example"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(ReadFile(EnvFile("inherits")),
            "CORVANE_BASE_URL=https://a.example\nCORVANE_SSL_CERT_FILE=" + work_ + "/ca.pem\n");

  // The command's own --ssl-cert-file sets the new file's bundle, not this run's trust.
  UnsetEnv("CORVANE_SSL_CERT_FILE");
  r = Run({"env", "add", "own", "--url", "https://b.example", "--ssl-cert-file", "ca.pem",
           "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.out, "\"sslCertFile\": \"" + work_ + "/ca.pem\"")) << r;
}

}  // namespace
}  // namespace e2e
