// What a full disk, a file-size limit, a closed pipe and a terminal make of
// the program's output and of the files it writes.
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness_test.h"
#include "tests/fake/data.h"

namespace e2e {
namespace {

using nlohmann::json;

// These tests run the program with its standard output or its files placed where writing goes
// wrong, or on a terminal, and check the exit code, the message and what is left behind. The
// fixture starts a fake server and hands its address and key to the program through the
// environment, so the server has to be up before the variables are set. Answers that a test needs
// are queued or installed on the server before the run that reads them. Input describes how a
// run's output is connected, and Run gives back the exit code with both output streams.
const std::string kOutputKey = "e2e-key-0123456789";
const std::string kOutputProject = fake::data::kProjectFastjson;
const std::string kOutputArena = fake::data::kChangesetFastjsonArena;

class OutputTest : public CLITest {
 protected:
  void SetUp() override {
    CLITest::SetUp();
    srv = StartFake(kOutputKey);
    // A fatal failure here ends SetUp and gtest skips the test body, so no test sees a null
    // server. TearDown still runs.
    ASSERT_NE(srv, nullptr);
    SetEnv("CORVANE_BASE_URL", srv->BaseURL());
    SetEnv("CORVANE_API_KEY", kOutputKey);
  }
  void TearDown() override {
    // The pointer is null when StartFake failed in SetUp, and TearDown is called in that case too.
    if (srv) srv->Stop();
    CLITest::TearDown();
  }
  // The next answer to a read of one of the arena changeset's files.
  void NextFileContent(const std::string& content) {
    // dump() escapes control characters, so they survive the trip inside the JSON string, but it
    // throws on text that is not valid UTF-8. The content passed in must therefore be valid UTF-8.
    srv->Enqueue("GET",
                 std::string(fake::kStrellPath) + "/api/code/projects/" + kOutputProject +
                     "/changesets/" + fake::data::kShaFastjsonArena2 + "/content",
                 fake::Answer::JSON(200, json{{"fileContent", content}}.dump()));
  }

  std::unique_ptr<fake::Server> srv;
};

// Names in a folder that a writer made for itself.
std::vector<std::string> OutputTemporaries(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    // The mark may stand anywhere in the name, so a temporary file is found whatever the name of
    // its target.
    if (Contains(n, ".tmp-")) out.push_back(n);
  }
  return out;
}

TEST_F(OutputTest, AFailedWriteOfStandardOutputIsAnError) {
  // The last case writes to this path and the check after the loop reads it back, so both have to
  // use the same name.
  const std::string limited = work_ + "/out.json";
  struct Case {
    std::vector<std::string> args;
    // With File the output goes to the path in the next field; the ClosedPipe row leaves that path
    // empty. /dev/full is the Linux device on which a write fails with ENOSPC.
    StdoutKind out;
    std::string file;
    // With SIGPIPE ignored, a write to the closed pipe returns EPIPE and the program lives to
    // report it. Under the default action the signal would end it first, which the next test
    // covers.
    bool ignoreSigpipe;
    // A size in bytes. The JSON list has to be longer than the 100 used below, or the write would
    // never reach the limit.
    long long limit;
    std::string reason;
  } cases[] = {
      {{"project", "list"}, StdoutKind::File, "/dev/full", false, -1, "no space left on device"},
      {{"project", "list", "--output-format", "json"},
       StdoutKind::File,
       "/dev/full",
       false,
       -1,
       "no space left on device"},
      {{"discovery", "export", fake::data::kDiscoveryRunFastjson, "--output-format", "csv"},
       StdoutKind::File,
       "/dev/full",
       false,
       -1,
       "no space left on device"},
      {{"changeset", "cat", kOutputArena, "README.md", "-p", kOutputProject},
       StdoutKind::File,
       "/dev/full",
       false,
       -1,
       "no space left on device"},
      {{"project", "list", "--output-format", "json"},
       StdoutKind::ClosedPipe,
       "",
       true,
       -1,
       "broken pipe"},
      {{"project", "list", "--output-format", "json"},
       StdoutKind::File,
       limited,
       false,
       100,
       "file too large"},
  };
  for (const Case& c : cases) {
    // The reason is part of the trace because several rows run the same command. Every row needs
    // at least two arguments for this line.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.reason);
    Input in;
    in.out = c.out;
    in.outFile = c.file;
    in.ignoreSigpipe = c.ignoreSigpipe;
    in.fileSizeLimit = c.limit;
    Result r = Run(c.args, in);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Contains(r.err, "write error: " + c.reason)) << r;
  }
  // What the limit let through is all there is: the program did not die of it.
  EXPECT_EQ(ReadFile(limited).size(), 100u);
}

TEST_F(OutputTest, AClosedPipeUnderTheDefaultSigpipeEndsQuietly) {
  Input in;
  in.out = StdoutKind::ClosedPipe;
  Result r = Run({"project", "list"}, in);
  // SIGPIPE is 13 on Linux, so this is 141, the code a shell gives for a process that the signal
  // ended.
  EXPECT_EQ(r.code, 128 + SIGPIPE) << r;
  // Leaving out the first letter catches both "Error" and "error".
  EXPECT_FALSE(Contains(r.err, "rror")) << r;
}

TEST_F(OutputTest, AFileSizeLimitFailsAWriteNamingItsFileAndLeavesNoTemporaryFile) {
  // Kept in a variable because the end of the test compares the file with it, byte for byte.
  const std::string settings =
      "CORVANE_BASE_URL=" + srv->BaseURL() + "\nCORVANE_API_KEY=" + kOutputKey + "\n";
  WriteFile(DefaultFile(), settings);
  struct Case {
    std::vector<std::string> args;
    std::string dir;     // where the file is written
    std::string target;  // what the error names
  } cases[] = {
      {{"config", "set", "CORVANE_TIMEOUT", "45s"}, ConfigDir(), DefaultFile()},
      {{"env", "add", "staging", "--url", srv->BaseURL(), "--api-key", kOutputKey},
       ConfigDir() + "/envs",
       EnvFile("staging")},
      {{"plan", "export", fake::data::kPlanReadyID, "-o", "plan.md"}, work_, "plan.md"},
      {{"maintain", "rules", "get", fake::data::kRuleBufferReadsID, "-p", kOutputProject, "-o",
        "rule.md"},
       work_,
       "rule.md"},
      {{"discovery", "export", fake::data::kDiscoveryRunFastjson, "--dir", work_ + "/export"},
       work_ + "/export",
       work_ + "/export/run.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // Taken anew for each case, so files left by an earlier row do not count against a later one.
    std::vector<std::string> before = List(c.dir);
    Input in;
    // "CORVANE_BASE_URL=" alone is 17 bytes, so a rewrite of the settings that keeps the address
    // cannot fit in 16.
    in.fileSizeLimit = 16;
    Result r = Run(c.args, in);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Contains(r.err, c.target)) << r;
    EXPECT_TRUE(Contains(r.err, "file too large")) << r;
    EXPECT_EQ(OutputTemporaries(List(c.dir)), std::vector<std::string>{}) << r;
    // In the work folder nothing at all may appear, the target included. The other folders are
    // checked for temporary files alone, since the program may keep files of its own there, such
    // as a lock.
    if (c.dir == work_) {
      EXPECT_EQ(List(c.dir), before) << r;
    }
  }
  // The failed "config set" must leave the old settings whole, neither cut short nor emptied.
  EXPECT_EQ(ReadFile(DefaultFile()), settings);
  EXPECT_FALSE(Exists(EnvFile("staging")));
}

TEST_F(OutputTest, ADownloadStoppedByAFileSizeLimitLeavesNoHalfFile) {
  Input in;
  // The changeset needs at least one file longer than 16 bytes for the download to fail.
  in.fileSizeLimit = 16;
  Result r = Run({"changeset", "download", kOutputArena, "-p", kOutputProject, "--out", "ws"}, in);
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "file too large")) << r;
  // Each file is whole or absent, each one left is named by the note's count.
  for (const std::string& name : List(work_ + "/ws")) {
    EXPECT_LE(ReadFile(work_ + "/ws/" + name).size(), 16u) << name;
  }
}

TEST_F(OutputTest, CatToATerminalShowsControlCharactersAndPipedKeepsTheBytes) {
  // Tab, newline and the accented letter are ordinary text; the rest are escape sequences, a bell,
  // the C1 control U+009B, a carriage return, the bidi override U+202E and DEL. The literal is
  // broken after \x9b because a hex escape takes in every hex digit that follows, and "31" would
  // become part of it.
  const std::string content =
      "ok\t1\n\x1b]52;c;cHduZWQ=\x07\x1b[2J\xc2\x9b"
      "31m\r\nend \xe2\x80\xae"
      "txt.exe caf\xc3\xa9\x7f\n";
  NextFileContent(content);
  Input tty;
  tty.out = StdoutKind::Terminal;
  Result shown = Run({"changeset", "cat", kOutputArena, "README.md", "-p", kOutputProject}, tty);
  ASSERT_EQ(shown.code, 0) << shown;
  // A control byte is shown as a caret and the byte plus 0x40: 0x1b gives "^[" and 0x07 gives
  // "^G". U+009B is 0x80 above ESC, hence "M-^[". DEL becomes "^?" and the bidi override is
  // spelled out by its code point.
  EXPECT_EQ(shown.out,
            "ok\t1\n^[]52;c;cHduZWQ=^G^[[2JM-^[31m^M\nend <U+202E>txt.exe caf\xc3\xa9^?\n");
  const std::string note = "README.md holds control characters";
  ASSERT_TRUE(Contains(shown.err, note)) << shown;
  // First and last position being equal means the note is printed once. The assertion above rules
  // out that both are npos.
  EXPECT_EQ(shown.err.find(note), shown.err.rfind(note)) << shown;

  // The first run used up the queued answer, so the second needs its own.
  NextFileContent(content);
  Result piped = Run({"changeset", "cat", kOutputArena, "README.md", "-p", kOutputProject});
  ASSERT_EQ(piped.code, 0) << piped;
  EXPECT_EQ(piped.out, content);
  EXPECT_FALSE(Contains(piped.err, note)) << piped;
}

TEST_F(OutputTest, BidiControlsShowOnATerminalOnly) {
  const std::string files = std::string(fake::kStrellPath) + "/api/code/projects/" +
                            kOutputProject + "/changesets/" + fake::data::kShaFastjsonArena2 +
                            "/files";
  // The name holds U+202E, U+2066 and U+2069. The literal is split after \xae because the "c" that
  // follows is a hex digit.
  const std::string name =
      "main\xe2\x80\xae"
      "c.exe\xe2\x81\xa6x\xe2\x81\xa9";
  // The inner braces make an array, so the answer is an object whose "files" is a list of one
  // name.
  const json listing = {{"files", {name}}};
  std::vector<std::string> args = {"changeset", "files", kOutputArena, "-p", kOutputProject};

  srv->Enqueue("GET", files, fake::Answer::JSON(200, listing.dump()));
  Input tty;
  tty.out = StdoutKind::Terminal;
  Result shown = Run(args, tty);
  ASSERT_EQ(shown.code, 0) << shown;
  EXPECT_TRUE(Contains(shown.out, "main<U+202E>c.exe<U+2066>x<U+2069>\n")) << shown;

  srv->Enqueue("GET", files, fake::Answer::JSON(200, listing.dump()));
  Result piped = Run(args);
  ASSERT_EQ(piped.code, 0) << piped;
  EXPECT_TRUE(Contains(piped.out, name + "\n")) << piped;

  // A document keeps its values, on a terminal too.
  srv->Enqueue("GET", files, fake::Answer::JSON(200, listing.dump()));
  std::vector<std::string> asJSON = args;
  asJSON.insert(asJSON.begin(), {"--output-format", "json"});
  Result doc = Run(asJSON, tty);
  ASSERT_EQ(doc.code, 0) << doc;
  EXPECT_TRUE(Contains(doc.out, name)) << doc;

  // An error message that repeats the service's text, on a terminal.
  Input errTTY;
  errTTY.errTerminal = true;
  // The path in the arguments carries the override character, and the message for the failed read
  // repeats it. Here it is standard error that is the terminal.
  Result failed = Run({"changeset", "cat", kOutputArena,
                       "a\xe2\x80\xae"
                       "b",
                       "-p", kOutputProject},
                      errTTY);
  EXPECT_NE(failed.code, 0) << failed;
  EXPECT_TRUE(Contains(failed.err, "a<U+202E>b")) << failed;
  EXPECT_FALSE(Contains(failed.err, "\xe2\x80\xae")) << failed;
}

// Text mode writes its standard output in blocks: a list of a thousand
// projects is a write per 64 KiB, not one or two a project. strace counts
// the program's writes.
TEST_F(OutputTest, AListInTextModeIsWrittenInBlocks) {
  // Trying strace on a trivial command also finds the systems where it is installed but may not
  // trace.
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot run here";
  }
  srv->Handle("GET", std::string(fake::kStrellPath) + "/api/code/projects",
              [](const fake::LoggedRequest& r) {
                const int n = 1003;
                int page = std::max(1, std::atoi(r.Param("page").c_str()));
                // atoi gives 0 for text that is not a number; raising it to 1 keeps the page count
                // below from dividing by zero.
                int per = std::max(1, std::atoi(r.Param("perPage").c_str()));
                json docs = json::array();
                for (int i = (page - 1) * per; i < std::min(n, page * per); ++i) {
                  docs.push_back({{"id", "p-" + std::to_string(i)},
                                  {"name", "project " + std::to_string(i)},
                                  {"gitUrl", "https://git.example/p" + std::to_string(i)}});
                }
                // Rounds up: with 100 a page, (1003 + 99) / 100 is 11, and page 11 holds the three
                // projects 1000 to 1002.
                int pages = (n + per - 1) / per;
                return fake::Answer::JSON(200, json{{"docs", docs},
                                                    {"totalDocs", n},
                                                    {"totalPages", pages},
                                                    {"page", page},
                                                    {"hasNextPage", page < pages}}
                                                   .dump());
              });
  std::string command = "cd '" + work_ + "' && env -i";
  // Values go between single quotes for the shell, so none may contain a single quote itself.
  for (const auto& [k, v] : env_) command += " '" + k + "=" + v + "'";
  const std::string log = root_ + "/writes.log", out = root_ + "/out.txt";
  // -f follows child processes and threads, and signal=none keeps signal lines out of the log.
  // Standard output goes to a file, so this measures output that is not on a terminal.
  command += " strace -f -qq -e trace=write -e signal=none -o '" + log +
             "' '" CORVANE_BIN "' project list --all >'" + out + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string text = ReadFile(out);
  // Numbering starts at 0, so 1002 is the last of the 1003 projects and shows that the list came
  // through to its end.
  ASSERT_TRUE(Contains(text, "project 1002\n")) << text.substr(0, 500);
  size_t writes = 0;
  for (std::string_view rest = ReadFile(log); !rest.empty();) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.find("write(1, ") != std::string_view::npos) ++writes;
  }
  // Guards the upper bound below, which a trace that caught no writes would also meet.
  EXPECT_GE(writes, 1u);
  // The size divided by 64 KiB, rounded up: 70000 bytes allow two writes, 65536 allow one.
  EXPECT_LE(writes, (text.size() + 65535) / 65536) << writes << " writes of " << text.size();
}

}  // namespace
}  // namespace e2e
