// How an answer's header fields frame its body: one length, the same length
// given twice, two different lengths, a length that is not digits, a length
// beside a Transfer-Encoding, white space before a field's colon.
#include "lib/net/answer_head.h"

#include <gtest/gtest.h>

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
        ASSERT_FALSE(resp.ok()) << c.name;
        EXPECT_EQ(resp.error().Text(),
                  "Get \"" + srv.URL("/x") + "\": " + std::string(FramingFaultText(c.fault)))
            << c.name << " " << round;
        const auto* te = lib::base::As<TransportError>(resp.error());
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

}  // namespace
}  // namespace lib::net
