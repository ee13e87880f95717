// Tests of the Server-Sent Events reader.

#include "lib/net/sse.h"

#include <gtest/gtest.h>

#include <memory>

#include "lib/net/transport.h"
#include "tests/fake/fake.h"

namespace lib::net {
namespace {

// Checks SSEReader on fixed texts, each read both from a string body and a byte at a time, and on
// a server stream that is held open. This helper drains a body through a single reader, so the
// last event ID carries over from one event to the next, and it stops at the first failed read or
// at the end of the stream.
std::vector<SSEEvent> ReadAllEvents(Body& body) {
  SSEReader r(body);
  std::vector<SSEEvent> out;
  for (;;) {
    auto ev = r.Next();
    EXPECT_TRUE(ev.ok());
    if (!ev.ok() || !*ev) break;
    out.push_back(**ev);
  }
  return out;
}

// A body that gives one byte a read, so that every line end is cut.
class ByteByByteBody final : public Body {
 public:
  explicit ByteByByteBody(std::string s) : data_(std::move(s)) {}
  lib::base::Result<std::string> Read(size_t max) override {
    // An empty string marks the end here. The test of at_ also keeps the step below from running
    // past the data.
    if (max == 0 || at_ == data_.size()) return std::string();
    return data_.substr(at_++, 1);
  }

 private:
  std::string data_;
  size_t at_ = 0;
};

TEST(SSETest, ParsesTheEventStreamFormat) {
  struct Want {
    std::string event, data, id;
    // An empty {} in the table means that no retry is expected, which differs from a retry of 0.
    std::optional<int64_t> retry;
  };
  // In "data: c\r\n\r" the CR LF ends one line and the last CR is the blank line that closes the
  // event. The ID 7 is sent once but expected on both events. "retry: soon" is not all digits, so
  // it leaves the retry unset.
  struct Case {
    const char* name;
    std::string stream;
    std::vector<Want> want;
  } cases[] = {
      {"one", "data: a\n\n", {{"message", "a", "", {}}}},
      {"joined lines", "data: a\ndata: b\n\n", {{"message", "a\nb", "", {}}}},
      {"no space", "data:x\n\n", {{"message", "x", "", {}}}},
      {"two spaces keep one", "data:  x\n\n", {{"message", " x", "", {}}}},
      {"typed, with id",
       "event: turn\nid: 7\ndata: {}\n\ndata: next\n\n",
       {{"turn", "{}", "7", {}}, {"message", "next", "7", {}}}},
      {"comments and CRLF", ": keep-alive\r\ndata: a\r\n\r\n", {{"message", "a", "", {}}}},
      {"lone CRs",
       "data: a\rdata: b\r\rdata: c\r\n\r",
       {{"message", "a\nb", "", {}}, {"message", "c", "", {}}}},
      {"a CR at the end of the stream", "data: a\r\r", {{"message", "a", "", {}}}},
      {"CR and LF as two line ends only when apart",
       "data: a\r\ndata: b\n\r",
       {{"message", "a\nb", "", {}}}},
      {"retry",
       "retry: 1500\ndata: r\n\nretry: soon\ndata: s\n\n",
       {{"message", "r", "", 1500}, {"message", "s", "", {}}}},
      {"blocks without data", "event: ping\n\nid: 3\n\n", {}},
      {"empty data line", "data\n\n", {{"message", "", "", {}}}},
      {"unfinished at the end", "data: a\n\ndata: b", {{"message", "a", "", {}}}},
  };
  for (const Case& c : cases) {
    // Read a byte at a time, the CR and LF of one line end arrive in separate reads. If the late
    // LF counted as a blank line, "data: a\r\ndata: b\n\r" would give two events instead of one.
    for (bool cut : {false, true}) {
      std::unique_ptr<Body> body;
      if (cut) {
        body = std::make_unique<ByteByByteBody>(c.stream);
      } else {
        body = StringBody(c.stream);
      }
      auto got = ReadAllEvents(*body);
      // A wrong count ends the test here, before the loop indexes past the shorter list.
      ASSERT_EQ(got.size(), c.want.size()) << c.name << (cut ? ", a byte a read" : "");
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].event, c.want[i].event) << c.name;
        EXPECT_EQ(got[i].data, c.want[i].data) << c.name << (cut ? ", a byte a read" : "");
        EXPECT_EQ(got[i].id, c.want[i].id) << c.name;
        EXPECT_EQ(got[i].retry, c.want[i].retry) << c.name;
      }
    }
  }
}

TEST(SSETest, EventsArriveWhileTheStreamIsOpen) {
  auto srv = fake::Server::Start({});
  ASSERT_TRUE(srv.ok());
  (*srv)->Enqueue("GET", "/stream",
                  fake::Answer::Stream({"data: {\"type\":\"a\"}", "", "data: {\"type\":\"b\"}", ""},
                                       /*holdOpen=*/true));
  Request req;
  req.url = *ParseURL((*srv)->URL("/stream"));
  auto resp = NewTransport({})->RoundTrip(req);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->header.Get("Content-Type"), "text/event-stream");
  SSEReader r(*resp->body);
  // The stream is still held open at this point, so Next has to return as soon as the blank line
  // arrives; a reader that waited for the end of the body would hang here.
  EXPECT_EQ((*r.Next())->data, "{\"type\":\"a\"}");
  EXPECT_EQ((*r.Next())->data, "{\"type\":\"b\"}");
  (*srv)->ReleaseStreams();
  auto end = r.Next();
  ASSERT_TRUE(end.ok());
  // The end of the stream is a successful result without an event, not an error.
  EXPECT_FALSE(*end);
}

}  // namespace
}  // namespace lib::net
