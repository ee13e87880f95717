#pragma once

// The BackendClient tests' frame: a fake deployment, a client over the real
// transport stack pointed at it, and small helpers to script answers and
// compare what was sent.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cliio/json.h"
#include "internal/corvane/backend/client.h"
#include "internal/corvane/errors.h"
#include "tests/fake/fake.h"

namespace corvane {

// A body compared as JSON; an empty text stands for no body.
inline ::testing::AssertionResult SameJSON(const std::string& got, const std::string& want) {
  if (got.empty() || want.empty()) {
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
  }
  auto g = nlohmann::json::parse(got, nullptr, false);
  auto w = nlohmann::json::parse(want, nullptr, false);
  if (!g.is_discarded() && g == w) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << "\nwant " << want;
}

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = fake::Server::Start({});
    ASSERT_TRUE(s.ok()) << s.error().Text();
    srv = std::move(*s);
    ClientConfig c;
    c.BaseURL = srv->CorvaneAPIURL();
    c.APIKey = "key-123";
    c.Timeout = std::chrono::seconds(10);
    c.RetryAttempts = 3;
    c.RetryDelay = std::chrono::milliseconds(1);
    client = NewBackendClient(c);
  }

  // The raw path of a main-API route.
  static std::string P(const std::string& route) {
    return std::string(fake::kCorvaneAPIPath) + route;
  }
  void Answer(const std::string& method, const std::string& route, int status, std::string body) {
    srv->Enqueue(method, P(route), fake::Answer::JSON(status, std::move(body)));
  }
  void Always(const std::string& method, const std::string& route, int status, std::string body) {
    srv->Handle(method, P(route), [status, body](const fake::LoggedRequest&) {
      return fake::Answer::JSON(status, body);
    });
  }
  // The requests of one route, in order.
  std::vector<fake::LoggedRequest> Sent(const std::string& method, const std::string& route) {
    std::vector<fake::LoggedRequest> out;
    for (auto& r : srv->Requests()) {
      if (r.method == method && r.path == P(route)) out.push_back(r);
    }
    return out;
  }
  // The only request sent, checked to be of this route.
  fake::LoggedRequest Only(const std::string& method, const std::string& route) {
    auto all = srv->Requests();
    EXPECT_EQ(all.size(), 1u);
    if (all.empty()) return {};
    EXPECT_EQ(all.back().method, method);
    EXPECT_EQ(all.back().path, P(route));
    return all.back();
  }

  // One operation's request: the route it goes to, its exact query and its
  // body compared as JSON ("" for none).
  struct Shape {
    std::string name;
    std::function<lib::base::Error()> call;
    std::string method, route, query, body;
  };
  void CheckShapes(const std::vector<Shape>& shapes) {
    for (const Shape& c : shapes) {
      srv->ClearRequests();
      lib::base::Error err = c.call();
      ASSERT_FALSE(err) << c.name << ": " << err.Text();
      auto sent = Sent(c.method, c.route);
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0].query, c.query) << c.name;
      EXPECT_TRUE(SameJSON(sent[0].body, c.body)) << c.name;
    }
  }
  // One operation answered `status`: its error text, and the status still found in it.
  struct Failure {
    std::string method, route;
    std::function<lib::base::Error()> call;
    std::string text;
  };
  void CheckFailures(const std::vector<Failure>& cases, int status, const std::string& body) {
    for (const Failure& c : cases) {
      Answer(c.method, c.route, status, body);
      lib::base::Error err = c.call();
      EXPECT_EQ(err.Text(), c.text);
      EXPECT_EQ(APIStatusCode(err), status) << c.text;
    }
  }

  std::unique_ptr<fake::Server> srv;
  std::shared_ptr<BackendClient> client;
  lib::base::Context ctx;
};

// A record's JSON as the program prints it, compact, members in order.
template <class T>
std::string JSONOf(const T& v) {
  auto raw = cliio::WithWebURL(v, "");
  if (!raw.ok()) return "error: " + raw.error().Text();
  return raw->text;
}

}  // namespace corvane
