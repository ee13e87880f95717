// Tests of the libcurl transport against loopback servers.

#include "lib/net/transport.h"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "lib/base/context.h"
#include "lib/base/sha256.h"
#include "lib/base/strconv.h"
#include "lib/net/fakepeer_test.h"
#include "lib/net/http.h"
#include "tests/fake/fake.h"

namespace lib::net {

using lib::base::Result;
namespace {

using lib::base::Context;
using lib::base::Is;

using testing::Req;
using testing::StartFake;

// A file that cannot be opened reads as "", the same as an empty one. For the certificate files
// this shows up later, when AppendCertsFromPEM finds no block and returns false.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Trusts the system's roots plus the fake servers' CA. With verify false the pool is still set but
// insecureSkipVerify is on as well. A pool that could not be filled is recorded as a test failure,
// yet a transport is still returned, so the caller's own checks run too.
std::shared_ptr<CurlTransport> TrustingTransport(bool verify = true) {
  TransportOptions o;
  CertPool pool = CertPool::System();
  EXPECT_TRUE(pool.AppendCertsFromPEM(ReadFile(fake::CAFile())));
  o.tls.rootCAs = pool;
  o.tls.insecureSkipVerify = !verify;
  return NewTransport(o);
}

TEST(HeaderTest, LookupsIgnoreCaseAndKeepSpelling) {
  Header h;
  h.Add("X-Trace", "a");
  h.Add("x-trace", "b");
  h.Add("Accept", "application/json");
  EXPECT_EQ(h.Get("X-TRACE"), "a");
  EXPECT_EQ(h.Values("x-Trace"), (std::vector<std::string>{"a", "b"}));
  h.Set("X-trace", "c");
  // Set replaced both earlier values, in either spelling, with one field: three fields became two.
  // The new one stands at index 1, after Accept, so it was put at the end and carries the spelling
  // given to Set.
  ASSERT_EQ(h.Fields().size(), 2u);
  EXPECT_EQ(h.Fields()[1].first, "X-trace");
  EXPECT_EQ(h.Get("x-trace"), "c");
  h.Del("ACCEPT");
  EXPECT_FALSE(h.Has("Accept"));
  EXPECT_EQ(h.Get("missing"), "");
}

// Splits bodies with and without a final line feed, so "a" and "a\n" both give one line, while
// "a\r\nb\n\nc" gives four, the third empty. The 40000-byte line checks that a long line comes
// back in one piece.
TEST(BodyTest, ReadLineSplitsOnLineFeedAndDropsCarriageReturn) {
  struct Case {
    std::string in;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\n\nc", {"a", "b", "", "c"}},
      {std::string(40000, 'x') + "\ny", {std::string(40000, 'x'), "y"}},
  };
  for (const Case& c : cases) {
    auto body = StringBody(c.in);
    std::vector<std::string> got;
    for (;;) {
      auto line = body->ReadLine();
      ASSERT_TRUE(line.ok());
      // The end of the body is an empty optional inside a successful result. An empty line is an
      // optional that holds "", so the two must not be confused by testing the text.
      if (!*line) break;
      got.push_back(**line);
    }
    EXPECT_EQ(got, c.lines);
  }
  // Whatever ReadLine took in beyond the line feed has to stay available: ReadAll continues right
  // after it, and no byte of the rest is lost.
  auto body = StringBody("first\nrest of it");
  EXPECT_EQ(**body->ReadLine(), "first");
  EXPECT_EQ(*body->ReadAll(), "rest of it");
  body->Close();
  // After Close a read is an error of its own and does not look like the end of the body, which
  // would be an empty successful read.
  auto after = body->Read(10);
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(Is(after.error(), ErrBodyReadAfterClose));
}

TEST(TransportTest, SendsMethodHeadersAndBodyAsGiven) {
  auto srv = StartFake();
  srv->Handle("*", "/echo", [](const fake::LoggedRequest& r) {
    return fake::Answer::JSON(201, R"({"ok":true})").WithHeader("X-Seen", r.method);
  });
  auto rt = NewTransport({});
  // An empty body is announced as length 0 for POST and PATCH but sends no Content-Length for GET
  // and DELETE. A body that is there is counted whatever the method: {"a":1} is 7 bytes, and
  // DELETE with "gone" gives 4.
  struct Case {
    std::string method;
    std::string body;
    std::string wantLength;  // empty: no Content-Length
  } cases[] = {
      {"GET", "", ""},    {"POST", "{\"a\":1}", "7"}, {"POST", "", "0"},       {"PUT", "x", "1"},
      {"PATCH", "", "0"}, {"DELETE", "", ""},         {"DELETE", "gone", "4"},
  };
  for (const Case& c : cases) {
    // The log is emptied for each case because the checks below expect exactly one entry and read
    // it as log[0].
    srv->ClearRequests();
    Request req = Req(c.method, srv->URL("/echo?q=1"), c.body);
    req.header.Add("X-Custom-Name", "v1");
    if (!c.body.empty()) req.header.Set("Content-Type", "application/json");
    auto resp = rt->RoundTrip(req);
    ASSERT_TRUE(resp.ok()) << c.method << ": " << resp.error().Text();
    EXPECT_EQ(resp->statusCode, 201);
    EXPECT_EQ(resp->status, "201 Created");
    // HTTP/2 is on in the default options but is offered over TLS, so a plain http URL stays with
    // HTTP/1.1.
    EXPECT_EQ(resp->proto, "HTTP/1.1");
    EXPECT_EQ(resp->header.Get("x-seen"), c.method);
    EXPECT_EQ(*resp->body->ReadAll(), R"({"ok":true})");
    auto log = srv->Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.method);
    EXPECT_EQ(log[0].path, "/echo");
    EXPECT_EQ(log[0].query, "q=1");
    EXPECT_EQ(log[0].body, c.body);
    EXPECT_EQ(log[0].Header("X-Custom-Name"), "v1");
    EXPECT_EQ(log[0].Header("Content-Length"), c.wantLength) << c.method;
    // curl's own defaults that Go does not send stay out.
    EXPECT_FALSE(log[0].HasHeader("Accept")) << c.method;
    EXPECT_FALSE(log[0].HasHeader("Expect")) << c.method;
    // The empty POST matters most here: libcurl adds a form Content-Type to a POST by itself
    // unless it is told not to.
    EXPECT_EQ(log[0].Header("Content-Type"), c.body.empty() ? "" : "application/json") << c.method;
  }
}

TEST(TransportTest, HeadHasNoBodyAndStatusLineIsAsSent) {
  auto srv = StartFake();
  srv->Handle("GET", "/h",
              [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, "{\"a\":1}"); });
  auto rt = NewTransport({});
  // The route is registered for GET, and the HEAD request is answered from it with 200. The body
  // must read as empty at once, although the same answer to a GET would carry 7 bytes.
  Request head = Req("HEAD", srv->URL("/h"));
  auto resp = rt->RoundTrip(head);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->statusCode, 200);
  EXPECT_EQ(*resp->body->ReadAll(), "");
  Request missing = Req("GET", srv->URL("/missing"));
  auto nf = rt->RoundTrip(missing);
  // A 404 is a successful round trip. RoundTrip fails when no answer could be had, and the status
  // is left for the caller to judge.
  ASSERT_TRUE(nf.ok());
  EXPECT_EQ(nf->status, "404 Not Found");
}

TEST(TransportTest, ReusesTheConnectionAndDecodesGzip) {
  auto srv = StartFake();
  std::string big = "[" + std::string(5000, ' ') + "]";
  srv->Handle("GET", "/big",
              [&](const fake::LoggedRequest&) { return fake::Answer::JSON(200, big); });
  auto rt = NewTransport({});
  for (int i = 0; i < 3; ++i) {
    Request req = Req("GET", srv->URL("/big"));
    auto resp = rt->RoundTrip(req);
    ASSERT_TRUE(resp.ok());
    // Each body is read to its end before the next request starts. The connection is then free to
    // be used again, which the port comparison below depends on.
    EXPECT_EQ(*resp->body->ReadAll(), big);
    // The fake compressed it; the answer reads as if it had not.
    EXPECT_FALSE(resp->header.Has("Content-Encoding"));
    // The length on the wire is that of the compressed bytes, so no length is reported for the
    // decoded body; -1 stands for unknown.
    EXPECT_EQ(resp->contentLength, -1);
  }
  auto log = srv->Requests();
  ASSERT_EQ(log.size(), 3u);
  // The request set no Accept-Encoding, so this value comes from the transport itself, and the
  // transport is then also the one that has to decode the answer.
  EXPECT_EQ(log[0].Header("Accept-Encoding"), "gzip");
  // The server sees the client's port, and a new connection would come from another one. Equal
  // ports over the three requests mean one connection served them.
  EXPECT_EQ(log[1].remotePort, log[0].remotePort);
  EXPECT_EQ(log[2].remotePort, log[0].remotePort);
}

TEST(TransportTest, RefusesControlBytesInHeadersBeforeSending) {
  auto srv = StartFake();
  auto rt = NewTransport({});
  // The NUL case gives its length, 3, since a string made from the literal alone would end at the
  // NUL and hold just "a". In the expected texts the field name is quoted with its control bytes
  // escaped, and the refused value is not repeated.
  struct Case {
    std::string name;
    std::string value;
    std::string text;
  } cases[] = {
      {"X-Test", "a\r\nX-Injected: 1", R"(net/http: invalid header field value for "X-Test")"},
      {"X-Test", "a\nb", R"(net/http: invalid header field value for "X-Test")"},
      {"X-Test", std::string("a\0b", 3), R"(net/http: invalid header field value for "X-Test")"},
      {"X-Test", "a\x7f", R"(net/http: invalid header field value for "X-Test")"},
      {"Bad Name", "v", R"(net/http: invalid header field name "Bad Name")"},
      {"X-\r\nY", "v", R"(net/http: invalid header field name "X-\r\nY")"},
      {"", "v", R"(net/http: invalid header field name "")"},
  };
  for (const Case& c : cases) {
    Request req = Req("GET", srv->URL("/x"));
    req.header.Add(c.name, c.value);
    auto resp = rt->RoundTrip(req);
    ASSERT_FALSE(resp.ok()) << c.name;
    EXPECT_EQ(resp.error().Text(), c.text);
    const TransportError* te = lib::base::As<TransportError>(resp.error());
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->kind, TransportFailure::kInvalidRequest);
  }
  // This must come before the request with the tab, which does reach the server and is logged.
  EXPECT_TRUE(srv->Requests().empty());
  // A tab is allowed, as in Go.
  Request tab = Req("GET", srv->URL("/x"));
  // There is no route for /x, so the answer is an error status; ok() tells only that the header
  // was accepted and an answer came.
  tab.header.Add("X-Tab", "a\tb");
  EXPECT_TRUE(rt->RoundTrip(tab).ok());
}

// Covers what must change and what must not: "/a/../b" goes out as "/a/%2E%2E/b", while "..b" and
// ".c" merely begin with dots and stay. An already encoded %2E%2E is not encoded twice, %2F does
// not become a slash, the double slash is kept, and an empty path is sent as "/".
TEST(TransportTest, DotSegmentsAreSentEncoded) {
  auto srv = StartFake();
  auto rt = NewTransport({});
  struct Case {
    std::string url;
    std::string path;
  } cases[] = {
      {"/a/./b", "/a/%2E/b"},
      {"/a/../b", "/a/%2E%2E/b"},
      {"/..", "/%2E%2E"},
      {"/a/..b/.c", "/a/..b/.c"},
      {"/a/%2E%2E/b", "/a/%2E%2E/b"},
      {"/a%2Fb//c", "/a%2Fb//c"},
      {"", "/"},
  };
  for (const Case& c : cases) {
    srv->ClearRequests();
    // The parsed path is copied onto the server's URL field by field, so nothing resolves its dot
    // segments before the transport sees them. rawPath has to go along with path, since the
    // decoded path alone cannot tell %2F from a real slash.
    URL u = *ParseURL(srv->BaseURL());
    auto ref = ParseURL(c.url);
    ASSERT_TRUE(ref.ok());
    u.path = ref->path;
    u.rawPath = ref->rawPath;
    Request req;
    req.url = u;
    ASSERT_TRUE(rt->RoundTrip(req).ok()) << c.url;
    auto log = srv->Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, c.path) << c.url;
  }
}

// One request that must fail, with the error expected for it. op names the step that failed,
// "dial" when no connection was made, and is empty for the failures of other kinds listed below.
struct FailureCase {
  std::string name;
  std::string url;
  std::string text;  // the transport's text
  TransportFailure kind;
  std::string op;
};

TEST(TransportTest, FailuresReadAsGoWordsThem) {
  auto http = StartFake();
  http->Enqueue("GET", "/drop", fake::Answer::Drop());
  int closed = fake::ClosedPort();
  std::string refused = "127.0.0.1:" + std::to_string(closed);
  // The port 99999 is above 65535 and is refused as an address, with no connection tried. For the
  // TLS case substr(4) cuts "http" off the plain server's URL and leaves "://host:port", so
  // "https" in front makes the client start a handshake with a server that answers in plain HTTP.
  FailureCase cases[] = {
      {"refused", "http://" + refused + "/x",
       "dial tcp " + refused + ": connect: connection refused", TransportFailure::kDial, "dial"},
      {"bad port", "http://127.0.0.1:99999/x", "dial tcp: address 99999: invalid port",
       TransportFailure::kMalformedAddress, "dial"},
      {"scheme", "ftp://127.0.0.1/x", "unsupported protocol scheme \"ftp\"",
       TransportFailure::kInvalidRequest, ""},
      {"dropped", http->URL("/drop"), "EOF", TransportFailure::kConnectionBroken, ""},
      {"plain answer to TLS", "https" + http->BaseURL().substr(4) + "/x",
       "http: server gave HTTP response to HTTPS client", TransportFailure::kHTTPResponseToHTTPS,
       ""},
  };
  // All the cases share one transport, so each also shows that the failures before it left the
  // transport usable.
  auto rt = NewTransport({});
  for (const FailureCase& c : cases) {
    Request req = Req("GET", c.url);
    auto resp = rt->RoundTrip(req);
    ASSERT_FALSE(resp.ok()) << c.name;
    EXPECT_EQ(resp.error().Text(), c.text) << c.name;
    const TransportError* te = lib::base::As<TransportError>(resp.error());
    ASSERT_NE(te, nullptr) << c.name;
    EXPECT_EQ(te->kind, c.kind) << c.name;
    EXPECT_EQ(te->op, c.op) << c.name;
  }
}

// A socket listening on a free loopback port, its address in `a`; -1 when
// none could be made.
int LoopbackListener(int backlog, sockaddr_in& a) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroing the address leaves the port 0, which asks the system for a free one. getsockname then
  // writes the chosen port back into `a`, in network byte order, so callers use ntohs to read it.
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The calls run from left to right and stop at the first that fails, so listen follows a
  // successful bind and getsockname sees the bound port. A socket that was opened is closed on
  // failure; on success the caller owns it and has to close it.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(fd, backlog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

TEST(TransportTest, PeerThatIsNotTLS) {
  sockaddr_in a;
  int fd = LoopbackListener(1, a);
  ASSERT_GE(fd, 0);
  // Plays a server of another protocol for one connection. The client expects a TLS record but
  // gets readable text, whose first byte, "S", is no TLS record type. The banner is sent without
  // its closing NUL.
  std::thread peer([fd] {
    int c = accept(fd, nullptr, nullptr);
    const char banner[] = "SSH-2.0-OpenSSH_9.2\r\n";
    (void)!write(c, banner, sizeof banner - 1);
    // Waits for the client's first bytes, so that the connection is not closed before the
    // handshake has begun.
    char buf[512];
    (void)!read(c, buf, sizeof buf);
    close(c);
  });
  Request req = Req("GET", "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
  auto resp = NewTransport({})->RoundTrip(req);
  // The join comes before any ASSERT, because a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process. The listener is closed after the
  // join, as the thread uses it in accept.
  peer.join();
  close(fd);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text(), "tls: first record does not look like a TLS handshake");
  EXPECT_EQ(lib::base::As<TransportError>(resp.error())->kind, TransportFailure::kNotTLS);
}

// Shows that the CA and the server's name are checked separately, and that switching verification
// off drops both checks. Each case has its own transport, so no connection or trust setting
// carries over between cases.
TEST(TransportTest, TLSTrust) {
  auto tls = StartFake(fake::HTTPS());
  auto other = StartFake(fake::HTTPS("127.0.0.2"));
  ASSERT_TRUE(tls && other);
  tls->Handle("GET", "/x",
              [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, "{}"); });
  other->Handle("GET", "/x",
                [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, "{}"); });

  TransportOptions otherCA;
  CertPool pool = CertPool::System();
  ASSERT_TRUE(pool.AppendCertsFromPEM(ReadFile(fake::OtherCAFile())));
  otherCA.tls.rootCAs = pool;
  TransportOptions onlyTestCA;
  // Starting from no roots shows that the added CA is enough by itself, without the system's.
  CertPool own = CertPool::Empty();
  ASSERT_TRUE(own.AppendCertsFromPEM(ReadFile(fake::CAFile())));
  onlyTestCA.tls.rootCAs = own;

  struct Case {
    std::string name;
    std::shared_ptr<RoundTripper> rt;
    std::string url;
    std::string err;  // empty: success
  } cases[] = {
      {"system roots only", NewTransport({}), tls->URL("/x"),
       "tls: failed to verify certificate: x509: certificate signed by unknown authority"},
      {"another CA", NewTransport(otherCA), tls->URL("/x"),
       "tls: failed to verify certificate: x509: certificate signed by unknown authority"},
      {"system roots plus the test CA", TrustingTransport(), tls->URL("/x"), ""},
      {"the test CA alone", NewTransport(onlyTestCA), tls->URL("/x"), ""},
      {"verification off", TrustingTransport(false), other->URL("/x"), ""},
      {"name mismatch", TrustingTransport(), other->URL("/x"),
       "tls: failed to verify certificate: x509: certificate is valid for 127.0.0.1, not "
       "127.0.0.2"},
  };
  for (const Case& c : cases) {
    Request req = Req("GET", c.url);
    auto resp = c.rt->RoundTrip(req);
    if (c.err.empty()) {
      ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
      EXPECT_EQ(resp->statusCode, 200) << c.name;
    } else {
      ASSERT_FALSE(resp.ok()) << c.name;
      EXPECT_EQ(resp.error().Text(), c.err) << c.name;
      EXPECT_EQ(lib::base::As<TransportError>(resp.error())->kind, TransportFailure::kCertificate);
    }
  }
  // Verification off still speaks TLS.
  auto log = other->Requests();
  // The entry comes from the case with verification off. The name mismatch case after it used the
  // same server, but its handshake failed before a request was sent.
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().tls);
}

TEST(TransportTest, CertPoolReadsOnlyCertificates) {
  CertPool pool = CertPool::Empty();
  EXPECT_FALSE(pool.AppendCertsFromPEM(ReadFile(fake::KeyFile())));
  EXPECT_FALSE(pool.AppendCertsFromPEM("not a pem file"));
  EXPECT_EQ(pool.Added(), 0u);
  // The private key's block is skipped and does not stop the reading, so the two certificates
  // after it are both added.
  std::string both =
      ReadFile(fake::KeyFile()) + ReadFile(fake::CAFile()) + ReadFile(fake::OtherCAFile());
  EXPECT_TRUE(pool.AppendCertsFromPEM(both));
  EXPECT_EQ(pool.Added(), 2u);
  CertPool copy = pool;
  // Copies share their parsed certificates until one of them is added to, so adding has to leave
  // the other copy's set alone: the copy goes from 2 to 3 and the pool stays at 2. The certificate
  // was already in the set, and it is counted again.
  EXPECT_TRUE(copy.AppendCertsFromPEM(ReadFile(fake::CAFile())));
  EXPECT_EQ(copy.Added(), 3u);
  EXPECT_EQ(pool.Added(), 2u);
}

// Only whole certificate blocks count: a NUL does not cut a name down to
// CERTIFICATE, and no broken block hides the certificates after it.
TEST(TransportTest, CertPoolReadsEveryWholeCertificateBlock) {
  const std::string ca = ReadFile(fake::CAFile());
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "\n-----END CERTIFICATE-----\n";
  // The cases below are cut together from this file's text, which works only if the BEGIN line is
  // its very start; rfind with position 0 looks at that one place.
  ASSERT_EQ(ca.rfind(begin, 0), 0u);
  // Begins with the line feed after the BEGIN line and runs through the END line. A case can
  // therefore put its own BEGIN line in front of it, and substr(1) drops the line feed where
  // another line is put in between.
  const std::string body = ca.substr(begin.size());
  std::string b64;
  for (char c : body.substr(0, body.find("-----END"))) {
    if (c != '\n') b64.push_back(c);
  }
  auto decoded = lib::base::Base64Decode(b64);
  ASSERT_TRUE(decoded.ok());
  const std::string der = *decoded;
  // Made by count, since a string built from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string pem;
    size_t added;
  };
  // added is what must be in the pool afterwards. A spoiled block counts 0 by itself and 1 when
  // the good certificate follows it, which shows that reading goes on after the spoiled one. One
  // extra byte after the certificate's DER data makes the block count 0, whereas base64 that is
  // not broken into lines is accepted.
  const Case cases[] = {
      {"a NUL after the name", "-----BEGIN CERTIFICATE" + nul + "junk-----" + body, 0},
      {"NULs up to the dashes", "-----BEGIN CERTIFICATE" + std::string(40, '\0') + "-----" + body,
       0},
      {"a NUL in a line before", "x" + nul + "y\n" + ca, 1},
      {"a NUL-named block, then a good one", "-----BEGIN CERTIFICATE" + nul + "-----" + body + ca,
       1},
      {"a broken block, then a good one", begin + "\n*not base64*" + end + ca, 1},
      {"the certificate in one line", begin + "\n" + lib::base::Base64Encode(der) + end, 1},
      {"bytes after the certificate", begin + "\n" + lib::base::Base64Encode(der + "x") + end, 0},
      {"a header before the data", begin + "\nNote: x\n" + body.substr(1), 0},
  };
  for (const Case& c : cases) {
    CertPool pool = CertPool::Empty();
    EXPECT_EQ(pool.AppendCertsFromPEM(c.pem), c.added > 0) << c.name;
    EXPECT_EQ(pool.Added(), c.added) << c.name;
  }
}

TEST(TransportTest, CancellationEndsAWaitAtOnce) {
  auto srv = StartFake();
  auto [ctx, cancel] = lib::base::WithCancel(Context());
  // The cancel function is copied into the handler by name because a structured binding cannot be
  // captured directly before C++20. Cancelling from the handler, while this thread is blocked in
  // RoundTrip, makes sure that the wait is under way on the server's side. With the answer five
  // minutes off, a prompt return can come only from the cancellation.
  srv->Handle("GET", "/slow", [cancel = cancel](const fake::LoggedRequest&) {
    cancel();  // the request has arrived and waits for its answer
    return fake::Answer::JSON(200, "{}").WithDelay(std::chrono::minutes(5));
  });
  Request req = Req("GET", srv->URL("/slow"));
  req.ctx = ctx;
  auto resp = NewTransport({})->RoundTrip(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), lib::base::ErrCanceled));
  EXPECT_EQ(resp.error().Text(), "context canceled");

  // An ended context sends nothing.
  srv->ClearRequests();
  // A new request on the context that has already ended. The log was cleared just before, so an
  // entry in it could come only from this request.
  Request again = Req("GET", srv->URL("/slow"));
  again.ctx = ctx;
  EXPECT_FALSE(NewTransport({})->RoundTrip(again).ok());
  EXPECT_TRUE(srv->Requests().empty());
}

// Ctrl-C handled on a thread other than the waiting one ends the wait at
// once too: the wait does not look at the context on a timer.
TEST(TransportTest, ASignalOnAnotherThreadEndsAWaitAtOnce) {
  auto srv = StartFake();
  // The watch must be in place before the other thread raises SIGINT, whose default action would
  // end the whole test process.
  lib::base::SignalWatch watch = lib::base::NotifyContext(Context());
  std::atomic<bool> arrived{false};
  srv->Handle("GET", "/slow", [&](const fake::LoggedRequest&) {
    arrived = true;
    return fake::Answer::JSON(200, "{}").WithDelay(std::chrono::minutes(2));
  });
  std::thread other([&] {
    while (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // pthread_kill aims the signal at this very thread. A signal sent to the process could be
    // handled on any thread, also on the one that waits in RoundTrip, and the case would then not
    // be tested.
    pthread_kill(pthread_self(), SIGINT);
  });
  Request req = Req("GET", srv->URL("/slow"));
  req.ctx = watch.ctx;
  const auto start = std::chrono::steady_clock::now();
  auto resp = NewTransport({})->RoundTrip(req);
  other.join();
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), lib::base::ErrCanceled));
  // The answer is held back for two minutes, so a return within 60 seconds cannot have been caused
  // by it, and the margin is wide enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  watch.stop();
}

// curl's own timers end a wait that nothing else ends: a connection that
// gets no answer fails at the dial time-out, not at the context's deadline.
TEST(TransportTest, CurlsOwnTimerEndsAConnectThatGetsNoAnswer) {
  // A listener whose one-place queue is taken drops further connection
  // attempts unanswered.
  sockaddr_in a;
  int listener = LoopbackListener(0, a);
  ASSERT_GE(listener, 0);
  int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The system completes this connection without an accept call, and since the test calls none, it
  // keeps its place in the queue until it is closed.
  ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  TransportOptions o;
  o.dialTimeout = std::chrono::milliseconds(200);
  // The deadline is 150 times the dial time-out of 200 ms. It ends the wait if curl's timer does
  // not, and the failure would then carry the context's error and not the dial text expected
  // below.
  auto [ctx, cancel] = lib::base::WithTimeout(Context(), std::chrono::seconds(30));
  Request req = Req("GET", "http://" + addr + "/");
  req.ctx = ctx;
  auto resp = NewTransport(o)->RoundTrip(req);
  cancel();
  close(queued);
  close(listener);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text(), "dial tcp " + addr + ": i/o timeout");
  const TransportError* te = lib::base::As<TransportError>(resp.error());
  ASSERT_NE(te, nullptr);
  EXPECT_TRUE(te->timeout);
}

// A slow answer from an address given as digits, directly or through a
// proxy, wakes the wait only when it comes: no timer of libcurl's drives
// the transfer while the answer is held back (well past libcurl's 200 ms
// head start for a second address, which a lone address never needs).
TEST(TransportTest, ASlowAnswerFromAnAddressIsWaitedForWithoutTimers) {
  auto srv = StartFake();
  // The count of timer drives at the moment the request reached the server. Timers that run while
  // connecting are before it and do not count; those between the arrival and the end of the body
  // do.
  std::atomic<uint64_t> atArrival{0};
  auto slow = [&](const fake::LoggedRequest&) {
    atArrival = CurlTimerDrivesForTest();
    return fake::Answer::JSON(200, "{}").WithDelay(std::chrono::milliseconds(600));
  };
  srv->Handle("GET", "/slow", slow);
  // A proxied request names the whole URL as its path, so the /slow route does not match it and
  // the fallback has to answer.
  srv->SetFallback(slow);  // asked through it as a proxy
  TransportOptions viaProxy;
  const std::string proxyURL = srv->BaseURL();
  viaProxy.proxy = [proxyURL](const URL&) -> Result<std::optional<URL>> {
    return std::optional<URL>(*ParseURL(proxyURL));
  };
  struct Case {
    const char* name;
    TransportOptions options;
    std::string url;
  } cases[] = {
      {"direct", {}, srv->URL("/slow")},
      {"through a proxy", viaProxy, "http://service.test/slow"},
  };
  for (const Case& c : cases) {
    auto rt = NewTransport(c.options);
    Request req = Req("GET", c.url);
    auto resp = rt->RoundTrip(req);
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
    EXPECT_EQ(*resp->body->ReadAll(), "{}");
    // The counter belongs to the whole process, so the difference is meaningful only while no
    // other transfer runs beside this one.
    EXPECT_EQ(CurlTimerDrivesForTest() - atArrival, 0u) << c.name;
  }
}

// A body larger than what may wait unread, with its length announced or
// coded, reads the same whole or in pieces.
TEST(TransportTest, LargeBodiesReadWholeOrInPieces) {
  auto srv = StartFake();
  std::string big;
  big.reserve(6 << 20);
  for (uint32_t x = 1; big.size() < (6u << 20);) {
    // A fixed sequence of letters, the same in each run: from 1 the first x is 1103527590, its
    // upper half is 16838, and 16838 % 26 is 16, so the body begins with "q". The unsigned
    // arithmetic wraps by definition. Text without repeats stays large when compressed, and a lost
    // or displaced piece shows in the comparison.
    x = x * 1103515245 + 12345;
    big += static_cast<char>('a' + (x >> 16) % 26);
  }
  srv->Handle("GET", "/big",
              [&](const fake::LoggedRequest&) { return fake::Answer::JSON(200, big); });
  struct Case {
    const char* name;
    bool announced;  // asked without coding, so the length is announced
    size_t piece;    // 0: ReadAll
  };
  auto rt = NewTransport({});
  for (const Case& c : {Case{"announced, whole", true, 0}, Case{"announced, pieces", true, 7000},
                        Case{"gzip, whole", false, 0}, Case{"gzip, pieces", false, 7000}}) {
    Request req = Req("GET", srv->URL("/big"));
    // A coding named by the caller takes the place of the transport's own gzip, so the server's
    // length is that of the body and can be reported. Without it the length is -1.
    if (c.announced) req.header.Set("Accept-Encoding", "identity");
    auto resp = rt->RoundTrip(req);
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
    EXPECT_EQ(resp->contentLength, c.announced ? static_cast<int64_t>(big.size()) : -1) << c.name;
    std::string got;
    if (c.piece == 0) {
      got = *resp->body->ReadAll();
    } else {
      for (;;) {
        auto part = resp->body->Read(c.piece);
        ASSERT_TRUE(part.ok()) << c.name;
        // The size is an upper limit. Read returns what has arrived, so a shorter piece is normal
        // and does not mark the end; an empty one does.
        ASSERT_LE(part->size(), c.piece) << c.name;
        if (part->empty()) break;
        got += *part;
      }
    }
    EXPECT_EQ(got.size(), big.size()) << c.name;
    // Compared as a plain condition, so that a mismatch does not print two texts of 6 MiB each.
    EXPECT_TRUE(got == big) << c.name;
  }
}

TEST(TransportTest, StreamsLineByLineAndCancelsWhileReading) {
  auto srv = StartFake();
  srv->Enqueue("GET", "/events", fake::Answer::Stream({"one", "two"}, /*holdOpen=*/true));
  auto [ctx, cancel] = lib::base::WithCancel(Context());
  Request req = Req("GET", srv->URL("/events"));
  req.ctx = ctx;
  auto rt = NewTransport({});
  auto resp = rt->RoundTrip(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  // Both lines arrive while the stream is still open.
  EXPECT_EQ(**resp->body->ReadLine(), "one");
  EXPECT_EQ(**resp->body->ReadLine(), "two");
  // Meanwhile the same transport serves another request.
  srv->Handle("GET", "/other",
              [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, "x"); });
  // The first response still holds its curl handle because its body is open, so this request needs
  // another handle and must not wait for the first to finish.
  Request other = Req("GET", srv->URL("/other"));
  auto o = rt->RoundTrip(other);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(*o->body->ReadAll(), "x");
  cancel();
  // The server sends no third line and keeps the stream open, so nothing but the cancellation can
  // end this read. It must come back as an error, since an empty optional would pass for a
  // complete stream.
  auto line = resp->body->ReadLine();
  ASSERT_FALSE(line.ok());
  EXPECT_TRUE(Is(line.error(), lib::base::ErrCanceled));
}

TEST(TransportTest, BodyCutOffIsUnexpectedEOF) {
  auto srv = StartFake();
  fake::Answer a = fake::Answer::Stream({"partial"});
  a.drop = true;
  srv->Enqueue("GET", "/cut", a);
  Request req = Req("GET", srv->URL("/cut"));
  auto resp = NewTransport({})->RoundTrip(req);
  // The headers came through before the connection was dropped, so the round trip succeeds and the
  // loss appears when the body is read. A drop before any answer fails in RoundTrip instead, with
  // the text "EOF".
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  auto all = resp->body->ReadAll();
  // ReadAll reports the error in place of the part that arrived, so a cut body cannot be taken for
  // a whole one.
  ASSERT_FALSE(all.ok());
  EXPECT_TRUE(Is(all.error(), ErrUnexpectedEOF)) << all.error().Text();
}

TEST(TransportTest, ExplicitProxyIsUsed) {
  auto proxy = StartFake();
  proxy->SetFallback(
      [](const fake::LoggedRequest& r) { return fake::Answer::Text(200, "via proxy " + r.path); });
  TransportOptions o;
  std::string proxyURL = proxy->BaseURL();
  o.proxy = [proxyURL](const URL&) -> Result<std::optional<URL>> {
    return std::optional<URL>(*ParseURL(proxyURL));
  };
  // The target is never resolved or dialled: the proxy answers for it.
  Request req = Req("GET", "http://service.test/api/x");
  auto resp = NewTransport(o)->RoundTrip(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  // For a plain http URL the proxy gets the full URL in the request line, and not just the path,
  // which is what the fake logs and returns here.
  EXPECT_EQ(*resp->body->ReadAll(), "via proxy http://service.test/api/x");
}

TEST(ProxyTest, FromEnvironmentAsGoChooses) {
  struct Env {
    const char* name;
    const char* value;
  };
  struct Case {
    std::vector<Env> env;
    std::string url;
    std::string want;  // empty: direct
  } cases[] = {
      {{{"HTTPS_PROXY", "http://proxy.test:3128"}}, "https://api.test/x", "http://proxy.test:3128"},
      {{{"https_proxy", "proxy.test:3128"}}, "https://api.test/x", "http://proxy.test:3128"},
      {{{"HTTPS_PROXY", "http://proxy.test:3128"}}, "http://api.test/x", ""},
      {{{"HTTP_PROXY", "socks5://proxy.test:1080"}},
       "http://api.test/x",
       "socks5://proxy.test:1080"},
      {{{"HTTPS_PROXY", "http://p.test"}}, "https://127.0.0.1:8443/x", ""},
      {{{"HTTPS_PROXY", "http://p.test"}}, "https://localhost/x", ""},
      {{{"HTTPS_PROXY", "http://p.test"}}, "https://[::1]/x", ""},
      {{{"HTTPS_PROXY", "http://p.test"}, {"NO_PROXY", "*"}}, "https://api.test/x", ""},
      {{{"HTTPS_PROXY", "http://p.test"}, {"NO_PROXY", "api.test"}}, "https://api.test/x", ""},
      {{{"HTTPS_PROXY", "http://p.test"}, {"NO_PROXY", "api.test"}}, "https://a.api.test/x", ""},
      {{{"HTTPS_PROXY", "http://p.test"}, {"NO_PROXY", ".api.test"}},
       "https://api.test/x",
       "http://p.test"},
      {{{"HTTPS_PROXY", "http://p.test"}, {"no_proxy", "api.test:8443"}},
       "https://api.test/x",
       "http://p.test"},
      {{{"HTTPS_PROXY", "http://p.test"}, {"NO_PROXY", "api.test:443"}}, "https://api.test/x", ""},
      {{{"HTTPS_PROXY", "http://p.test"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.1.2.3/x", ""},
      {{{"HTTPS_PROXY", "http://p.test"}, {"NO_PROXY", "10.0.0.0/8"}},
       "https://11.1.2.3/x",
       "http://p.test"},
      {{{"HTTPS_PROXY", "http://p.test"}, {"NO_PROXY", "other.test, *.api.test"}},
       "https://x.api.test/",
       ""},
  };
  const char* all[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",    "http_proxy",
                       "NO_PROXY",    "no_proxy",    "REQUEST_METHOD"};
  for (const Case& c : cases) {
    // Both spellings of each variable are cleared, so that neither the previous case nor the
    // environment the tests were started in has a part in the choice.
    for (const char* n : all) unsetenv(n);
    for (const Env& e : c.env) setenv(e.name, e.value, 1);
    auto got = ProxyFromEnvironment(*ParseURL(c.url));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got ? (*got)->String() : "", c.want) << c.url;
  }
  for (const char* n : all) unsetenv(n);
  setenv("HTTP_PROXY", "http://p.test", 1);
  // REQUEST_METHOD marks a CGI process, where HTTP_PROXY may have been set from a client's "Proxy"
  // header. As in Go, the choice then fails with an error and does not fall back to a direct
  // connection.
  setenv("REQUEST_METHOD", "GET", 1);
  EXPECT_FALSE(ProxyFromEnvironment(*ParseURL("http://api.test/")).ok());
  // Leaves the variables unset for the tests that follow in this process, since a transport made
  // with default options reads the environment when it is made.
  for (const char* n : all) unsetenv(n);
}

TEST(RequestTargetTest, EncodesOnlyWholeDotSegments) {
  URL u = *ParseURL("http://h/a/b?x=1");
  // The path is set after parsing and rawPath is cleared, so the target is built from the decoded
  // path. The query of the parsed URL stays, and "..." is an ordinary segment that is left as it
  // is.
  u.path = "/a/../b/./c/...";
  u.rawPath.clear();
  EXPECT_EQ(RequestTarget(u), "/a/%2E%2E/b/%2E/c/...?x=1");
}

}  // namespace
}  // namespace lib::net
