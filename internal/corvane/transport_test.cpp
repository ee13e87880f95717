// Tests of the transport stack.

#include "internal/corvane/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "internal/corvane/errors.h"
#include "lib/base/time.h"
#include "lib/net/answer_head.h"
#include "lib/net/hostile_test.h"
#include "tests/fake/fake.h"

namespace corvane {

using lib::base::Context;
using lib::base::Duration;
using lib::base::Error;
using lib::base::Result;
namespace {

using lib::base::Is;
using lib::net::Request;
using lib::net::Response;
using namespace std::chrono_literals;

// Starts a fake server that the returned pointer owns, over HTTPS when asked, else with default
// options. Tests that share one server across table rows clear its request log between them.
std::unique_ptr<fake::Server> StartFake(bool tls = false) {
  return fake::MustStart(tls ? fake::HTTPS() : fake::Options{});
}

// Counts what reaches the layer below the retry layer.
class CountingTransport final : public lib::net::RoundTripper {
 public:
  // Takes the transport that does the real sending. The counter is itself handed to the bearer
  // layer as its base, so it sees what that layer lets through.
  explicit CountingTransport(std::shared_ptr<lib::net::RoundTripper> base)
      : base_(std::move(base)) {}
  // Notes the send before passing it on, so one that fails below is counted too. An answer the
  // bearer layer above refuses as empty has also been counted by then.
  Result<Response> RoundTrip(Request& req) override {
    ++sends;
    // The body is recorded at every send, so a resend that lost or cut its body shows up as a
    // differing entry.
    bodies.push_back(req.BodyText());
    return base_->RoundTrip(req);
  }
  std::atomic<int> sends{0};
  // Unlike the count this has no protection against concurrent access, so the tests read it after
  // Do has returned.
  std::vector<std::string> bodies;

 private:
  std::shared_ptr<lib::net::RoundTripper> base_;
};

// Keeps a handle on the counter next to the client, whose own chain holds it two layers down
// behind the general transport type.
struct Stack {
  std::shared_ptr<CountingTransport> counter;
  lib::net::Client client;
};

// Builds the layers in the order the facade clients use, retry over bearer, with the counter
// slipped in beneath them. A test can thus set attempts and delay and still see each send. A
// time-out of zero means none.
Stack MakeStack(const std::string& serviceURL, int attempts, Duration delay, Duration timeout = 0s,
                std::string key = "k-123") {
  // Transport() is asked once, while the stack is being built. A test that changes the TLS
  // settings must therefore call ConfigureTLS before MakeStack.
  auto counter = std::make_shared<CountingTransport>(Transport());
  auto bearer = newBearerTransport(counter, std::move(key), serviceURL);
  auto retry = std::make_shared<retryTransport>(bearer, attempts, delay);
  return {counter, lib::net::Client{retry, timeout, nullptr}};
}

// The context given here is how a test reaches the layers below the client: it carries the repeat
// mark, the cancellation and the deadline.
Request Req(const Context& ctx, std::string method, const std::string& url, std::string body = "") {
  auto r = lib::net::NewRequest(ctx, std::move(method), url, body);
  EXPECT_TRUE(r.ok());
  return std::move(*r);
}

// One answer of the fake. The body defaults to an empty JSON object because a GET answered 200
// with no body would become an error in the bearer layer and blur what the row is about.
struct Scripted {
  int status;
  std::string retryAfter;  // empty: none
  std::string body = "{}";
};

// One request and the answers it meets in order. wantSleeps lists the waits between sends, so it
// has one entry fewer than wantSends.
struct RetryCase {
  std::string name;
  std::string method;
  bool marked;
  std::string body;
  int attempts;
  std::vector<Scripted> answers;
  int wantSends;
  std::vector<Duration> wantSleeps;
  int wantStatus;  // 0: an error
};

// Pins which answers lead to a resend and how long each wait is. When the attempts run out, the
// last busy answer comes back as a response and not as an error, and even an attempts value of 0
// sends once.
TEST(RetryTest, Schedule) {
  // The rows start from a delay of 1s. A hint of 10 beats it, and the next wait doubles the hint,
  // giving 10s and 20s. A hint of 120 is cut to 30s, and the doubled 60s is cut to 30s again. A
  // date gives no hint, so that row keeps 1s and 2s.
  RetryCase cases[] = {
      {"503 three times", "GET", false, "", 3, {{503, ""}, {503, ""}, {503, ""}}, 3, {1s, 2s}, 503},
      {"then success", "GET", false, "", 3, {{502, ""}, {200, ""}}, 2, {1s}, 200},
      {"504 and 429 retried",
       "GET",
       false,
       "",
       3,
       {{504, ""}, {429, ""}, {200, ""}},
       3,
       {1s, 2s},
       200},
      {"hint 10s", "GET", false, "", 3, {{429, "10"}, {503, ""}, {200, ""}}, 3, {10s, 20s}, 200},
      {"hint capped",
       "GET",
       false,
       "",
       3,
       {{503, "120"}, {503, ""}, {503, ""}},
       3,
       {30s, 30s},
       503},
      {"hint as a date",
       "GET",
       false,
       "",
       3,
       {{503, "Wed, 21 Oct 2015 07:28:00 GMT"}, {503, ""}, {200, ""}},
       3,
       {1s, 2s},
       200},
      {"hint shorter than the wait", "GET", false, "", 3, {{503, " 1 "}, {200, ""}}, 2, {1s}, 200},
      {"500 is final", "GET", false, "", 3, {{500, ""}}, 1, {}, 500},
      {"404 is final", "GET", false, "", 3, {{404, ""}}, 1, {}, 404},
      {"attempts 1", "GET", false, "", 1, {{503, ""}}, 1, {}, 503},
      {"attempts 0", "GET", false, "", 0, {{503, ""}}, 1, {}, 503},
      {"HEAD", "HEAD", false, "", 3, {{503, ""}, {200, ""}}, 2, {1s}, 200},
      {"DELETE not marked", "DELETE", false, "", 3, {{503, ""}}, 1, {}, 503},
      {"DELETE marked", "DELETE", true, "", 3, {{503, ""}, {204, "", ""}}, 2, {1s}, 204},
      {"POST not marked", "POST", false, "{\"a\":1}", 3, {{503, ""}}, 1, {}, 503},
      {"POST marked", "POST", true, "{\"a\":1}", 3, {{429, "5"}, {201, ""}}, 2, {5s}, 201},
      {"GET with a body", "GET", false, "q", 3, {{503, ""}}, 1, {}, 503},
  };
  for (const RetryCase& c : cases) {
    // A new server for each row, so answers left in the queue and counts cannot leak into the next
    // one.
    auto srv = StartFake();
    for (const Scripted& s : c.answers) {
      fake::Answer a = fake::Answer::JSON(s.status, s.body);
      if (!s.retryAfter.empty()) a.WithHeader("Retry-After", s.retryAfter);
      srv->Enqueue(c.method, "/r", a);
    }
    lib::base::FakeClock clock;
    // Installed before the request is made: the retry layer takes its clock from GetClock(), so
    // from here its waits are recorded in the fake clock, not spent.
    lib::base::ScopedClock scoped(clock);
    Stack st = MakeStack(srv->BaseURL(), c.attempts, 1s);
    // The mark travels in the context, which is why it has to be chosen before the request is
    // built.
    Context ctx = c.marked ? safeToRepeat(Context()) : Context();
    Request req = Req(ctx, c.method, srv->URL("/r"), c.body);
    auto resp = st.client.Do(req);
    // The send count is taken both under the bearer layer and at the server. A difference would
    // mean that a layer below the counter repeated or swallowed a request.
    EXPECT_EQ(st.counter->sends, c.wantSends) << c.name;
    EXPECT_EQ(srv->Count(c.method, "/r"), static_cast<size_t>(c.wantSends)) << c.name;
    EXPECT_EQ(clock.Sleeps(), c.wantSleeps) << c.name;
    // Stands after the counts so that a failing row still reports them, and before the response is
    // dereferenced.
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
    EXPECT_EQ(resp->statusCode, c.wantStatus) << c.name;
    // A resent request carries the same body (the fake reads no body of a GET).
    for (const auto& b : st.counter->bodies) EXPECT_EQ(b, c.body) << c.name;
    if (c.method != "GET") {
      for (const auto& r : srv->Requests()) EXPECT_EQ(r.body, c.body) << c.name;
    }
  }
}

// A wait for a retry that the request's end cuts short fails with the
// context's error, which carries what the attempt before it met.
TEST(RetryTest, AWaitCutShortCarriesTheLastAnswer) {
  auto srv = StartFake();
  srv->Handle("GET", "/r", [](const fake::LoggedRequest&) {
    // The hint of 100 seconds is capped at 30, still far beyond the 300ms deadline below, so the
    // deadline falls inside the first wait.
    return fake::Answer::JSON(503, "{}").WithHeader("Retry-After", "100");
  });
  // No fake clock is installed here, because the deadline has to run out during a real wait.
  Stack st = MakeStack(srv->BaseURL(), 3, 1s);
  auto [ctx, release] = lib::base::WithTimeout(Context(), 300ms);
  Request req = Req(ctx, "GET", srv->URL("/r"));
  auto resp = st.client.Do(req);
  release();
  ASSERT_FALSE(resp.ok());
  // The outer error must still be recognisable as the deadline; the earlier failure is carried
  // along and does not replace it.
  EXPECT_TRUE(Is(resp.error(), lib::base::ErrDeadlineExceeded)) << resp.error().Text();
  const RetryCutShort* cut = lib::base::As<RetryCutShort>(resp.error());
  ASSERT_NE(cut, nullptr) << resp.error().Text();
  // The attempt before the wait got an answer, not an error, so the 503 is expected as an error
  // text made from its status line.
  EXPECT_EQ(cut->last.Text(), "the service answered 503 Service Unavailable");
  EXPECT_EQ(srv->Count("GET", "/r"), 1u);
}

// An unmarked POST is normally sent once. Here the connection is refused, so the service cannot
// have acted on it and repeating is harmless.
TEST(RetryTest, ConnectionNeverOpenedIsResentEvenForPost) {
  lib::base::FakeClock clock;
  lib::base::ScopedClock scoped(clock);
  // Nothing listens on this port, so dialling it is refused at once.
  std::string url = "http://127.0.0.1:" + std::to_string(fake::ClosedPort()) + "/x";
  Stack st = MakeStack(url, 3, 1s);
  Request req = Req(Context(), "POST", url, "payload");
  auto resp = st.client.Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(st.counter->sends, 3);
  EXPECT_EQ(st.counter->bodies, (std::vector<std::string>{"payload", "payload", "payload"}));
  EXPECT_EQ(clock.Sleeps(), (std::vector<Duration>{1s, 2s}));
  // The classification must survive the wrapping the client adds around the transport's error.
  EXPECT_TRUE(neverSent(resp.error()));
  EXPECT_EQ(resp.error().Text(), "Post \"" + url + "\": dial tcp " + url.substr(7, url.size() - 9) +
                                     ": connect: connection refused");
}

// The counterpart of the refused connection: the request has arrived when the connection breaks,
// so the service may have acted on it. The unmarked POST must stop there, while the GET goes on to
// the third answer.
TEST(RetryTest, BrokenAfterSending) {
  struct Case {
    std::string method;
    int wantSends;
    bool ok;
  } cases[] = {{"POST", 1, false}, {"GET", 3, true}};
  for (const Case& c : cases) {
    auto srv = StartFake();
    srv->Enqueue(c.method, "/b", fake::Answer::Drop());
    srv->Enqueue(c.method, "/b", fake::Answer::Drop());
    srv->Enqueue(c.method, "/b", fake::Answer::JSON(200, "{}"));
    lib::base::FakeClock clock;
    lib::base::ScopedClock scoped(clock);
    Stack st = MakeStack(srv->BaseURL(), 3, 1s);
    Request req = Req(Context(), c.method, srv->URL("/b"), c.method == "POST" ? "x" : "");
    auto resp = st.client.Do(req);
    // Counted at the server, which proves that the requests really arrived before the break.
    EXPECT_EQ(srv->Count(c.method, "/b"), static_cast<size_t>(c.wantSends)) << c.method;
    EXPECT_EQ(resp.ok(), c.ok) << c.method;
    if (!c.ok) {
      EXPECT_EQ(resp.error().Text(), "Post \"" + srv->URL("/b") + "\": EOF");
      // This is what separates the case from a refused connection. Were it true, the POST would be
      // sent again and could take effect twice.
      EXPECT_FALSE(neverSent(resp.error()));
    }
  }
}

// A server that frames its answer wrongly does so again: the refusal is
// not retried, on a connection the server keeps open as on one it closes.
TEST(RetryTest, AnAnswerFramedWrongIsNotRetried) {
  // The fields are raw header lines, each with its own line ending, since a well-behaved server
  // library could not be made to send them.
  struct Case {
    const char* name;
    std::string fields;
    lib::net::FramingFault fault;
  } cases[] = {
      {"a sign", "Content-Length: +5\r\n", lib::net::FramingFault::kInvalidLength},
      {"a space before the colon", "Content-Length : 5\r\n",
       lib::net::FramingFault::kSpaceBeforeColon},
      {"two lengths", "Content-Length: 5\r\nContent-Length: 6\r\n",
       lib::net::FramingFault::kConflictingLength},
      {"a length beside a coding", "Transfer-Encoding: identity\r\nContent-Length: 5\r\n",
       lib::net::FramingFault::kLengthAndTransferEncoding},
      {"an empty length", "Content-Length: \r\n", lib::net::FramingFault::kInvalidLength},
      {"a negative length", "Content-Length: -1\r\n", lib::net::FramingFault::kInvalidLength},
      {"a blank before the first field", " X: 1\r\nContent-Length: 5\r\n",
       lib::net::FramingFault::kLeadingWhitespace},
      {"a coding continued", "Transfer-Encoding:\r\n chunked\r\n",
       lib::net::FramingFault::kFoldedFraming},
      {"a bare carriage return", "X: 1\rContent-Length: 5\r\n", lib::net::FramingFault::kBareCR},
      // The read of the body's first byte meets it.
      {"a chunk above the ceiling", "Transfer-Encoding: chunked\r\n\r\n40000000\r\nab",
       lib::net::FramingFault::kChunkTooLarge},
  };
  for (const Case& c : cases) {
    lib::net::testing::HostileServer srv([&](int fd, const std::string&) {
      // The closing line break ends the header block. In the chunk row the fields already hold the
      // blank line and a chunk size, hexadecimal 40000000 or 1073741824 bytes, so what is added
      // here falls into the chunk's data.
      lib::net::testing::SendAll(fd, "HTTP/1.1 200 OK\r\n" + c.fields + "\r\nabcde");
      // Keeps the connection open after the answer, so the client must refuse it from the bytes
      // received and not because the stream ended.
      lib::net::testing::WaitForClose(fd);
    });
    lib::base::FakeClock clock;
    lib::base::ScopedClock scoped(clock);
    // The ten seconds bound the call should the client wait for more bytes on the open connection.
    Stack st = MakeStack(srv.Base(), 3, 1s, 10s);
    Request req = Req(Context(), "GET", srv.URL("/x"));
    auto resp = st.client.Do(req);
    ASSERT_FALSE(resp.ok()) << c.name;
    EXPECT_EQ(resp.error().Text(),
              "Get \"" + srv.URL("/x") + "\": " + std::string(lib::net::FramingFaultText(c.fault)))
        << c.name;
    EXPECT_EQ(st.counter->sends, 1) << c.name;
    // A single connection shows that no layer below the counter dialled again either.
    EXPECT_EQ(srv.Connections(), 1) << c.name;
    EXPECT_TRUE(clock.Sleeps().empty()) << c.name;
  }
}

// The bearer layer sits under the retry layer, so its refusal of an empty read is retried like a
// passing failure and reaches the caller after the last attempt. The other methods may answer with
// nothing and are sent once.
TEST(RetryTest, EmptyBodyOfARead) {
  struct Case {
    std::string name;
    std::string method;
    int status;
    std::string body;
    bool wantErr;
  } cases[] = {
      {"GET 200 empty", "GET", 200, "", true},
      {"HEAD 200 empty", "HEAD", 200, "", false},
      {"POST 200 empty", "POST", 200, "", false},
      // No content is no data for a read: a list so answered is no empty list.
      {"GET 204", "GET", 204, "", true},
      {"DELETE 204", "DELETE", 204, "", false},
      {"GET 200 body", "GET", 200, "{\"id\":\"p1\"}", false},
  };
  for (const Case& c : cases) {
    auto srv = StartFake();
    // A standing handler, not a queued answer, because the refused rows ask three times and must
    // get the same answer each time.
    srv->Handle(c.method, "/api/x", [&](const fake::LoggedRequest&) {
      return c.body.empty() ? fake::Answer::Empty(c.status) : fake::Answer::JSON(c.status, c.body);
    });
    lib::base::FakeClock clock;
    lib::base::ScopedClock scoped(clock);
    Stack st = MakeStack(srv->BaseURL(), 3, 1s);
    Request req = Req(Context(), c.method, srv->URL("/api/x"));
    auto resp = st.client.Do(req);
    if (c.wantErr) {
      ASSERT_FALSE(resp.ok()) << c.name;
      EXPECT_EQ(st.counter->sends, 3) << c.name;
      EXPECT_EQ(clock.Sleeps(), (std::vector<Duration>{1s, 2s})) << c.name;
      EXPECT_TRUE(Is(resp.error(), ErrEmptyResponse)) << c.name;
      // The message names the path and the status the server gave, so a 204 can be told from an
      // empty 200.
      EXPECT_EQ(resp.error().Text(), "Get \"" + srv->URL("/api/x") +
                                         "\": the server returned no data: /api/x answered " +
                                         (c.status == 200 ? "200 OK" : "204 No Content") +
                                         " with an empty body")
          << c.name;
    } else {
      ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
      EXPECT_EQ(st.counter->sends, 1) << c.name;
      // Reading the whole body shows that the check for emptiness lost nothing: the GET row gets
      // back all of its JSON, first byte included.
      EXPECT_EQ(*resp->body->ReadAll(), c.method == "HEAD" ? "" : c.body) << c.name;
    }
  }
}

// A body held whole that hands itself over only while nothing of it is read
// and never copies a piece out: what reaches ReadAll is its own buffer.
class WholeOnlyBody final : public lib::net::Body {
 public:
  explicit WholeOnlyBody(std::string data) : data_(std::move(data)) {}
  // Hands out at most max bytes and moves the position on. At the end it returns an empty string,
  // as the position never passes the length.
  Result<std::string> Read(size_t max) override {
    std::string out = data_.substr(pos_, max);
    pos_ += out.size();
    return out;
  }

 protected:
  // Gives the buffer away by moving it, and only at position 0. After a one-byte read it declines
  // until that byte has been put back.
  std::optional<std::string> TakeRest() override {
    if (pos_ != 0) return std::nullopt;
    return std::move(data_);
  }
  // Steps the position back, refusing more than was read. After a one-byte read, Unread(1) returns
  // it to 0 and TakeRest works again.
  bool Unread(size_t n) override {
    if (n > pos_) return false;
    pos_ -= n;
    return true;
  }
  // Fails on purpose, so a reader that falls back to copying pieces turns the test red instead of
  // quietly passing.
  Result<size_t> ReadAppend(std::string&, size_t) override {
    return Error::New("read through a copy");
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Answers without any network. Every call copies the stored data into a new body, since a body can
// be given away just once.
class WholeBodyTransport final : public lib::net::RoundTripper {
 public:
  explicit WholeBodyTransport(std::string data) : data_(std::move(data)) {}
  Result<Response> RoundTrip(Request&) override {
    Response r;
    // A GET answered 200 is the case in which the bearer layer has to look into the body.
    r.statusCode = 200;
    r.status = "200 OK";
    r.body = std::make_unique<WholeOnlyBody>(data_);
    return r;
  }

 private:
  std::string data_;
};

// To tell an empty body from a full one the bearer layer reads a byte. Unless it gives that byte
// back, TakeRest declines, ReadAll has to copy through ReadAppend, and the read fails.
TEST(BearerTest, TheByteLookedAtIsGivenBackForTheBodyToBeHandedOverWhole) {
  const std::string data = R"({"docs":[{"id":"p1"},{"id":"p2"}]})";
  auto bearer = newBearerTransport(std::make_shared<WholeBodyTransport>(data), "k", "");
  Request req = Req(Context(), "GET", "http://127.0.0.1:1/api/x");
  // Called on the bearer layer directly, so that no other layer has touched the body before
  // ReadAll.
  auto resp = bearer->RoundTrip(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  auto body = resp->body->ReadAll();
  ASSERT_TRUE(body.ok()) << body.error().Text();
  EXPECT_EQ(*body, data);
}

TEST(RetryTest, CancellationEndsAWaitAtOnce) {
  auto srv = StartFake();
  auto [ctx, cancel] = lib::base::WithCancel(Context());
  // The init capture copies the function into the handler; before C++20 a lambda could not capture
  // a structured binding by name.
  srv->Handle("GET", "/c", [cancel = cancel](const fake::LoggedRequest&) {
    cancel();  // the command is interrupted while the answer is on its way
    return fake::Answer::JSON(503, "{}");
  });
  // The real clock: a wait that ignored the context would last 30 seconds
  // and send the request again.
  Stack st = MakeStack(srv->BaseURL(), 3, 30s);
  Request req = Req(ctx, "GET", srv->URL("/c"));
  auto resp = st.client.Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), lib::base::ErrCanceled));
  // The plain context text, without the note about the client's time-out, tells an interrupted
  // command from a slow service.
  EXPECT_EQ(resp.error().Text(), "Get \"" + srv->URL("/c") + "\": context canceled");
  EXPECT_EQ(srv->Count("GET", "/c"), 1u);
  // A cancellation is the caller's own wish, so it must not count as something to recover from,
  // unlike the time-out tested further down.
  EXPECT_FALSE(Recoverable(resp.error()));
}

// Here the cancellation comes while the first answer is still outstanding, not during a wait. The
// failed attempt must not be taken for a passing error.
TEST(RetryTest, CancelledDuringTheFirstAttemptIsNotRetried) {
  auto srv = StartFake();
  auto [ctx, cancel] = lib::base::WithCancel(Context());
  srv->Handle("GET", "/c", [cancel = cancel](const fake::LoggedRequest&) {
    cancel();
    // The long delay keeps the answer back, so the attempt ends through the context.
    return fake::Answer::JSON(200, "{}").WithDelay(std::chrono::minutes(5));
  });
  lib::base::FakeClock clock;
  lib::base::ScopedClock scoped(clock);
  Stack st = MakeStack(srv->BaseURL(), 3, 1s);
  Request req = Req(ctx, "GET", srv->URL("/c"));
  auto resp = st.client.Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), lib::base::ErrCanceled));
  // No recorded wait means the retry layer gave up before planning a second attempt.
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_EQ(st.counter->sends, 1);
}

// The client's time-out covers the whole call, waits included. The 503 arrives early, the 30s wait
// begins, and the 2s limit ends it before a second send.
TEST(RetryTest, ClientTimeoutBoundsAttemptsAndWaits) {
  auto srv = StartFake();
  srv->Handle("GET", "/t",
              [](const fake::LoggedRequest&) { return fake::Answer::JSON(503, "{}"); });
  // The real clock again: the 30-second wait must end with the client's time-out.
  // Long enough for the first answer on a loaded machine, far below the wait.
  Stack st = MakeStack(srv->BaseURL(), 3, 30s, 2s);
  Request req = Req(Context(), "GET", srv->URL("/t"));
  auto resp = st.client.Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text(), "Get \"" + srv->URL("/t") +
                                     "\": context deadline exceeded (Client.Timeout exceeded while "
                                     "awaiting headers)");
  EXPECT_TRUE(Is(resp.error(), lib::base::ErrDeadlineExceeded));
  EXPECT_EQ(srv->Count("GET", "/t"), 1u);
  // Running out of time may pass, so it is recoverable, in contrast to a cancellation.
  EXPECT_TRUE(Recoverable(resp.error()));
}

// The key is tied to scheme, host and port together: the rows change one part at a time and expect
// no key on a mismatch. Where no key is added, a header set by the caller stays as it was.
TEST(BearerTest, KeyGoesOnlyToTheServiceOrigin) {
  auto srv = StartFake();
  auto other = StartFake();
  std::string base = srv->BaseURL();
  std::string port = std::to_string(srv->Port());
  struct Case {
    std::string name;
    std::string service;
    std::string key;
    std::string url;
    std::string preset;  // an Authorization the caller set
    std::string want;
  } cases[] = {
      {"service", srv->StrellURL(), "k1", srv->StrellURL() + "/api/code/projects", "", "Bearer k1"},
      {"replaces", srv->StrellURL(), "k1", srv->URL("/x"), "Bearer old", "Bearer k1"},
      {"no key", srv->StrellURL(), "", srv->URL("/x"), "", ""},
      {"no key keeps the caller's", srv->StrellURL(), "", srv->URL("/x"), "Basic x", "Basic x"},
      {"other port", other->BaseURL(), "k1", srv->URL("/x"), "", ""},
      {"letter case of the host", "HTTP://127.0.0.1:" + port, "k1", srv->URL("/x"), "",
       "Bearer k1"},
      {"downgrade", "https://127.0.0.1:" + port, "k1", srv->URL("/x"), "", ""},
      {"no service URL", "", "k1", srv->URL("/x"), "", ""},
      {"another service of the deployment", other->BaseURL() + "|" + srv->UserMgmtURL(), "k1",
       srv->URL("/api/users/me"), "", "Bearer k1"},
  };
  for (const Case& c : cases) {
    // The rows share one server, and the check for exactly one logged request needs an empty log.
    srv->ClearRequests();
    // "a|b": the service and one more service URL.
    size_t bar = c.service.find('|');
    std::vector<std::string> more;
    if (bar != std::string::npos) more.push_back(c.service.substr(bar + 1));
    // Without a bar the position is npos, so substr takes the whole string and the list of further
    // services stays empty.
    auto bearer = newBearerTransport(Transport(), c.key, c.service.substr(0, bar), more);
    Request req = Req(Context(), "GET", c.url);
    // Set before the call, so the rows show both outcomes: replaced when a key is sent, kept when
    // there is none.
    if (!c.preset.empty()) req.header.Set("Authorization", c.preset);
    auto resp = bearer->RoundTrip(req);
    ASSERT_TRUE(resp.ok()) << c.name;
    auto log = srv->Requests();
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].Header("Authorization"), c.want) << c.name;
  }
}

// The client follows redirects above the bearer layer, so each hop is judged anew by its own URL.
// The header added on the first hop must not be carried along to the second server.
TEST(BearerTest, RedirectsKeepTheKeyOnlyOnTheServiceOrigin) {
  auto srv = StartFake();
  auto elsewhere = StartFake();
  // A relative target stays on the same origin, while the absolute one in the next answer leads to
  // another server.
  srv->Enqueue("GET", "/api/a", fake::Answer::Redirect(302, "/api/b"));
  srv->Enqueue("GET", "/api/c", fake::Answer::Redirect(307, elsewhere->URL("/api/d")));
  srv->Handle("GET", "/api/b",
              [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, "{}"); });
  elsewhere->Handle("GET", "/api/d",
                    [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, "{}"); });
  HTTPClientSettings settings;
  settings.serviceURL = srv->BaseURL();
  settings.apiKey = "k1";
  settings.attempts = 1;
  // Uses the real constructor, not MakeStack, so the test also covers how the layers are put
  // together from the settings.
  auto client = NewHTTPClient(settings);
  Request a = Req(Context(), "GET", srv->URL("/api/a"));
  ASSERT_TRUE(client->Do(a).ok());
  Request c = Req(Context(), "GET", srv->URL("/api/c"));
  ASSERT_TRUE(client->Do(c).ok());
  // Covers three requests: both first hops and the redirect that stayed on the service.
  for (const auto& r : srv->Requests()) EXPECT_EQ(r.Header("Authorization"), "Bearer k1") << r.path;
  auto away = elsewhere->Requests();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_FALSE(away[0].HasHeader("Authorization"));
}

// The shared TLS transport is state of the whole process, so the rows depend on each call
// replacing what the one before installed.
TEST(TLSTest, ConfigureTLS) {
  auto tls = StartFake(true);
  tls->Handle("GET", "/x",
              [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, "{}"); });
  std::string missing = ::testing::TempDir() + "no-such-ca.pem";
  // The CA file as an editor that writes a byte-order mark saves it.
  std::string marked = ::testing::TempDir() + "ca-with-bom.pem";
  {
    std::ifstream in(fake::CAFile());
    std::ofstream out(marked);
    // Writes the three bytes of the UTF-8 mark, then the whole file. Both streams close at the end
    // of the block, so the copy is complete before a row reads it.
    out << "\xEF\xBB\xBF" << in.rdbuf();
  }
  struct Case {
    std::string name;
    std::string path;
    bool verify;
    std::string err;      // empty: no error
    bool shared;          // a shared TLS transport is installed
    bool reachesTheFake;  // a request to the HTTPS fake succeeds
  } cases[] = {
      {"defaults", "", true, "", false, false},
      {"extra CA file", fake::CAFile(), true, "", true, true},
      {"extra CA file after a byte-order mark", marked, true, "", true, true},
      {"file without certificates", fake::KeyFile(), true,
       "no PEM certificates found in \"" + fake::KeyFile() + "\"", false, false},
      {"missing file", missing, true,
       "cannot read CA certificate \"" + missing + "\": open " + missing +
           ": no such file or directory",
       false, false},
      {"verification off", "", false, "", true, true},
      {"another CA", fake::OtherCAFile(), true, "", true, false},
  };
  for (const Case& c : cases) {
    // Every row starts with a working transport installed. The rows that expect none, the failing
    // ones included, thus prove that the old one was cleared and not merely never set.
    ASSERT_TRUE(ConfigureTLS(fake::CAFile(), true).ok());  // something to clear first
    Error err = ConfigureTLS(c.path, c.verify).error();
    EXPECT_EQ(err.Text(), c.err) << c.name;
    // Compares the pointers: the default transport is what Transport() gives when no shared one is
    // installed.
    EXPECT_EQ(Transport() != lib::net::DefaultTransport(), c.shared) << c.name;
    tls->ClearRequests();
    // Has to come after the row's ConfigureTLS call, since the stack keeps the transport it was
    // built with.
    auto stack = MakeStack(tls->BaseURL(), 3, 1s);
    lib::base::FakeClock clock;
    lib::base::ScopedClock scoped(clock);
    Request req = Req(Context(), "GET", tls->URL("/x"));
    auto resp = stack.client.Do(req);
    EXPECT_EQ(resp.ok(), c.reachesTheFake)
        << c.name << ": " << (resp.ok() ? "" : resp.error().Text());
    if (resp.ok()) {
      ASSERT_EQ(tls->Requests().size(), 1u);
      // Confirms that the request really came in over TLS.
      EXPECT_TRUE(tls->Requests()[0].tls) << c.name;
    } else {
      // An untrusted certificate is never retried.
      EXPECT_EQ(stack.counter->sends, 1) << c.name;
      EXPECT_TRUE(clock.Sleeps().empty()) << c.name;
      EXPECT_TRUE(isCertificateError(resp.error())) << c.name;
      EXPECT_TRUE(permanentTransportError(resp.error())) << c.name;
    }
  }
  // Puts the default back, or later tests in the same process would build their stacks on the last
  // row's transport.
  EXPECT_TRUE(ConfigureTLS("", true).ok());
  EXPECT_EQ(Transport(), lib::net::DefaultTransport());
}

// A hint counts when it is a whole number of seconds, blanks around it allowed, and is capped at
// 30: 31 gives 30s. Zero, negative, fractional and date values give 0s, which leaves the layer's
// own wait in force.
TEST(RulesTest, RetryAfter) {
  struct Case {
    std::string header;
    Duration want;
  } cases[] = {
      {"", 0s},
      {"5", 5s},
      {" 7 ", 7s},
      {"30", 30s},
      {"31", 30s},
      {"120", 30s},
      {"0", 0s},
      {"-3", 0s},
      {"1.5", 0s},
      {"soon", 0s},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0s},
  };
  for (const Case& c : cases) {
    Response r;
    // The empty row leaves the header out altogether, so it covers an answer without a hint.
    if (!c.header.empty()) r.header.Set("Retry-After", c.header);
    EXPECT_EQ(retryAfter(r), c.want) << c.header;
  }
}

// A request is repeatable without a mark if it is a GET or HEAD with no body; the mark lifts both
// conditions. Method names are compared exactly, so lower-case get does not qualify.
TEST(RulesTest, RepeatableRequests) {
  struct Case {
    std::string method;
    std::string body;
    bool marked;
    bool want;
  } cases[] = {
      {"GET", "", false, true},     {"HEAD", "", false, true},  {"GET", "x", false, false},
      {"GET", "x", true, true},     {"POST", "", false, false}, {"POST", "x", true, true},
      {"DELETE", "", false, false}, {"DELETE", "", true, true}, {"get", "", false, false},
  };
  for (const Case& c : cases) {
    Request r;
    r.method = c.method;
    // With no text the pointer stays null, which is how a request without a body looks to the
    // rule.
    if (!c.body.empty()) r.body = std::make_shared<const std::string>(c.body);
    r.ctx = c.marked ? safeToRepeat(Context()) : Context();
    EXPECT_EQ(retriableRequest(r), c.want) << c.method << " " << c.body << " " << c.marked;
  }
  EXPECT_FALSE(markedSafeToRepeat(Context()));
  // The mark must still be found from a context derived from the marked one, as callers may add
  // values or deadlines after marking.
  EXPECT_TRUE(markedSafeToRepeat(lib::base::WithValue(safeToRepeat(Context()), nullptr, 1)));
  for (int s : {429, 502, 503, 504}) EXPECT_TRUE(retriableStatus(s)) << s;
  // 500 is kept out although it is a server error, and 501 and 505 show that the rule is a list of
  // codes, not a range.
  for (int s : {200, 400, 401, 404, 500, 501, 505}) EXPECT_FALSE(retriableStatus(s)) << s;
}

}  // namespace
}  // namespace corvane
