// How an answer's header fields frame its body: one length, the same length
// given twice, two different lengths, a length that is not digits, a length
// beside a Transfer-Encoding, white space before a field's colon.
#include "lib/net/answer_head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/net/hostile_test.h"
#include "lib/net/http.h"
#include "lib/net/transport.h"

namespace lib::net {
namespace {

using testing::HostileServer;
using testing::SendAll;
using testing::WaitForClose;

using Fields = std::vector<std::pair<std::string, std::string>>;
using F = FramingFault;

TEST(FramingTest, LengthsAndTransferEncoding) {
  struct Case {
    const char* name;
    Fields fields;
    FramingFault fault;
    bool chunked;
    long long length;
  } cases[] = {
      {"none", {}, F::kNone, false, -1},
      {"one", {{"Content-Length", "5"}}, F::kNone, false, 5},
      {"leading zeros", {{"Content-Length", "0005"}}, F::kNone, false, 5},
      {"the largest",
       {{"Content-Length", "9223372036854775807"}},
       F::kNone,
       false,
       9223372036854775807LL},
      {"the same twice", {{"Content-Length", "5"}, {"content-length", " 5 "}}, F::kNone, false, 5},
      {"a list of the same", {{"Content-Length", "5, 5"}}, F::kNone, false, 5},
      {"chunked alone", {{"Transfer-Encoding", "chunked"}}, F::kNone, true, -1},
      {"another coding alone", {{"Transfer-Encoding", "identity"}}, F::kNone, true, -1},
      {"two different",
       {{"Content-Length", "5"}, {"Content-Length", "7"}},
       F::kConflictingLength,
       false,
       -1},
      {"a list of two", {{"Content-Length", "5,7"}}, F::kConflictingLength, false, -1},
      {"chunked with two different",
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}, {"Content-Length", "7"}},
       F::kConflictingLength,
       true,
       -1},
      {"not a number", {{"Content-Length", "five"}}, F::kInvalidLength, false, -1},
      {"empty", {{"Content-Length", ""}}, F::kInvalidLength, false, -1},
      {"a sign", {{"Content-Length", "+101"}}, F::kInvalidLength, false, -1},
      {"a minus", {{"Content-Length", "-1"}}, F::kInvalidLength, false, -1},
      {"letters after", {{"Content-Length", "101abc"}}, F::kInvalidLength, false, -1},
      {"a fraction", {{"Content-Length", "101.0"}}, F::kInvalidLength, false, -1},
      {"hexadecimal", {{"Content-Length", "0x65"}}, F::kInvalidLength, false, -1},
      {"a space inside", {{"Content-Length", "1 01"}}, F::kInvalidLength, false, -1},
      {"past 63 bits", {{"Content-Length", "9223372036854775808"}}, F::kInvalidLength, false, -1},
      {"23 digits", {{"Content-Length", "10000000000000000000101"}}, F::kInvalidLength, false, -1},
      {"the same wrong twice",
       {{"Content-Length", "+5"}, {"Content-Length", "+5"}},
       F::kInvalidLength,
       false,
       -1},
      {"beside chunked",
       {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
       F::kLengthAndTransferEncoding,
       true,
       -1},
      {"beside another coding",
       {{"Transfer-Encoding", "identity"}, {"Content-Length", "5"}},
       F::kLengthAndTransferEncoding,
       true,
       -1},
      {"a space before the colon", {{"Content-Length ", "5"}}, F::kSpaceBeforeColon, false, -1},
      {"a tab before the colon of another field",
       {{"Content-Length", "5"}, {"X-Note\t", "a"}},
       F::kSpaceBeforeColon,
       false,
       -1},
  };
  for (const auto& c : cases) {
    const Framing f = FramingOf(c.fields);
    EXPECT_EQ(f.fault, c.fault) << c.name;
    EXPECT_EQ(f.chunked, c.chunked) << c.name;
    EXPECT_EQ(f.length, c.length) << c.name;
  }
}

// The answers come from a raw socket that keeps the connection open after
// them, as a server that means to reuse it would: a refusal that waited for
// the body's end would meet the client's time-out, and a connection kept
// after a refusal would carry the second request to a server that no longer
// answers. Each answer is asked for twice, by one client.
TEST(FramingTest, AnAnswerFramedWrongIsRefusedAtOnce) {
  struct Case {
    const char* name;
    std::string answer;
    FramingFault fault;  // kNone: read, with this body and length
    std::string wantBody;
    int64_t wantLength;
  } cases[] = {
      {"two different lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde",
       F::kConflictingLength, "", 0},
      {"two different lengths in one field", "HTTP/1.1 200 OK\r\nContent-Length: 3, 5\r\n\r\nabcde",
       F::kConflictingLength, "", 0},
      {"two different lengths beside chunked framing",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n"
       "Content-Length: 5\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
       F::kConflictingLength, "", 0},
      {"a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nabcde", F::kInvalidLength, "", 0},
      {"letters after", "HTTP/1.1 200 OK\r\nContent-Length: 5abc\r\n\r\nabcde", F::kInvalidLength,
       "", 0},
      {"a fraction", "HTTP/1.1 200 OK\r\nContent-Length: 5.0\r\n\r\nabcde", F::kInvalidLength, "",
       0},
      {"23 digits", "HTTP/1.1 200 OK\r\nContent-Length: 10000000000000000000005\r\n\r\nabcde",
       F::kInvalidLength, "", 0},
      {"hexadecimal", "HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\nabcde", F::kInvalidLength, "",
       0},
      // curl refuses these itself, with a text of its own.
      {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nabcde", F::kInvalidLength, "",
       0},
      {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabcde", F::kInvalidLength,
       "", 0},
      {"white space before the first field",
       "HTTP/1.1 200 OK\r\n X-Junk: 1\r\nContent-Length: 5\r\n\r\nabcde", F::kLeadingWhitespace, "",
       0},
      {"a Transfer-Encoding continued on the next line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
       F::kFoldedFraming, "", 0},
      {"a Content-Length continued on the next line",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\t0\r\n\r\nabcde", F::kFoldedFraming, "", 0},
      {"line ends of a bare CR", "HTTP/1.1 200 OK\rContent-Length: 5\r\rabcde", F::kBareCR, "", 0},
      {"a bare CR inside a field line", "HTTP/1.1 200 OK\r\nX-A: 1\rContent-Length: 5\r\n\r\nabcde",
       F::kBareCR, "", 0},
      {"a head ended by a bare CR", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\r\nabcde", F::kBareCR,
       "", 0},
      {"a switch of protocols no request asked for",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       F::kUnaskedSwitch, "", 0},
      // 1 GiB against the 256 MiB ceiling, the chunk's first bytes sent.
      {"a chunk larger than an answer body may be",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40000000\r\nabc", F::kChunkTooLarge,
       "", 0},
      {"a space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nabcde",
       F::kSpaceBeforeColon, "", 0},
      {"a length beside chunked framing",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nabcde\r\n0\r\n\r\n",
       F::kLengthAndTransferEncoding, "", 0},
      {"a length beside another coding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nabcde",
       F::kLengthAndTransferEncoding, "", 0},
      {"the same length twice",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nabcde", F::kNone, "abcde",
       5},
      {"leading zeros", "HTTP/1.1 200 OK\r\nContent-Length: 005\r\n\r\nabcde", F::kNone, "abcde",
       5},
      {"chunked framing",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n", F::kNone,
       "abcde", -1},
      // The interim answer's fields are not the final answer's.
      {"an interim answer with a length of its own",
       "HTTP/1.1 100 Continue\r\nContent-Length: 3\r\nX-A : b\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde",
       F::kNone, "abcde", 5},
  };
  for (const auto& c : cases) {
    HostileServer srv([&](int fd, const std::string&) {
      SendAll(fd, c.answer);
      WaitForClose(fd);
    });
    Client client{NewTransport({}), std::chrono::seconds(10), nullptr};
    for (int round = 0; round < 2; ++round) {
      auto req = NewRequest(lib::base::Context(), "GET", srv.URL("/x"));
      ASSERT_TRUE(req.ok());
      auto resp = client.Do(*req);
      if (c.fault != F::kNone) {
        // A fault in the body's framing is met where the body is read.
        lib::base::Error err;
        if (resp.ok()) {
          err = resp->body->ReadAll().error();
          resp->body->Close();
          ASSERT_TRUE(err) << c.name;
          EXPECT_EQ(err.Text(), FramingFaultText(c.fault)) << c.name << " " << round;
        } else {
          err = resp.error();
          EXPECT_EQ(err.Text(),
                    "Get \"" + srv.URL("/x") + "\": " + std::string(FramingFaultText(c.fault)))
              << c.name << " " << round;
        }
        const auto* te = lib::base::As<TransportError>(err);
        ASSERT_NE(te, nullptr) << c.name;
        EXPECT_EQ(te->kind, TransportFailure::kFraming) << c.name;
        continue;
      }
      ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
      EXPECT_EQ(resp->contentLength, c.wantLength) << c.name;
      EXPECT_LE(resp->header.Values("Content-Length").size(), 1u) << c.name;
      auto body = resp->body->ReadAll();
      resp->body->Close();
      ASSERT_TRUE(body.ok()) << c.name << ": " << body.error().Text();
      EXPECT_EQ(*body, c.wantBody) << c.name;
      break;  // the server answers each connection once
    }
    if (c.fault != F::kNone) {
      EXPECT_EQ(srv.Connections(), 2) << c.name;
    }
  }
}

// libcurl 7.88 keeps a pointer to a transfer's last header line into the
// next transfer on the same easy handle, and frees it a second time when the
// next answer's first field line starts with a blank: a server's bytes
// corrupted the heap. The second answer on one kept connection is refused
// with its own text, and the next request goes on a new connection.
TEST(FramingTest, AFirstFieldLineStartingWithABlankOnAKeptConnection) {
  const std::string good = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string bad = "HTTP/1.1 200 OK\r\n X-Junk: 1\r\nContent-Length: 2\r\n\r\nok";
  HostileServer srv([&](int fd, const std::string&) {
    if (!SendAll(fd, good) || !testing::ReadRequest(fd)) return;
    SendAll(fd, bad);
    WaitForClose(fd);
  });
  Client client{NewTransport({}), std::chrono::seconds(10), nullptr};
  auto get = [&] {
    auto req = NewRequest(lib::base::Context(), "GET", srv.URL("/x"));
    EXPECT_TRUE(req.ok());
    return client.Do(*req);
  };
  auto first = get();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(*first->body->ReadAll(), "ok");
  first->body->Close();

  auto second = get();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Text(), "Get \"" + srv.URL("/x") + "\": " +
                                       std::string(FramingFaultText(F::kLeadingWhitespace)));
  const auto* te = lib::base::As<TransportError>(second.error());
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->kind, TransportFailure::kFraming);
  EXPECT_EQ(srv.Connections(), 1);  // the second answer came on the first connection

  auto third = get();
  ASSERT_TRUE(third.ok()) << third.error().Text();
  EXPECT_EQ(*third->body->ReadAll(), "ok");
  EXPECT_EQ(srv.Connections(), 2);
}

// Answers read as they are, but framed as no server may frame them: their
// connection carries no further request. Each connection answers every
// request with the same bytes; a plain answer shows the connection reused.
TEST(FramingTest, AnAnswerFramedAsNoServerMaySendClosesItsConnection) {
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string wantBody;
    int wantConnections;  // for two requests
  } cases[] = {
      {"a plain answer", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", 200, "abcde", 1},
      {"a plain chunked answer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n", 200, "abcde",
       1},
      {"chunked in an HTTP/1.0 answer",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nabcde\r\n0\r\n\r\n",
       200, "abcde", 2},
      {"an HTTP/2 status line on an HTTP/1.1 connection",
       "HTTP/2 200\r\nContent-Length: 5\r\n\r\nabcde", 200, "abcde", 2},
      {"chunked given twice in one field",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n", 200,
       "abcde", 2},
      {"chunked given in two fields",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nabcde\r\n0\r\n\r\n",
       200, "abcde", 2},
      {"a 204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nabcde", 204, "",
       2},
      {"a 304 with a chunked body",
       "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
       304, "", 2},
      {"a 204 with a length of 0", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", 204, "",
       1},
  };
  for (const auto& c : cases) {
    HostileServer srv([&](int fd, const std::string&) {
      while (SendAll(fd, c.answer) && testing::ReadRequest(fd)) {
      }
    });
    Client client{NewTransport({}), std::chrono::seconds(10), nullptr};
    for (int round = 0; round < 2; ++round) {
      auto req = NewRequest(lib::base::Context(), "GET", srv.URL("/x"));
      ASSERT_TRUE(req.ok());
      auto resp = client.Do(*req);
      ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
      EXPECT_EQ(resp->statusCode, c.status) << c.name;
      auto body = resp->body->ReadAll();
      resp->body->Close();
      ASSERT_TRUE(body.ok()) << c.name << ": " << body.error().Text();
      EXPECT_EQ(*body, c.wantBody) << c.name;
    }
    EXPECT_EQ(srv.Connections(), c.wantConnections) << c.name;
  }
}

// Trailers have the head's ceiling: a server that sends them without end is
// refused as they pass it, one long trailer line as well as many short ones.
TEST(FramingTest, TrailersPastTheCeilingAreRefused) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n";
  const std::string line = "X-T: " + std::string(1000, 't') + "\r\n";
  struct Case {
    const char* name;
    std::string piece;  // sent again and again after the last chunk
    size_t ceiling;     // 0: the default one
    std::string want;
  } cases[] = {
      {"many trailer lines", line, 32 * 1024,
       "net/http: server response trailers exceeded 32768 bytes; aborted"},
      {"many trailer lines, the default ceiling", line, 0,
       "net/http: server response trailers exceeded 1048576 bytes; aborted"},
      // curl bounds one trailer line itself, far below the ceiling.
      {"one trailer line without end", std::string(1000, 't'), 0,
       "net/http: server response trailer line too long; aborted"},
  };
  for (const auto& c : cases) {
    std::optional<testing::LowerHeaderCeiling> lowered;
    if (c.ceiling > 0) lowered.emplace(c.ceiling);
    HostileServer srv([&](int fd, const std::string&) {
      if (!SendAll(fd, head)) return;
      while (SendAll(fd, c.piece)) {
      }
    });
    Client client{NewTransport({}), std::chrono::seconds(10), nullptr};
    auto req = NewRequest(lib::base::Context(), "GET", srv.URL("/x"));
    ASSERT_TRUE(req.ok());
    auto resp = client.Do(*req);
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
    auto body = resp->body->ReadAll();
    resp->body->Close();
    ASSERT_FALSE(body.ok()) << c.name;
    EXPECT_EQ(body.error().Text(), c.want) << c.name;
  }

  // Trailers within the ceiling are read past.
  HostileServer srv([&](int fd, const std::string&) {
    SendAll(fd, head + "X-T: 1\r\nX-U: 2\r\n\r\n");
    WaitForClose(fd);
  });
  Client client{NewTransport({}), std::chrono::seconds(10), nullptr};
  auto req = NewRequest(lib::base::Context(), "GET", srv.URL("/x"));
  ASSERT_TRUE(req.ok());
  auto resp = client.Do(*req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(*resp->body->ReadAll(), "abcde");
}

// The head's own lines: a fault of an interim answer's lines goes with it;
// the final answer's refuses it as its head ends.
TEST(FramingTest, FaultsOfTheHeadsLines) {
  struct Case {
    const char* name;
    std::string text;
    FramingFault fault;
  } cases[] = {
      {"a plain head", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n", F::kNone},
      {"a blank before the first field", "HTTP/1.1 200 OK\r\n X: 1\r\nContent-Length: 1\r\n\r\n",
       F::kLeadingWhitespace},
      {"a field continued", "HTTP/1.1 200 OK\r\nX-A: 1\r\n 2\r\n\r\n", F::kNone},
      {"a Content-Length continued", "HTTP/1.1 200 OK\r\ncontent-length: 1\r\n 1\r\n\r\n",
       F::kFoldedFraming},
      {"a Transfer-Encoding continued",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: gzip,\r\n\tchunked\r\n\r\n", F::kFoldedFraming},
      {"a bare CR in the status line", "HTTP/1.1 200 OK\rX: 1\r\n\r\n", F::kBareCR},
      {"a bare CR in a field", "HTTP/1.1 200 OK\r\nX: 1\r2\r\n\r\n", F::kBareCR},
      {"a bare CR ending the head", "HTTP/1.1 200 OK\r\nX: 1\r\n\r\r\n", F::kBareCR},
      {"line feeds alone", "HTTP/1.1 200 OK\nContent-Length: 1\n\n", F::kNone},
      {"an unasked switch", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n",
       F::kUnaskedSwitch},
      {"a blank in an interim answer",
       "HTTP/1.1 100 Continue\r\n X: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n",
       F::kNone},
      {"a bare CR in an interim answer",
       "HTTP/1.1 103 Early Hints\r\nLink: a\rb\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", F::kNone},
      {"a fault of the final answer after an interim one",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n 2\r\n\r\n",
       F::kFoldedFraming},
  };
  for (const auto& c : cases) {
    AnswerHead h;
    bool taken = true;
    for (std::string_view rest = c.text; taken && !rest.empty();) {
      const size_t n = rest.find('\n') + 1;
      taken = h.TakeLine(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(h.framingFault, c.fault) << c.name;
    EXPECT_EQ(taken, c.fault == F::kNone) << c.name;
    EXPECT_EQ(h.headersDone, c.fault == F::kNone) << c.name;
  }
  EXPECT_TRUE(HeadHasBareCR("X: 1\r2\r\n"));
  EXPECT_TRUE(HeadHasBareCR("\r\r\n"));
  EXPECT_FALSE(HeadHasBareCR("X: 1\r\n\r\nbody\rbody"));  // the head ended before it
  EXPECT_FALSE(HeadHasBareCR("X: 1\n\nbody\r"));
  EXPECT_FALSE(HeadHasBareCR("X: 1\r"));  // the next byte decides
}

// Chunked bodies drawn at random, cut into random pieces: the scan refuses
// one exactly when a chunk is larger than the body's ceiling, in the piece
// that holds the size digit past the ceiling, wherever the pieces are cut,
// whatever the chunk data looks like and whichever line end follows it.
TEST(ChunkScanTest, RefusesExactlyPastTheCeilingWhereverTheBytesAreCut) {
  std::mt19937 rng(7);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int round = 0; round < 3000; ++round) {
    std::string raw;
    size_t largest = 0;
    struct sizeLine {
      size_t at;  // where its digits start in raw
      std::string digits;
      size_t n;
    };
    std::vector<sizeLine> sizes;
    for (size_t i = below(4); i > 0; --i) {
      const size_t n = 1 + below(300);
      largest = std::max(largest, n);
      char hex[32];
      std::snprintf(hex, sizeof hex, below(2) ? "%zx" : "%zX", n);
      const std::string digits = std::string(below(3) == 0 ? "000" : "") + hex;
      sizes.push_back({raw.size(), digits, n});
      raw += digits;
      if (below(3) == 0) raw += ";ext=\"v\"";
      raw += below(4) == 0 ? "\n" : "\r\n";
      for (size_t j = 0; j < n; ++j) raw += "\r\n0f;"[below(5)];  // data that looks like framing
      raw += below(3) == 0 ? "\n" : "\r\n";
    }
    raw += below(2) ? "0\r\n" : "0;last\r\n";
    // The trailers, then the next answer: nothing of them is read as a chunk.
    raw += "X-T: fffffff\r\n\r\nHTTP/1.1 200 OK\r\n\r\nfffffffff\r\n";

    const size_t bodyCeiling = largest + below(3) - (largest > 0 && below(2) ? 1 : 0);
    const bool want = largest > bodyCeiling;
    // The byte that takes the first chunk too large past the ceiling.
    size_t decides = raw.size();
    for (const sizeLine& s : sizes) {
      if (s.n <= bodyCeiling) continue;
      size_t value = 0;
      for (size_t k = 0; k < s.digits.size(); ++k) {
        value = value * 16 + static_cast<size_t>(std::stoul(s.digits.substr(k, 1), nullptr, 16));
        if (value > bodyCeiling) {
          decides = s.at + k;
          break;
        }
      }
      break;
    }
    ChunkScan scan;
    std::string_view rest = raw;
    bool ok = true;
    size_t taken = 0;
    while (ok && !rest.empty()) {
      const size_t n = std::min(rest.size(), 1 + below(40));
      ok = scan.Take(rest.substr(0, n), bodyCeiling);
      if (!ok) {
        EXPECT_TRUE(taken <= decides && decides < taken + n)
            << "refused in bytes " << taken << " to " << taken + n << ", decided at " << decides
            << ":\n"
            << raw;
      }
      taken += n;
      rest.remove_prefix(n);
    }
    ASSERT_EQ(!ok, want) << raw;
    EXPECT_EQ(scan.fault(), want ? F::kChunkTooLarge : F::kNone) << raw;
    EXPECT_EQ(scan.InTrailers(), !want) << raw;
  }
}

}  // namespace
}  // namespace lib::net
