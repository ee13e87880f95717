// Tests of the HTTP client's rules over scripted transports.

#include "lib/net/http.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/net/fakepeer_test.h"
#include "lib/net/transport.h"
#include "tests/fake/fake.h"

namespace lib::net {

using lib::base::Error;
namespace {

using lib::base::Context;
using lib::base::Is;

using testing::Req;
using testing::StartFake;

TEST(ClientTest, ErrorsNameTheMethodAndURL) {
  Client c;
  Request req = Req("POST", "http://user:secret@127.0.0.1:99999/x?y=1");
  auto resp = c.Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(
      resp.error().Text(),
      R"(Post "http://user:xxxxx@127.0.0.1:99999/x?y=1": dial tcp: address 99999: invalid port)");
  const URLError* ue = lib::base::As<URLError>(resp.error());
  ASSERT_NE(ue, nullptr);
  EXPECT_EQ(ue->op, "Post");
  ASSERT_NE(lib::base::As<TransportError>(resp.error()), nullptr);
  EXPECT_EQ(MethodOp("DELETE"), "Delete");
}

TEST(ClientTest, Redirects) {
  auto a = StartFake();
  auto b = StartFake();
  auto tls = StartFake(fake::HTTPS());
  struct Case {
    std::string name;
    std::string method;
    int status;
    std::string location;  // relative to a, or absolute
    std::string wantMethod;
    bool wantBody;
    bool wantAuth;
    bool onB;
  } cases[] = {
      {"301 POST", "POST", 301, "/target", "GET", false, true, false},
      {"302 POST", "POST", 302, "/target", "GET", false, true, false},
      {"303 PUT", "PUT", 303, "/target", "GET", false, true, false},
      {"302 HEAD", "HEAD", 302, "/target", "HEAD", false, true, false},
      {"307 POST", "POST", 307, "/target", "POST", true, true, false},
      {"308 PATCH", "PATCH", 308, "target", "PATCH", true, true, false},
      {"other origin", "POST", 307, b->URL("/target"), "POST", true, false, true},
  };
  b->Handle("*", "/target",
            [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, "{}"); });
  a->Handle("*", "/target",
            [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, "{}"); });
  Client client;
  for (const Case& c : cases) {
    a->ClearRequests();
    b->ClearRequests();
    a->Enqueue("*", "/start", fake::Answer::Redirect(c.status, c.location));
    Request req = Req(c.method, a->URL("/start?cursor=c-1"), c.method == "HEAD" ? "" : "payload");
    req.header.Set("Authorization", "Bearer k");
    req.header.Set("Content-Type", "text/plain");
    auto resp = client.Do(req);
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
    EXPECT_EQ(resp->statusCode, 200) << c.name;
    fake::Server& target = c.onB ? *b : *a;
    EXPECT_EQ(resp->url.String(), target.URL("/target")) << c.name;
    auto log = target.Requests();
    ASSERT_FALSE(log.empty()) << c.name;
    const fake::LoggedRequest& hop = log.back();
    EXPECT_EQ(hop.path, "/target") << c.name;
    EXPECT_EQ(hop.method, c.wantMethod) << c.name;
    EXPECT_EQ(hop.body, c.wantBody ? "payload" : "") << c.name;
    EXPECT_EQ(hop.HasHeader("Content-Type"), c.wantBody) << c.name;
    EXPECT_EQ(hop.Header("Authorization"), c.wantAuth ? "Bearer k" : "") << c.name;
    // Another origin learns nothing of the URL the request came from.
    EXPECT_EQ(hop.Header("Referer"), c.onB ? "" : a->URL("/start?cursor=c-1")) << c.name;
    EXPECT_EQ(hop.HasHeader("Referer"), !c.onB) << c.name;
  }

  // https to http is refused.
  tls->Enqueue("GET", "/start", fake::Answer::Redirect(302, a->URL("/target")));
  TransportOptions trusting;
  CertPool pool = CertPool::System();
  std::ifstream in(fake::CAFile());
  pool.AppendCertsFromPEM(std::string(std::istreambuf_iterator<char>(in), {}));
  trusting.tls.rootCAs = pool;
  Client tlsClient{NewTransport(trusting), {}, nullptr};
  a->ClearRequests();
  Request down = Req("GET", tls->URL("/start"));
  auto refused = tlsClient.Do(down);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(),
            "Get \"" + a->URL("/target") + "\": refusing to follow a redirect from https to http");
  EXPECT_TRUE(a->Requests().empty());
}

TEST(ClientTest, RedirectLimitsAndHooks) {
  auto srv = StartFake();
  srv->Handle("GET", "/loop",
              [](const fake::LoggedRequest&) { return fake::Answer::Redirect(302, "/loop"); });
  srv->Handle("GET", "/noloc", [](const fake::LoggedRequest&) { return fake::Answer::Empty(302); });
  Client plain;
  Request loop = Req("GET", srv->URL("/loop"));
  auto r1 = plain.Do(loop);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().Text(), "Get \"" + srv->URL("/loop") + "\": stopped after 10 redirects");
  EXPECT_EQ(srv->Count("GET", "/loop"), 10u);

  Request noloc = Req("GET", srv->URL("/noloc"));
  auto r2 = plain.Do(noloc);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2->statusCode, 302);

  Client last;
  last.checkRedirect = [](Request&, const std::vector<const Request*>&) {
    return ErrUseLastResponse;
  };
  Request l = Req("GET", srv->URL("/loop"));
  auto r3 = last.Do(l);
  ASSERT_TRUE(r3.ok());
  EXPECT_EQ(r3->statusCode, 302);

  Client hook;
  hook.checkRedirect = [](Request& next, const std::vector<const Request*>& via) {
    return Error::New("no thanks: " + next.url.path + " after " + std::to_string(via.size()));
  };
  Request h = Req("GET", srv->URL("/loop"));
  auto r4 = hook.Do(h);
  ASSERT_FALSE(r4.ok());
  EXPECT_EQ(r4.error().Text(), "Get \"" + srv->URL("/loop") + "\": no thanks: /loop after 1");
}

TEST(ClientTest, TimeoutBoundsTheWholeCall) {
  auto srv = StartFake();
  srv->Handle("GET", "/slow", [](const fake::LoggedRequest&) {
    return fake::Answer::JSON(200, "{}").WithDelay(std::chrono::minutes(5));
  });
  srv->Enqueue("GET", "/stream", fake::Answer::Stream({"first"}, /*holdOpen=*/true));
  Client c{nullptr, std::chrono::milliseconds(100), nullptr};

  Request slow = Req("GET", srv->URL("/slow"));
  auto r1 = c.Do(slow);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().Text(), "Get \"" + srv->URL("/slow") +
                                   "\": context deadline exceeded (Client.Timeout exceeded while "
                                   "awaiting headers)");
  EXPECT_TRUE(Is(r1.error(), lib::base::ErrDeadlineExceeded));

  // The stream's headers and first line must come within the time-out, on a
  // busy machine too; then the time-out ends the read of the held stream.
  Client streaming{nullptr, std::chrono::milliseconds(1500), nullptr};
  Request stream = Req("GET", srv->URL("/stream"));
  auto r2 = streaming.Do(stream);
  ASSERT_TRUE(r2.ok()) << r2.error().Text();
  EXPECT_EQ(**r2->body->ReadLine(), "first");
  auto more = r2->body->ReadLine();
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(
      more.error().Text(),
      "context deadline exceeded (Client.Timeout or context cancellation while reading body)");
  EXPECT_TRUE(Is(more.error(), lib::base::ErrDeadlineExceeded));

  // The caller's own cancellation is not the client's time-out.
  auto [ctx, cancel] = lib::base::WithCancel(Context());
  srv->Handle("GET", "/cancel", [cancel = cancel](const fake::LoggedRequest&) {
    cancel();
    return fake::Answer::JSON(200, "{}").WithDelay(std::chrono::minutes(5));
  });
  Request cr = Req("GET", srv->URL("/cancel"));
  cr.ctx = ctx;
  Client longer{nullptr, std::chrono::minutes(1), nullptr};
  auto r3 = longer.Do(cr);
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().Text(), "Get \"" + srv->URL("/cancel") + "\": context canceled");
  EXPECT_TRUE(Is(r3.error(), lib::base::ErrCanceled));
}

// A body that refuses to be read through a string per chunk: only its
// buffer-backed paths hand out bytes.
class BufferOnlyBody final : public Body {
 public:
  BufferOnlyBody(std::string data, bool whole) : data_(std::move(data)), whole_(whole) {}
  lib::base::Result<std::string> Read(size_t) override { return Error::New("read through a copy"); }

 protected:
  std::optional<std::string> TakeRest() override {
    if (!whole_) return std::nullopt;
    return std::move(data_);
  }
  lib::base::Result<size_t> ReadAppend(std::string& out, size_t max) override {
    size_t n = std::min(max, data_.size() - pos_);
    out.append(data_, pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool whole_;
};

class BodyTransport final : public RoundTripper {
 public:
  BodyTransport(std::string data, bool whole, int status = 200)
      : data_(std::move(data)), whole_(whole), status_(status) {}
  lib::base::Result<Response> RoundTrip(Request&) override {
    Response r;
    r.statusCode = status_;
    r.status = std::to_string(status_) + " " + std::string(StatusText(status_));
    r.body = std::make_unique<BufferOnlyBody>(data_, whole_);
    return r;
  }

 private:
  std::string data_;
  bool whole_;
  int status_;
};

TEST(ClientTest, ABodySinkTakesASuccessfulAnswer) {
  const std::string data(700 * 1024, 'z');
  const Error full = Error::New("write /x: no space left on device");
  struct Case {
    const char* name;
    int status;
    size_t limit;
    bool fails;        // the sink's write fails
    std::string read;  // what ReadAll gives, or its error
    uint64_t written;
  };
  const Case cases[] = {
      {"poured", 200, kMaxBodyBytes, false, "", data.size()},
      {"an error answer is read as it is", 404, kMaxBodyBytes, false, data, 0},
      {"past its limit", 200, 300 * 1024, false, "answer body larger than 300 KiB", 256 * 1024},
      {"a failed write", 200, kMaxBodyBytes, true, full.Text(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client{std::make_shared<BodyTransport>(data, false, c.status), std::chrono::minutes(1),
                  nullptr};
    auto sink = std::make_shared<BodySink>();
    sink->limit = c.limit;
    std::string poured;
    size_t largest = 0;
    sink->write = [&](std::string_view piece) -> lib::base::Status {
      if (c.fails) return full;
      poured.append(piece);
      largest = std::max(largest, piece.size());
      return lib::base::Ok();
    };
    Request req = Req("GET", "http://127.0.0.1:1/archive");
    req.ctx = WithBodySink(req.ctx, sink);
    auto resp = client.Do(req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    auto got = resp->body->ReadAll();
    EXPECT_EQ(got.ok() ? *got : got.error().Text(), c.read);
    EXPECT_EQ(sink->written, c.written);
    EXPECT_EQ(poured.size(), c.written);
    EXPECT_LE(largest, size_t{256} << 10);  // in pieces, never whole
    if (c.written == data.size()) {
      EXPECT_EQ(poured, data);
    }
  }
}

TEST(ClientTest, TimedBodyKeepsTheInnerBodysBufferPaths) {
  const std::string data(300 * 1024, 'z');
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "handed over whole" : "appended from its buffer");
    Client c{std::make_shared<BodyTransport>(data, whole), std::chrono::minutes(1), nullptr};
    Request req = Req("GET", "http://127.0.0.1:1/archive");
    auto resp = c.Do(req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    auto got = resp->body->ReadAll();
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->size(), data.size());
    EXPECT_EQ(*got, data);
  }
}

TEST(ClientTest, UserInfoBecomesBasicAuth) {
  auto srv = StartFake();
  std::string url = srv->BaseURL();
  url.insert(url.find("//") + 2, "ada:pw@");
  Request req = Req("GET", url + "/x");
  ASSERT_TRUE(Client{}.Do(req).ok());
  auto log = srv->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Header("Authorization"), "Basic YWRhOnB3");
}

TEST(StatusTextTest, Phrases) {
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(429), "Too Many Requests");
  EXPECT_EQ(StatusText(503), "Service Unavailable");
  EXPECT_EQ(StatusText(299), "");
}

}  // namespace
}  // namespace lib::net

namespace lib::net {
namespace {

// ReadAll after part of a body was read returns exactly what is left, and
// a closed body stays refused.
TEST(BodyTest, ReadAllAfterPartialReads) {
  auto whole = StringBody("alpha\nbeta\ngamma");
  EXPECT_EQ(*whole->ReadAll(), "alpha\nbeta\ngamma");
  EXPECT_EQ(*whole->ReadAll(), "");

  auto lined = StringBody("alpha\nbeta\ngamma");
  EXPECT_EQ(**lined->ReadLine(), "alpha");
  EXPECT_EQ(*lined->ReadAll(), "beta\ngamma");

  auto raw = StringBody("alpha\nbeta");
  EXPECT_EQ(*raw->Read(3), "alp");
  EXPECT_EQ(*raw->ReadAll(), "ha\nbeta");

  auto closed = StringBody("alpha");
  closed->Close();
  EXPECT_FALSE(closed->ReadAll().ok());
}

}  // namespace
}  // namespace lib::net
