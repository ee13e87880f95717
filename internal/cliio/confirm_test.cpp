// Tests of the confirmation of destructive actions: --force, JSON mode,
// answers from a pipe.

#include "internal/cliio/confirm.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "internal/cliio/output.h"
#include "internal/cliio/testing_test.h"

namespace cliio {
namespace {

using lib::base::Context;
using lib::base::Status;

// Runs ConfirmDestructive and ReadPipedLineWithin on real descriptors handed to SetStdin, and
// compares the error text and the captured output exactly. Pipe cases fill the pipe before the
// call, so the answer is already waiting; terminal cases run the call on a second thread while the
// test types at the master end of a pseudo-terminal. Expected texts are built from kWhat, and an
// empty expected error stands for a confirmed action. Output gathers in the fixture's out, so
// loops clear it before each case.
constexpr const char* kWhat = "deleting plan \"p\" removes its tasks";
// Once the question is printed, the closing line break is expected whether an answer came, the
// input ended or the wait ran out.
const std::string kPrompted =
    std::string(kWhat) + ". This cannot be undone.\nType 'yes' to confirm: \n";
const std::string kShort = std::string("not confirmed: ") + kWhat;
// An answer other than yes gives kShort alone; this longer text belongs to refusals where no
// answer could be had.
std::string NobodyAsked(const std::string& why) {
  return kShort + " - nobody was asked, since " + why +
         ". Ask the user to confirm it; only once they have, run the command again with --force";
}

// Owns both ends, so it must outlive each read made through SetStdin(p.r).
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    CloseWriter();
    if (r >= 0) close(r);
  }
  // The texts used here are far smaller than a pipe's buffer, so the write returns before anyone
  // reads.
  void Write(std::string_view s) {
    ASSERT_EQ(write(w, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Leaves -1 behind, so the destructor's second call cannot close a descriptor number reused
  // since.
  void CloseWriter() {
    if (w >= 0) close(w);
    w = -1;
  }
};

using ConfirmTest = CliioTest;

TEST_F(ConfirmTest, ForceGoesAheadWithoutReading) {
  Pipe p;
  p.Write("no\n");
  SetStdin(p.r);
  EXPECT_TRUE(ConfirmDestructive(Context(), true, kWhat).ok());
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
  // The "no" must still be in the pipe, which shows that force returned without consuming input.
  PipedLine left = ReadPipedLineWithin(kConfirmPipeWait);
  EXPECT_TRUE(left.ok);
  EXPECT_EQ(left.line, "no");
}

TEST_F(ConfirmTest, JSONModeRefusesWithoutAsking) {
  Pipe p;
  // A valid answer is waiting, so the refusal can only come from JSON mode.
  p.Write("yes\n");
  SetStdin(p.r);
  jsonOutput = true;
  Status st = ConfirmDestructive(Context(), false, kWhat);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(lib::base::Is(st.error(), ErrNotConfirmed));
  EXPECT_EQ(st.error().Text(), NobodyAsked("JSON mode has nobody to confirm with"));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(ReadPipedLineWithin(kConfirmPipeWait).ok);  // the answer was never read
}

TEST_F(ConfirmTest, AnswersFromAPipe) {
  struct Case {
    std::string input;
    bool closeAfter;
    std::string want;  // empty: confirmed
  } cases[] = {
      {"yes\n", false, ""},
      {"YES\n", false, ""},
      {"  Yes  \r\n", false, ""},
      {"yes", true, ""},
      {"y\n", false, kShort},
      {"no\n", false, kShort},
      {"\n", false, kShort},
      {"", true, NobodyAsked("there is no terminal to confirm at")},
      {"", false, NobodyAsked("there is no terminal to confirm at")},  // silent: the time limit
  };
  for (const Case& c : cases) {
    out.str("");
    Pipe p;
    p.Write(c.input);
    // Closing the writer makes "yes" without a line break a complete answer. For empty input it
    // gives end of input at once, while an open writer makes the call wait out the 500 ms; both
    // end in the same error.
    if (c.closeAfter) p.CloseWriter();
    SetStdin(p.r);
    Status st = ConfirmDestructive(Context(), false, kWhat);
    EXPECT_EQ(st.ok() ? "" : st.error().Text(), c.want) << c.input;
    if (!st.ok()) {
      EXPECT_TRUE(lib::base::Is(st.error(), ErrNotConfirmed));
    }
    EXPECT_EQ(out.str(), kPrompted) << c.input;
  }
}

TEST_F(ConfirmTest, EmptyFileFailsAtOnce) {
  int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  SetStdin(null);
  Status st = ConfirmDestructive(Context(), false, kWhat);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(), NobodyAsked("there is no terminal to confirm at"));
  close(null);
}

class PtyConfirmTest : public ConfirmTest {
 protected:
  void SetUp() override {
    ConfirmTest::SetUp();
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    SetStdin(slave);
  }
  void TearDown() override {
    close(master);
    close(slave);
    ConfirmTest::TearDown();
  }
  // The call blocks until it has an answer, hence the second thread; done.get() waits for it, so
  // the captured ctx outlives its use and out can be read afterwards.
  Status Confirm(std::string_view typed, const Context& ctx = Context()) {
    auto done =
        std::async(std::launch::async, [&] { return ConfirmDestructive(ctx, false, kWhat); });
    if (!typed.empty()) {
      EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    return done.get();
  }
  int master = -1, slave = -1;
};

// "\x04" is Ctrl-D: on an empty line the terminal turns it into a read of zero bytes, so it counts
// as no answer, unlike Enter alone, which is a refusal.
TEST_F(PtyConfirmTest, AnswersAtATerminal) {
  struct Case {
    std::string typed, want;
  } cases[] = {
      {"yes\n", ""},
      {" YES \n", ""},
      {"nope\n", kShort},
      {"\n", kShort},                                               // Enter alone
      {"\x04", NobodyAsked("there is no terminal to confirm at")},  // end of input
  };
  for (const Case& c : cases) {
    out.str("");
    Status st = Confirm(c.typed);
    EXPECT_EQ(st.ok() ? "" : st.error().Text(), c.want) << c.typed;
    EXPECT_EQ(out.str(), kPrompted);
  }
}

TEST_F(PtyConfirmTest, InterruptEndsTheWait) {
  // Ctrl-C cancels the root context; the wait at the terminal ends with its error.
  auto [ctx, cancel] = lib::base::WithCancel(Context());
  // Cancelled before the call starts, so nothing needs typing; the prompt is still expected.
  cancel();
  Status st = Confirm("", ctx);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(lib::base::Is(st.error(), lib::base::ErrCanceled));
  // Callers can tell an interrupt from a refusal, since the context's error does not wrap
  // ErrNotConfirmed.
  EXPECT_FALSE(lib::base::Is(st.error(), ErrNotConfirmed));
  EXPECT_EQ(out.str(), kPrompted);
}

TEST_F(ConfirmTest, ReadPipedLineWithin) {
  Pipe p;
  SetStdin(p.r);
  p.Write("the-key\n");
  PipedLine got = ReadPipedLineWithin(std::chrono::seconds(10));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.line, "the-key");
  // The only line is consumed and the writer is still open, so this read runs into its 50 ms
  // limit.
  PipedLine silent = ReadPipedLineWithin(std::chrono::milliseconds(50));
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.line, "");
}

}  // namespace
}  // namespace cliio
