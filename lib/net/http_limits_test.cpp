// Answers that try to make the client hold more than it should.
#include <gtest/gtest.h>

#include "lib/net/hostile_test.h"
#include "lib/net/http.h"
#include "lib/net/transport.h"

namespace lib::net {
namespace {

using lib::base::Context;
using lib::base::Is;
using lib::base::Result;
using testing::HostileServer;
using testing::SendAll;

Result<Response> Get(const HostileServer& srv) {
  auto req = NewRequest(Context(), "GET", srv.URL("/x"));
  EXPECT_TRUE(req.ok());
  Client client{NewTransport({}), std::chrono::seconds(30), nullptr};
  return client.Do(*req);
}

TEST(BodyLimitTest, ReadAllStopsAtTheCeiling) {
  struct Case {
    const char* name;
    HostileServer::Writer writer;
    size_t limit;
    std::string wantText;  // empty: the whole body is read
  } cases[] = {
      {"an endless chunked body", testing::EndlessChunks, size_t{1} << 20,
       "answer body larger than 1 MiB"},
      {"ten gigabytes announced",
       [](int fd, const std::string&) {
         if (SendAll(fd,
                     HostileServer::Head("200 OK", "Content-Length: 10737418240\r\n") + "abc")) {
           testing::WaitForClose(fd);
         }
       },
       kMaxBodyBytes, "answer body larger than 256 MiB"},
      {"a body of exactly the limit",
       [](int fd, const std::string&) {
         SendAll(fd, HostileServer::Head("200 OK", "Content-Length: 4096\r\n") +
                         std::string(4096, 'y'));
       },
       4096, ""},
      {"one byte past it, length unannounced",
       [](int fd, const std::string&) {
         SendAll(fd, HostileServer::Head("200 OK") + std::string(4097, 'y'));
       },
       4096, "answer body larger than 4 KiB"},
  };
  for (auto& c : cases) {
    HostileServer srv(c.writer);
    auto resp = Get(srv);
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
    auto body = resp->body->ReadAll(c.limit);
    resp->body->Close();
    if (c.wantText.empty()) {
      ASSERT_TRUE(body.ok()) << c.name << ": " << body.error().Text();
      EXPECT_EQ(body->size(), c.limit) << c.name;
    } else {
      ASSERT_FALSE(body.ok()) << c.name;
      EXPECT_EQ(body.error().Text(), c.wantText) << c.name;
      EXPECT_TRUE(Is(body.error(), ErrBodyTooLarge)) << c.name;
    }
  }
}

TEST(BodyLimitTest, InMemoryBodiesAndCeilingsByStatus) {
  EXPECT_EQ(StringBody("12345")->ReadAll(4).error().Text(), "answer body larger than 4 bytes");
  EXPECT_EQ(*StringBody("1234")->ReadAll(4), "1234");
  EXPECT_EQ(BodyLimitFor(200), kMaxBodyBytes);
  EXPECT_EQ(BodyLimitFor(500), kMaxErrorBodyBytes);
  EXPECT_EQ(BodyTooLargeError(kMaxErrorBodyBytes).Text(), "answer body larger than 1 MiB");
}

TEST(HeaderLimitTest, HeadersWithoutEndAreRefused) {
  struct Case {
    const char* name;
    HostileServer::Writer writer;
    std::string want;
  } cases[] = {
      {"a header stream that never ends",
       [](int fd, const std::string&) {
         if (!SendAll(fd, "HTTP/1.1 200 OK\r\n")) return;
         const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
         while (SendAll(fd, line)) {
         }
       },
       "net/http: server response headers exceeded "},
      {"one header line too long",
       [](int fd, const std::string&) {
         SendAll(fd, "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'b') +
                         "\r\nContent-Length: 0\r\n\r\n");
       },
       "net/http: server response header line too long; aborted"},
  };
  for (auto& c : cases) {
    HostileServer srv(c.writer);
    auto resp = Get(srv);
    ASSERT_FALSE(resp.ok()) << c.name;
    EXPECT_EQ(resp.error().Text().rfind("Get \"" + srv.URL("/x") + "\": " + c.want, 0), 0u)
        << c.name << ": " << resp.error().Text();
    EXPECT_TRUE(resp.error().Text().ends_with("; aborted")) << resp.error().Text();
  }
}

}  // namespace
}  // namespace lib::net
