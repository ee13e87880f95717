// Answers that try to make the client hold more than it should.
#include <gtest/gtest.h>

#include "lib/net/hostile_test.h"
#include "lib/net/http.h"
#include "lib/net/transport.h"
#include "tests/fake/fake.h"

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

// The ceiling holds for the bytes as they decode, whoever reads them and
// however: the transport stops the transfer itself, also when the ceiling
// falls on bytes curl held while the reader was behind (at 4 MiB it does).
TEST(BodyLimitTest, AGzipAnswerIsStoppedAtTheCeilingAsItDecodes) {
  const std::string bomb = fake::GzipOfBlanks(size_t{12} << 20);
  ASSERT_LT(bomb.size(), size_t{1} << 16);
  HostileServer srv([&](int fd, const std::string&) {
    SendAll(fd, HostileServer::Head("200 OK", "Content-Encoding: gzip\r\nContent-Length: " +
                                                  std::to_string(bomb.size()) + "\r\n") +
                    bomb);
  });
  for (size_t mib : {4, 7}) {
    SCOPED_TRACE(mib);
    lib::net::testing::LowerBodyCeiling ceiling(mib << 20);
    auto resp = Get(srv);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    size_t total = 0;
    lib::base::Error failed;
    for (;;) {
      auto chunk = resp->body->Read(1 << 16);
      if (!chunk.ok()) {
        failed = chunk.error();
        break;
      }
      if (chunk->empty()) break;
      total += chunk->size();
    }
    resp->body->Close();
    ASSERT_TRUE(failed) << "read " << total << " bytes without an error";
    EXPECT_EQ(failed.Text(), "answer body larger than " + std::to_string(mib) + " MiB");
    EXPECT_TRUE(Is(failed, ErrBodyTooLarge));
    EXPECT_LE(total, (mib << 20) + 1);
  }
}

TEST(BodyLimitTest, AStreamLineHasItsOwnCeiling) {
  HostileServer srv([](int fd, const std::string&) {
    if (!SendAll(fd, HostileServer::Head("200 OK", "Transfer-Encoding: chunked\r\n"))) return;
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    for (size_t sent = 0; sent <= kMaxLineBytes + 0x10000 && SendAll(fd, chunk); sent += 0x10000) {
    }
    SendAll(fd, "1\r\n\n\r\n0\r\n\r\n");
  });
  auto resp = Get(srv);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  auto line = resp->body->ReadLine();
  resp->body->Close();
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error().Text(), "stream line longer than 16 MiB");
  EXPECT_TRUE(Is(line.error(), ErrLineTooLong));
}

TEST(BodyLimitTest, InMemoryBodiesAndCeilingsByStatus) {
  EXPECT_EQ(StringBody("12345")->ReadAll(4).error().Text(), "answer body larger than 4 bytes");
  EXPECT_EQ(*StringBody("1234")->ReadAll(4), "1234");
  EXPECT_EQ(BodyLimitFor(200), kMaxBodyBytes);
  {
    lib::net::testing::LowerBodyCeiling ceiling(1000);
    EXPECT_EQ(BodyLimitFor(200), 1000u);
    EXPECT_EQ(StringBody(std::string(1001, 'x'))->ReadAll().error().Text(),
              "answer body larger than 1000 bytes");
  }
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
