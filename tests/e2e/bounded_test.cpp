// The built program against answers meant to exhaust it: each ends as an
// error with exit code 1 (or 6 for a wait), never as a crash or a hang.
#include "tests/e2e/harness_test.h"

#include <chrono>

#include "tests/fake/data.h"
#include "tests/fake/hostile.h"

namespace e2e {
namespace {

const std::string kHostileKey = "e2e-key-0123456789";

class HostileAnswersTest : public CLITest {
 protected:
  void Serve(const std::string& knob) {
    srv = StartFake(kHostileKey);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(fake::InstallHostile(*srv, knob).ok());
    SetEnv("CORVANE_BASE_URL", srv->BaseURL());
    SetEnv("CORVANE_API_KEY", kHostileKey);
  }
  void TearDown() override {
    if (srv) srv->Stop();
    CLITest::TearDown();
  }
  std::unique_ptr<fake::Server> srv;
};

TEST_F(HostileAnswersTest, HostileAnswersEndAsErrors) {
  struct Case {
    std::string knob;
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      // 9 MB of empty objects once took 4.3 GB, or aborted.
      {"empty-objects",
       {"project", "list"},
       1,
       "would take more than 20 times its size in memory to read"},
      // 1 MB of gzip once grew to 1.33 GB.
      {"gzip-bomb", {"project", "list"}, 1, "answer body larger than 256 MiB"},
      {"repeated-pages",
       {"project", "list", "--all"},
       1,
       "stopped reading pages: the service sent page 1 again"},
      {"stalled-poll",
       {"changeset", "validate", fake::data::kChangesetFastjsonArena, "-p", "fastjson", "--runner",
        "default", "--wait", "--timeout", "2s"},
       6,
       "timed out waiting for operation to complete"},
  };
  for (const Case& c : cases) {
    Serve(c.knob);
    Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.knob << ": " << r;
    EXPECT_TRUE(Contains(r.err, c.err)) << c.knob << ": " << r;
    srv->Stop();
    srv.reset();
  }
}

// Memory that runs out while an answer is read or decoded (an address-space
// limit, as ulimit -v or a container sets) ends the run as an error, exit
// 1, with nothing on standard output, never as an abort; where the room
// lasts long enough, the memory bound itself is what refuses the answer.
TEST_F(HostileAnswersTest, RunningOutOfMemoryIsAnError) {
  Serve("empty-objects=5000000");  // 14 MiB
  for (uint64_t limit : {uint64_t{200} << 20, uint64_t{300} << 20}) {
    for (const char* format : {"text", "json"}) {
      LimitAddressSpace(limit);
      Result r = Run({"project", "list", "--output-format", format});
      SCOPED_TRACE(std::to_string(limit >> 20) + " MiB, " + format);
      EXPECT_EQ(r.code, 1) << r;
      EXPECT_EQ(r.out, "") << r;
      EXPECT_TRUE(Contains(r.err, "out of memory") ||
                  Contains(r.err, "would take more than 20 times its size in memory to read"))
          << r;
      EXPECT_FALSE(Contains(r.err, "terminate")) << r;
    }
  }
}

// Ctrl-C while an archive is still arriving: the program ends with an error
// and leaves neither the folder nor any part of the archive behind.
TEST_F(HostileAnswersTest, DownloadInterruptedMidwayLeavesNothing) {
  Serve("held-archive");
  const std::vector<std::string> before = List(work_);
  const std::string download = std::string(fake::kStrellPath) + "/api/code/projects/" +
                               fake::data::kProjectFastjson + "/changesets/" +
                               fake::data::kChangesetFastjsonArena + "/versions/download";
  std::chrono::steady_clock::time_point asked{};
  Result r =
      RunInterrupted({"changeset", "download", fake::data::kChangesetFastjsonArena, "-p",
                      "fastjson", "--out", "arena"},
                     {}, [&](const Result&) {
                       // Once the archive was asked for, wait for a trace of it on disk,
                       // or half a second for a program that holds it in memory.
                       if (asked == std::chrono::steady_clock::time_point{}) {
                         if (srv->Count("POST", download) == 0) return false;
                         asked = std::chrono::steady_clock::now();
                       }
                       return List(work_) != before || std::chrono::steady_clock::now() - asked >
                                                           std::chrono::milliseconds(500);
                     });
  EXPECT_NE(r.code, 0) << r;
  EXPECT_LT(r.code, 128) << "ended by a signal: " << r;
  EXPECT_EQ(List(work_), before) << r;
  EXPECT_FALSE(Contains(r.out, "Downloaded")) << r;
}

}  // namespace
}  // namespace e2e
