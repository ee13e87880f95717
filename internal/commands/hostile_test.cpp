// The shell's own commands against hostile services, hostile files and
// awkward values: each row is a fault that once crashed, hung, lost data or
// reported a failure as success.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/commands/testing/run_test.h"
#include "lib/dotenv/dotenv.h"
#include "lib/net/hostile_test.h"
#include "lib/sys/fs.h"

namespace commands {
namespace {

using lib::net::testing::HostileServer;
using lib::net::testing::SendAll;

// Runs whole commands against misbehaving services and awkward settings files, then checks the
// exit code, both output streams and what is left on disk. A test first sets up the fault, by
// queuing an answer on the fake service, starting a second server or placing a file, and then
// calls Run or Login. Checking the settings file afterwards matters as much as the message, since
// a failed command must not leave a key stored or a file rewritten. The path below is the one that
// login's key check asks for.
const std::string kUsersMe = std::string(fake::kUserMgmtPath) + "/api/users/me";

using testing::Has;

class HostileTest : public testing::CommandTest {
 protected:
  std::string UserFile() const { return Home() + "/.config/corvane/.env"; }
  std::string Read(const std::string& path) const {
    auto c = lib::sys::ReadFile(path);
    // Any failed read gives this marker, which the tests use to assert that no file was created.
    return c.ok() ? *c : "<missing>";
  }
  void Write(const std::string& path, const std::string& text) {
    // ASSERT macros return from the enclosing function, so this helper has to be void, and a
    // failure here ends the helper but not the test that called it.
    ASSERT_TRUE(lib::sys::MkdirAll(path.substr(0, path.rfind('/')), 0700).ok());
    ASSERT_TRUE(lib::sys::WriteFileAtomic(path, text, 0600).ok());
  }
  std::string Stored(const std::string& key) const {
    // Goes through the dotenv parser, so quoting is undone and the result can be compared with the
    // value as typed. A parse error and an absent key come back as texts in angle brackets, which
    // show up in a failed comparison.
    auto entries = lib::dotenv::Read(UserFile());
    if (!entries.ok()) return "<" + entries.error().Text() + ">";
    return lib::dotenv::Lookup(*entries, key).value_or("<absent>");
  }
  testing::RunResult Login(const std::vector<std::string>& more = {}) {
    // Points at the fake service with the test key; a test decides the outcome by queuing the key
    // check's answer beforehand.
    std::vector<std::string> args = {"login", "--url", Fake().BaseURL(), "--api-key",
                                     testing::kAPIKey};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }
};

// A peer answering the login probe, and the key check with `answer`.
HostileServer::Writer KeyCheckAnswers(std::string answer) {
  // Captured by value, because the server calls the lambda after this function has returned.
  return [answer](int fd, const std::string& request) {
    if (request.rfind("GET " + kUsersMe, 0) == 0) {
      // After sending, the connection is held until the client closes it. A client that waits for
      // the promised rest of a body gets neither data nor an end, so only its own limit can stop
      // it.
      if (SendAll(fd, answer)) lib::net::testing::WaitForClose(fd);
    } else {
      // The other requests get a complete answer; the body "{}" matches the announced length of 2.
      SendAll(fd, HostileServer::Head("200 OK", "Content-Length: 2\r\n") + "{}");
    }
  };
}

TEST_F(HostileTest, LoginBoundsTheKeyChecksAnswer) {
  // The header promises 10737418240 bytes, which is 10 GiB, and just the start of an object
  // follows. The error has to come from the 256 MiB limit, without the body ever arriving.
  HostileServer huge(KeyCheckAnswers(
      HostileServer::Head("200 OK", "Content-Length: 10737418240\r\n") + "{\"_id\":"));
  auto r = Run({"login", "--url", huge.Base(), "--api-key", "k", "--allow-insecure-http"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err,
                  "API key validation failed: failed to read user response: answer body "
                  "larger than 256 MiB"))
      << r;
  // The key was never confirmed, so nothing may be stored.
  EXPECT_EQ(Read(UserFile()), "<missing>");

  // One byte more than 1 MiB (1048576 + 1). Error bodies have this smaller limit, and the 500
  // still decides the exit code.
  Fake().Enqueue("GET", kUsersMe, fake::Answer::Text(500, std::string((size_t{1} << 20) + 1, 'e')));
  r = Login();
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_TRUE(Has(r.err,
                  "failed to fetch current user: status 500, body: answer body larger "
                  "than 1 MiB"))
      << r;

  // A long error body is shown cut short, at a whole character.
  Fake().Enqueue("GET", kUsersMe,
                 fake::Answer::Text(502, std::string(300, 'e') + "é" + std::string(100000, 'f')));
  r = Login();
  EXPECT_EQ(r.code, 5) << r;
  // Bounds everything on standard error, against a body of more than 100000 bytes.
  EXPECT_LT(r.err.size(), 1000u) << r;
  // The limit counts bytes: 300 for the e's, 2 for the é and 210 for the f's make 512. Counted in
  // characters, there would be 211 f's.
  EXPECT_TRUE(Has(r.err, std::string(300, 'e') + "é" + std::string(210, 'f') + "…")) << r;
}

TEST_F(HostileTest, ServiceTextReachesTheTerminalWithoutControls) {
  // The first name holds a sequence that sets the window title and one that clears the screen,
  // both as JSON escapes that turn into control characters when decoded.
  Fake().Enqueue("GET", kUsersMe,
                 fake::Answer::JSON(200, R"({"_id":"u1","firstName":"\u001b]0;owned\u0007Eve)"
                                         R"(\u001b[2J","email":"e@x.example"})"));
  auto r = Login();
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "User:")) << r;
  // Only the control characters are dropped. The printable remains of the sequences stay visible,
  // so the text is made harmless without being hidden.
  EXPECT_TRUE(Has(r.out, "]0;ownedEve[2J <e@x.example>")) << r;
  EXPECT_FALSE(Has(r.out, "\x1b")) << r;
  EXPECT_FALSE(Has(r.out, "\x07")) << r;

  // The same for an error body, which reaches the terminal by way of standard error. The literal
  // is split after \x9b because a hex escape runs on over following hex digits and would take in
  // the 1.
  Fake().Enqueue("GET", kUsersMe,
                 fake::Answer::Text(500,
                                    "\x1b[2J\x1b[Hboom\x9b"
                                    "1m"));
  r = Login();
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_TRUE(Has(r.err, "body: [2J[Hboom")) << r;
  EXPECT_FALSE(Has(r.err, "\x1b")) << r;
}

TEST_F(HostileTest, AKeyCheckAnsweredByAnotherHostFails) {
  auto other = fake::MustStart(fake::HTTPS());
  // The other host answers with a well-formed user, so login has no reason to fail but the change
  // of host.
  other->Handle("GET", kUsersMe, [](const fake::LoggedRequest&) {
    return fake::Answer::JSON(200, R"({"_id":"u-other","username":"mallory"})");
  });
  Fake().Enqueue("GET", kUsersMe, fake::Answer::Redirect(302, other->URL(kUsersMe)));
  auto r = Login();
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err,
                  "failed to fetch current user: the user-management service redirected "
                  "the request to another host (" +
                      other->URL(kUsersMe) + "), which cannot check the key"))
      << r;
  EXPECT_EQ(Read(UserFile()), "<missing>");  // no key stored as accepted
  // The key never went there.
  for (const auto& req : other->Requests()) EXPECT_FALSE(req.HasHeader("Authorization"));

  // status: a probe answered elsewhere does not vouch for the key.
  for (const auto& [svc, path] : std::vector<std::pair<std::string_view, std::string>>{
           {fake::kUserMgmtPath, "/monitoring/health"},
           {fake::kCorvaneAPIPath, "/api/health/ready"},
           {fake::kStrellPath, "/monitoring/health"}}) {
    // Both servers use the same path, so the redirect changes the host and nothing else.
    std::string p = std::string(svc) + path;
    other->Handle("GET", p, [](const fake::LoggedRequest&) {
      return fake::Answer::JSON(200, R"({"status":"ok"})");
    });
    Fake().Enqueue("GET", p, fake::Answer::Redirect(302, other->URL(p)));
  }
  // The probes were all answered with "ok", yet status has to report the key as unverified and not
  // as accepted.
  r = Run({"status", "--output-format", "json"});
  EXPECT_TRUE(Has(r.out, "\"authStatus\": \"unverified\"")) << r;
  EXPECT_TRUE(Has(r.out, "\"authenticated\": false")) << r;
}

TEST_F(HostileTest, InterruptedStatusEndsWithTheInterrupt) {
  auto [ctx, cancel] = lib::base::WithCancel(lib::base::Context::Background());
  // The handler cancels the context that the command runs under, which times the interrupt to the
  // moment the first probe is in flight.
  Fake().Handle("GET", std::string(fake::kUserMgmtPath) + "/monitoring/health",
                [cancel = cancel](const fake::LoggedRequest&) {
                  cancel();  // Ctrl-C while the first probe waits
                  // The answer is held back for five minutes, so the command can end promptly only
                  // by noticing the cancelled context.
                  return fake::Answer::JSON(200, "{}").WithDelay(std::chrono::minutes(5));
                });
  auto r = RunIn(ctx, {"status"});
  EXPECT_EQ(r.code, 1) << r;
  // The full text is compared: a cancelled run must not add a report about services that it never
  // got to ask.
  EXPECT_EQ(r.err, "context canceled\n") << r;
  EXPECT_FALSE(Has(r.err, "could be reached")) << r;
  // The other probes never went out.
  EXPECT_TRUE(RequestsTo("GET", std::string(fake::kCorvaneAPIPath) + "/api/health/ready").empty());
}

TEST_F(HostileTest, AddressesAreShownWithoutTheirPassword) {
  std::string withPassword = Fake().BaseURL();
  withPassword.insert(withPassword.find("://") + 3, "user:s3cret@");
  SetEnv("CORVANE_BASE_URL", withPassword);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"status"},
           {"status", "--output-format", "json"},
           {"config", "show"},
           {"config", "show", "--output-format", "json"},
           {"login", "--url", withPassword, "--api-key", testing::kAPIKey}}) {
    // Covers text and JSON output as well as login, which takes the address from a flag and not
    // from the environment.
    auto r = Run(args);
    EXPECT_FALSE(Has(r.out + r.err, "s3cret")) << args[0] << " " << args.size() << "\n" << r;
    // The masked form is required too; otherwise a command that printed no address would pass the
    // check above.
    EXPECT_TRUE(Has(r.out + r.err, "user:xxxxx@")) << args[0] << " " << args.size() << "\n" << r;
  }
  // What is stored is the address as given.
  EXPECT_EQ(Stored("CORVANE_BASE_URL"), withPassword);
}

TEST_F(HostileTest, AwkwardValuesReadBackAsWritten) {
  // Written without quoting, several of these would come back changed: "key #tail" would lose its
  // end as a comment, and "  spaced  " its outer blanks.
  const std::string values[] = {"\"leading quote", "key #tail", "  spaced  ",
                                "a=b=c",           "it's",      "both ' and \" \\ here"};
  for (const std::string& v : values) {
    auto r = Run({"config", "set", "CORVANE_MODEL_TYPE", v});
    ASSERT_EQ(r.code, 0) << v << "\n" << r;
    EXPECT_EQ(Stored("CORVANE_MODEL_TYPE"), v);
    r = Run({"config", "show", "--output-format", "json"});
    EXPECT_EQ(r.code, 0) << v << "\n" << r;  // the file still loads
  }
  // The same values again as the key given to login, which stores its settings through another
  // command than config set.
  for (const std::string& v : values) {
    // Each round needs an accepted key check, as login stores the key only after one.
    Fake().Enqueue("GET", kUsersMe, fake::Answer::JSON(200, R"({"_id":"u1"})"));
    auto r = Run({"login", "--url", Fake().BaseURL(), "--api-key", v});
    ASSERT_EQ(r.code, 0) << v << "\n" << r;
    EXPECT_EQ(Stored("CORVANE_API_KEY"), v);
  }
}

TEST_F(HostileTest, AFileThatDoesNotParseIsReportedAndNotRewritten) {
  const std::string before =
      "CORVANE_BASE_URL=" + Fake().BaseURL() + "\nCORVANE_MODEL_TYPE=\"open\n";
  Write(UserFile(), before);
  // Without the two variables the command depends on the file for its deployment and has to report
  // why it cannot read it.
  UnsetEnv("CORVANE_BASE_URL");
  UnsetEnv("CORVANE_API_KEY");
  auto r = Run({"project", "list"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "cannot read config file \"" + UserFile() + "\": " + UserFile() +
                             ": line 2: unterminated quoted value"))
      << r;
  // One command that sets a key and one that removes keys: both have to stop before writing, and
  // the file must keep every byte.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"config", "set", "CORVANE_DEBUG", "true"}, {"logout"}}) {
    r = Run(args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, "can't safely edit " + UserFile() +
                               ": line 2: unterminated quoted value; fix it by hand"))
        << r;
    EXPECT_EQ(Read(UserFile()), before);
  }
}

// A settings file that is a link to nothing: the readers say so where they
// would say "not logged in", as the writers do; nothing is created.
TEST_F(HostileTest, ASettingsLinkToNothingIsNamedByTheReaders) {
  // Its folder does not exist either, so a writer that followed the link would have to create
  // both.
  const std::string missing = WorkDir() + "/dotfiles/corvane.env";
  ASSERT_TRUE(lib::sys::MkdirAll(Home() + "/.config/corvane", 0700).ok());
  ASSERT_EQ(symlink(missing.c_str(), UserFile().c_str()), 0);
  UnsetEnv("CORVANE_BASE_URL");
  UnsetEnv("CORVANE_API_KEY");
  // Readers and writers share this reason and differ only in the words before it, so each row puts
  // its own beginning in front.
  const std::string why = "it is a symbolic link to nothing (" + missing +
                          " does not exist); create that file or remove the link";
  const std::string read = "cannot read config file \"" + UserFile() + "\": " + why;
  const struct {
    std::vector<std::string> args;
    std::string out, err;  // where the text shows
  } rows[] = {
      {{"status"}, read, "configuration invalid: " + read},
      {{"config", "show"}, "", "configuration invalid: " + read},
      {{"project", "list"}, "", read},
      {{"login", "--url", Fake().BaseURL(), "--api-key", testing::kAPIKey},
       "",
       "refusing to write " + UserFile() + ": " + why},
  };
  // True when the reason is absent or appears a single time; the second search starts one
  // character after the first hit.
  auto once = [&](const std::string& text) {
    size_t at = text.find(why);
    return at == std::string::npos || text.find(why, at + 1) == std::string::npos;
  };
  for (const auto& row : rows) {
    auto r = Run(row.args);
    SCOPED_TRACE(row.args[0]);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.out, row.out)) << r;
    EXPECT_TRUE(Has(r.err, row.err)) << r;
    // Said once on each stream, and never as "not logged in".
    EXPECT_TRUE(once(r.out) && once(r.err)) << r;
    // The first letter is left off to catch both "Not logged in" and "not logged in".
    EXPECT_FALSE(Has(r.out + r.err, "ot logged in")) << r;
  }
  // The JSON form has to stay a parseable document and carry the reason in a field of its own.
  auto j = Run({"--output-format", "json", "status"});
  EXPECT_EQ(j.code, 1) << j;
  nlohmann::json doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc["configOk"], false);
  EXPECT_EQ(doc["configError"], read);
  // After all these runs, the login among them, the link's target must still not exist.
  EXPECT_FALSE(lib::sys::Lstat(missing).ok());
  // With a deployment in the shell the file is not needed.
  SetEnv("CORVANE_BASE_URL", Fake().BaseURL());
  SetEnv("CORVANE_API_KEY", testing::kAPIKey);
  auto r = Run({"project", "list"});
  EXPECT_EQ(r.code, 0) << r;
}

TEST_F(HostileTest, EnvironmentNamesFollowTheRuleForEveryWriter) {
  // Covers a path that climbs out of the folder, upper case, a blank and a leading dash. "-rf"
  // consists only of characters that the message allows, so the list alone does not decide.
  for (const char* name : {"../../x", "UPPER", "a b", "-rf"}) {
    SetEnv("CORVANE_ENV", name);
    auto r = Run({"config", "set", "CORVANE_DEBUG", "true"});
    EXPECT_EQ(r.code, 1) << name << "\n" << r;
    EXPECT_TRUE(Has(r.err, std::string("invalid environment name \"") + name +
                               "\": use lowercase letters, digits, '.', '-', '_'"))
        << r;
  }
  auto envs = lib::sys::ReadDir(Home() + "/.config/corvane/envs");
  // Either outcome will do: the folder was never made, or it was made and holds nothing.
  EXPECT_TRUE(!envs.ok() || envs->empty());
  EXPECT_EQ(Read(Home() + "/x.env"), "<missing>");
}

TEST_F(HostileTest, SpecialFilesEndTheCommandAtOnce) {
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here;
  // /dev/zero is the opposite case, a read that never reaches an end.
  const std::string fifo = WorkDir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;  // replaced by a FIFO, or by a link to /dev/zero
    std::vector<std::string> args;
    int code;
    // Left empty where the command is to succeed despite the file, and standard error is then not
    // checked.
    std::string want;
  } cases[] = {
      {"./.env", WorkDir() + "/.env", {"version"}, 0, ""},
      {"./.corvane.env", WorkDir() + "/.corvane.env", {"version"}, 0, ""},
      {"the user file",
       UserFile(),
       {"project", "list"},
       1,
       "cannot read config file \"" + UserFile() + "\": read " + UserFile() +
           ": not a regular file"},
      {"the CA file",
       WorkDir() + "/ca.pem",
       {"project", "list"},
       1,
       "cannot read CA certificate \"" + WorkDir() + "/ca.pem\": read " + WorkDir() +
           "/ca.pem: not a regular file"},
  };
  // "fifo" is a marker that the symlink call below swaps for the FIFO's full path; the other entry
  // is used as it stands.
  for (const char* target : {"fifo", "/dev/zero"}) {
    for (const auto& c : cases) {
      ASSERT_TRUE(lib::sys::MkdirAll(c.path.substr(0, c.path.rfind('/')), 0700).ok());
      (void)unlink(c.path.c_str());
      // A link is put at the path, so the check for a regular file has to look at what the link
      // leads to.
      ASSERT_EQ(symlink(std::string(target) == "fifo" ? fifo.c_str() : target, c.path.c_str()), 0);
      if (c.name == std::string("the CA file")) SetEnv("CORVANE_SSL_CERT_FILE", c.path);
      // A command that opened or read the file without care would hang here instead of failing an
      // expectation.
      auto r = Run(c.args);
      EXPECT_EQ(r.code, c.code) << c.name << " -> " << target << "\n" << r;
      if (!c.want.empty()) {
        EXPECT_TRUE(Has(r.err, c.want)) << c.name << "\n" << r;
      }
      // The link is removed and the CA setting put back after each row, or the next command would
      // meet this row's file as well as its own.
      ASSERT_EQ(unlink(c.path.c_str()), 0);
      SetEnv("CORVANE_SSL_CERT_FILE", fake::CAFile());
    }
  }
}

}  // namespace
}  // namespace commands
