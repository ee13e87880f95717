// How an answer's header fields frame its body: one length, the same length
// given twice, two different lengths, a length beside a Transfer-Encoding.
#include "lib/net/answer_head.h"

#include <gtest/gtest.h>

#include "lib/net/hostile_test.h"
#include "lib/net/http.h"
#include "lib/net/transport.h"

namespace lib::net {
namespace {

using testing::HostileServer;
using testing::SendAll;

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(FramingTest, LengthsAndTransferEncoding) {
  struct Case {
    const char* name;
    Fields fields;
    bool conflicting, chunked;
    long long length;
  } cases[] = {
      {"none", {}, false, false, -1},
      {"one", {{"Content-Length", "5"}}, false, false, 5},
      {"the same twice", {{"Content-Length", "5"}, {"content-length", " 5 "}}, false, false, 5},
      {"a list of the same", {{"Content-Length", "5, 5"}}, false, false, 5},
      {"two different", {{"Content-Length", "5"}, {"Content-Length", "7"}}, true, false, -1},
      {"a list of two", {{"Content-Length", "5,7"}}, true, false, -1},
      {"not a number", {{"Content-Length", "five"}}, false, false, -1},
      {"chunked overrides",
       {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
       false,
       true,
       -1},
      {"chunked with two different",
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}, {"Content-Length", "7"}},
       true,
       true,
       -1},
  };
  for (const auto& c : cases) {
    const Framing f = FramingOf(c.fields);
    EXPECT_EQ(f.conflicting, c.conflicting) << c.name;
    EXPECT_EQ(f.chunked, c.chunked) << c.name;
    EXPECT_EQ(f.length, c.length) << c.name;
  }
}

// The answers come from a raw socket: no HTTP library would send them.
TEST(FramingTest, AnAnswerWithTwoLengths) {
  struct Case {
    const char* name;
    std::string answer;
    bool refused;  // else read, with this body and length
    std::string wantBody;
    int64_t wantLength;
  } cases[] = {
      {"two different lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", true, "", 0},
      {"two different lengths in one field", "HTTP/1.1 200 OK\r\nContent-Length: 3, 5\r\n\r\nabcde",
       true, "", 0},
      {"two different lengths beside chunked framing",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n"
       "Content-Length: 5\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
       true, "", 0},
      {"the same length twice",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nabcde", false, "abcde", 5},
      {"a length beside chunked framing",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nabcde\r\n0\r\n\r\n",
       false, "abcde", -1},
  };
  for (const auto& c : cases) {
    HostileServer srv([&](int fd, const std::string&) { SendAll(fd, c.answer); });
    auto req = NewRequest(lib::base::Context(), "GET", srv.URL("/x"));
    ASSERT_TRUE(req.ok());
    Client client{NewTransport({}), std::chrono::seconds(30), nullptr};
    auto resp = client.Do(*req);
    if (c.refused) {
      ASSERT_FALSE(resp.ok()) << c.name;
      EXPECT_EQ(resp.error().Text(),
                "Get \"" + srv.URL("/x") + "\": " + std::string(kConflictingLengthText))
          << c.name;
      continue;
    }
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
    EXPECT_EQ(resp->contentLength, c.wantLength) << c.name;
    EXPECT_LE(resp->header.Values("Content-Length").size(), 1u) << c.name;
    auto body = resp->body->ReadAll();
    resp->body->Close();
    ASSERT_TRUE(body.ok()) << c.name << ": " << body.error().Text();
    EXPECT_EQ(*body, c.wantBody) << c.name;
  }
}

}  // namespace
}  // namespace lib::net
