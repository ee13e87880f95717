// Tests of WaitFor.

#include "internal/corvane/poll.h"

#include <gtest/gtest.h>

#include <sstream>

#include "clients/runtime/client.h"
#include "internal/cliio/output.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/time.h"
#include "lib/net/http.h"

namespace corvane {
namespace {

using lib::base::Error;
using lib::base::Is;
using namespace std::chrono_literals;

// Builds a failed API answer whose status exists only as text, for example "503 Service
// Unavailable" for 503. The same text is both the error's own text and part of its payload, so a
// test can match what the user reads and still get 503 back through APIStatusCode.
Error OpErr(int status) {
  std::string text = std::to_string(status) + " " + std::string(lib::net::StatusText(status));
  return Error::WithPayload(text, runtime::GenericOpenAPIError{"{}", text, {}});
}

// Captures standard error of the output functions for one test.
class PollTest : public ::testing::Test {
 protected:
  // SetStreams hands back the streams it replaces. TearDown must put them back, because out_ and
  // err_ die with the fixture and later output would go through dangling pointers.
  void SetUp() override { saved_ = cliio::SetStreams({&out_, &err_, 0}); }
  void TearDown() override { cliio::SetStreams(saved_); }
  int Notes() const {
    std::string s = err_.str();
    int n = 0;
    // Stepping one character past each match keeps find from returning the same note again.
    for (size_t at = 0;
         (at = s.find("Could not check progress, still waiting: ", at)) != std::string::npos; ++at)
      ++n;
    return n;
  }
  std::ostringstream out_, err_;
  cliio::Streams saved_{};
  // Declared before scoped_, so the clock exists before it is installed and is destroyed only
  // after scoped_ is gone. WaitFor gets it through GetClock(), so its sleeps take no real time.
  lib::base::FakeClock clock_;
  lib::base::ScopedClock scoped_{clock_};
};

// A poll that answers from a script: an error, or the done flag.
struct Step {
  // An empty Error counts as no failure, and then done is the answer.
  Error err;
  bool done = false;
};
// The returned poll keeps its own copy of the steps but refers to the caller's counter, which must
// start at 0 and outlive the wait. At least one step is needed, as size() - 1 would wrap around on
// an empty script.
PollFunc Script(std::vector<Step> steps, int& calls) {
  return [steps, &calls](const lib::base::Context&) -> lib::base::Result<bool> {
    // The last step repeats once the script runs out: with two steps, calls 0, 1 and 2 use steps
    // 0, 1 and 1. A wait that must time out therefore needs no more steps than the distinct
    // answers it sees.
    const Step& s = steps[std::min<size_t>(calls, steps.size() - 1)];
    ++calls;
    if (s.err) return s.err;
    return s.done;
  };
}

// Each row polls every 2 s on the fake clock. With a 4 s time-out the polls fall at 0 and 2 s, and
// the sleep that reaches 4 s ends the wait. A 503 at 2 s is then quoted in the error, whereas a
// 502 at 0 s is forgotten because the good answer at 2 s clears it. That clearing also starts a
// new run of failures, so 503, 503, not done, 503 gives two notes.
TEST_F(PollTest, Cases) {
  struct Case {
    std::string name;
    lib::base::Duration timeout;
    std::vector<Step> steps;
    int wantCalls;
    int wantNotes;
    std::string wantErr;  // empty: success
  } cases[] = {
      {"done at once", 10s, {{Error(), true}}, 1, 0, ""},
      {"time-out zero",
       0s,
       {{Error(), false}},
       1,
       0,
       "timed out waiting for operation to complete"},
      {"notes once per run of failures",
       60s,
       {{OpErr(503)}, {OpErr(503)}, {Error(), false}, {OpErr(503)}, {Error(), true}},
       5,
       2,
       ""},
      {"a time-out past the clock's range still waits",
       lib::base::Duration::max(),
       {{Error(), false}, {Error(), false}, {Error(), true}},
       3,
       0,
       ""},
      {"404 ends the wait", 60s, {{OpErr(404)}}, 1, 0, "404 Not Found"},
      {"429 is tolerated", 60s, {{OpErr(429)}, {Error(), true}}, 2, 1, ""},
      {"500 ends the wait", 60s, {{OpErr(503)}, {OpErr(500)}}, 2, 1, "500 Internal Server Error"},
      {"time-out after a failure",
       4s,
       {{Error(), false}, {OpErr(503)}},
       2,
       1,
       "timed out waiting for operation to complete (the last check failed: 503 Service "
       "Unavailable)"},
      {"time-out after a recovery",
       4s,
       {{OpErr(502)}, {Error(), false}},
       2,
       1,
       "timed out waiting for operation to complete"},
  };
  for (const Case& c : cases) {
    // The rows share one fixture, so notes from the row before must be dropped. The fake clock is
    // not reset, which is harmless because WaitFor counts its deadline from the current time.
    err_.str("");
    int calls = 0;
    Error got = WaitFor(lib::base::Context(), c.timeout, 2s, Script(c.steps, calls)).error();
    EXPECT_EQ(got.Text(), c.wantErr) << c.name;
    EXPECT_EQ(calls, c.wantCalls) << c.name;
    EXPECT_EQ(Notes(), c.wantNotes) << c.name << ": " << err_.str();
    EXPECT_TRUE(out_.str().empty()) << c.name;
    // The text alone would not show that callers can still recognise the time-out, with or without
    // the last failure appended.
    if (c.wantErr.find("timed out") != std::string::npos) {
      EXPECT_TRUE(Is(got, ErrWaitTimeout)) << c.name;
    }
  }
}

// Polls run at 0, 2 and 4 s of a 5 s wait. Both the time-out and the last failure must stay
// reachable in the result, and the status code must be found through two layers of wrapping.
TEST_F(PollTest, ResultUnwrapsToBothAndIntervalIsKept) {
  Error last = lib::base::Errorf("failed to get scan: %w", OpErr(503));
  int calls = 0;
  Error got = WaitFor(lib::base::Context(), 5s, 2s, Script({{last}}, calls)).error();
  EXPECT_TRUE(Is(got, ErrWaitTimeout));
  EXPECT_TRUE(Is(got, last));
  EXPECT_EQ(APIStatusCode(got), 503);
  // The last sleep is the time left; no poll starts at the deadline.
  EXPECT_EQ(clock_.Sleeps(), (std::vector<lib::base::Duration>{2s, 2s, 1s}));
  EXPECT_EQ(calls, 3);
  EXPECT_NE(
      err_.str().find(
          "Could not check progress, still waiting: failed to get scan: 503 Service Unavailable"),
      std::string::npos);
}

// The poll itself succeeds with "not done" after cancelling, so the interrupt is noticed by the
// sleep that follows it. The init-capture copies cancel, since C++17 lambdas cannot capture a
// structured binding directly.
TEST_F(PollTest, InterruptDuringAWait) {
  auto [ctx, cancel] = lib::base::WithCancel(lib::base::Context());
  int calls = 0;
  Error got = WaitFor(ctx, 60s, 2s,
                      [&, cancel = cancel](const lib::base::Context&) -> lib::base::Result<bool> {
                        ++calls;
                        cancel();
                        return false;
                      })
                  .error();
  EXPECT_TRUE(Is(got, lib::base::ErrCanceled));
  EXPECT_FALSE(Is(got, ErrWaitTimeout));
  EXPECT_EQ(calls, 1);
}

TEST_F(PollTest, SleepsNoLongerThanTheTimeLeft) {
  struct Case {
    lib::base::Duration timeout, interval;
    std::vector<lib::base::Duration> wantSleeps;
    int wantCalls;
  } cases[] = {
      {6s, 10s, {6s}, 1},      // one poll, then the deadline: no second poll after 10 s
      {6s, 5s, {5s, 1s}, 2},   // polls at 0 and 5, gives up at 6
      {10s, 5s, {5s, 5s}, 2},  // a poll exactly at the deadline cannot start before it
      {0s, 2s, {}, 1},         // a time-out of zero asks once
  };
  for (const Case& c : cases) {
    // A new clock for each row, installed over the fixture's, starts with an empty list of sleeps
    // to compare.
    lib::base::FakeClock clock;
    lib::base::ScopedClock scoped(clock);
    int calls = 0;
    // The script is a single default Step, no error and not done, so only the deadline can end the
    // wait.
    Error got = WaitFor(lib::base::Context(), c.timeout, c.interval, Script({{}}, calls)).error();
    EXPECT_TRUE(Is(got, ErrWaitTimeout)) << c.timeout.count();
    EXPECT_EQ(clock.Sleeps(), c.wantSleeps) << c.timeout.count();
    EXPECT_EQ(calls, c.wantCalls) << c.timeout.count();
  }
}

// Each poll's context ends with the time left, so a request under it (its
// retries and back-off included) cannot outlast the wait.
TEST_F(PollTest, EachPollIsBoundedByTheTimeLeft) {
  std::vector<lib::base::Duration> budgets;
  // Poll contexts carry real steady-clock deadlines even under the fake clock. Taking the start
  // before the wait means a measured budget can't fall below the wanted one.
  const auto start = std::chrono::steady_clock::now();
  int calls = 0;
  Error got = WaitFor(lib::base::Context(), 10s, 4s,
                      [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                        ++calls;
                        auto dl = c.Deadline();
                        // This error is not a tolerated one, so WaitFor returns it at once and the
                        // assertion below prints it.
                        if (!dl) return Error::New("no deadline");
                        budgets.push_back(*dl - start);
                        return false;
                      })
                  .error();
  ASSERT_TRUE(Is(got, ErrWaitTimeout)) << got.Text();
  // Fatal on mismatch, because the loop below indexes three entries.
  ASSERT_EQ(budgets.size(), 3u);
  // Fake time passes 4 s a sleep while real time stands nearly still: each
  // deadline is the time left from when the poll started.
  const lib::base::Duration want[] = {10s, 6s, 2s};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(budgets[i], want[i]) << i;
    EXPECT_LT(budgets[i], want[i] + 1s) << i;
  }
}

// A poll that stalls until its context ends makes the wait a time-out
// (exit code 6), never the stalled request's own failure.
TEST_F(PollTest, AStalledPollIsATimeOutNamingItsTarget) {
  struct Case {
    std::string name;
    WaitTarget target;
    std::string want;
  } cases[] = {
      {"named", {"scan", "scan-7"}, "scan scan-7: timed out waiting for operation to complete"},
      {"unnamed", {}, "timed out waiting for operation to complete"},
      {"named by the caller's own text",
       {"scan", "scan-7", false},
       "timed out waiting for operation to complete"},
  };
  for (const Case& c : cases) {
    Error got = WaitFor(
                    lib::base::Context(), 50ms, 2s,
                    [](const lib::base::Context& c) -> lib::base::Result<bool> {
                      // Blocks in real time until the poll's context ends. The first poll gets at
                      // least one second, so each row takes about that long despite its 50 ms
                      // time-out. The sleep's own error is dropped, and with no earlier failure
                      // the time-out text has no suffix.
                      TRY(c.Sleep(std::chrono::hours(1)));
                      return true;
                    },
                    c.target)
                    .error();
    EXPECT_EQ(got.Text(), c.want) << c.name;
    EXPECT_TRUE(Is(got, ErrWaitTimeout)) << c.name;
    // The record is attached whenever the target has an ID, even in the row where the text leaves
    // the name out. Without an ID the error is returned unwrapped.
    const WaitTarget* t = lib::base::As<WaitTarget>(got);
    EXPECT_EQ(t != nullptr, !c.target.id.empty()) << c.name;
    if (t) {
      EXPECT_EQ(t->id, c.target.id) << c.name;
    }
  }
}

// An interrupt is named in the same way as a time-out, while the cancellation stays recognisable
// underneath.
TEST_F(PollTest, AnInterruptNamesTheTarget) {
  auto [ctx, cancel] = lib::base::WithCancel(lib::base::Context());
  Error got = WaitFor(
                  ctx, 60s, 2s,
                  [&, cancel = cancel](const lib::base::Context&) -> lib::base::Result<bool> {
                    cancel();
                    return false;
                  },
                  WaitTarget{"validation", "v-1"})
                  .error();
  EXPECT_EQ(got.Text(), "validation v-1: context canceled");
  EXPECT_TRUE(Is(got, lib::base::ErrCanceled));
  ASSERT_NE(lib::base::As<WaitTarget>(got), nullptr);
  EXPECT_EQ(lib::base::As<WaitTarget>(got)->kind, "validation");
}

// Goes through the checks of transientPollError in their order: the context, permanent transport
// failures, the status code, empty or cut-off answers, then other URL errors. An error that
// matches none of them, such as the decoding one, is not tolerated.
TEST_F(PollTest, TransientErrors) {
  auto [ended, cancel] = lib::base::WithCancel(lib::base::Context());
  // Must run before the table is used: a 503 is tolerated under a live context, so only the ended
  // one makes the first row false.
  cancel();
  // Nests a transport failure inside a URL error, as a failed request would. The kind decides the
  // outcome: a permanent one is refused first, and the rest pass because the operation "Get" is
  // not "parse".
  auto transport = [](lib::net::TransportFailure kind, std::string op, std::string urlOp = "Get") {
    Error inner = Error::WithPayload("x", lib::net::TransportError{kind, op, false, false});
    return Error::WithPayload(urlOp + " \"u\": x", lib::net::URLError{urlOp, "u"}, {inner});
  };
  struct Case {
    std::string name;
    lib::base::Context ctx;
    Error err;
    bool want;
  } cases[] = {
      {"context ended", ended, OpErr(503), false},
      {"certificate", lib::base::Context(), transport(lib::net::TransportFailure::kCertificate, ""),
       false},
      {"host not found", lib::base::Context(),
       transport(lib::net::TransportFailure::kHostNotFound, "dial"), false},
      {"plain HTTP answer", lib::base::Context(),
       transport(lib::net::TransportFailure::kHTTPResponseToHTTPS, ""), false},
      {"answer framed wrongly", lib::base::Context(),
       transport(lib::net::TransportFailure::kFraming, ""), false},
      {"502", lib::base::Context(), OpErr(502), true},
      {"504", lib::base::Context(), OpErr(504), true},
      {"500", lib::base::Context(), OpErr(500), false},
      {"401 status error", lib::base::Context(), newStatusError("failed", 401, ""), false},
      {"empty answer", lib::base::Context(), lib::base::Errorf("x: %w", ErrEmptyResponse), true},
      {"cut-off answer", lib::base::Context(),
       lib::base::Errorf("x: %w", lib::net::ErrUnexpectedEOF), true},
      {"bad request URL", lib::base::Context(), lib::net::ParseURL("http://[::1").error(), false},
      {"refused", lib::base::Context(), transport(lib::net::TransportFailure::kDial, "dial"), true},
      {"reset", lib::base::Context(),
       transport(lib::net::TransportFailure::kConnectionBroken, "read"), true},
      {"decoding", lib::base::Context(), Error::New("json: cannot unmarshal number"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(transientPollError(c.ctx, c.err), c.want) << c.name;
}

}  // namespace
}  // namespace corvane
