#pragma once

// A StrellClient against the fake deployment, with captured output streams,
// for the tests of the code-project operations.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "internal/cliio/output.h"
#include "internal/corvane/strell/client.h"
#include "tests/fake/fake.h"

namespace corvane {

class StrellCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv = fake::MustStart();
    ClientConfig c;
    c.BaseURL = srv->StrellURL();
    c.Timeout = std::chrono::seconds(10);
    c.RetryAttempts = 3;
    c.RetryDelay = std::chrono::milliseconds(1);
    c.APIKey = "key-123";
    c.UserMgmtURL = srv->UserMgmtURL();
    client = NewStrellClient(c);
    saved_ = cliio::SetStreams({&out, &err, 0});
  }
  void TearDown() override { cliio::SetStreams(saved_); }

  // A route of the code-project service.
  static std::string S(std::string_view path) {
    return std::string(fake::kStrellPath) + std::string(path);
  }
  static std::string Me() { return std::string(fake::kUserMgmtPath) + "/api/users/me"; }

  // Answers every request of the route with `status` and the JSON `body`.
  void Answer(const std::string& method, const std::string& path, int status, std::string body) {
    srv->Handle(method, path, [status, body](const fake::LoggedRequest&) {
      return fake::Answer::JSON(status, body);
    });
  }
  void AnswerMe(std::string id = "u-1") {
    Answer("GET", Me(), 200, nlohmann::json{{"_id", id}, {"email", "ada@example.com"}}.dump());
  }

  // Every request that reached the code-project service, in order.
  std::vector<fake::LoggedRequest> StrellRequests() const {
    std::vector<fake::LoggedRequest> out;
    for (auto& r : srv->Requests()) {
      if (r.path.rfind(fake::kStrellPath, 0) == 0) out.push_back(r);
    }
    return out;
  }
  // The only request of the code-project service; fails the test otherwise.
  fake::LoggedRequest Only() const {
    auto all = StrellRequests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? fake::LoggedRequest{} : all.back();
  }
  static nlohmann::json Body(const fake::LoggedRequest& r) {
    return r.body.empty() ? nlohmann::json() : nlohmann::json::parse(r.body);
  }

  std::unique_ptr<fake::Server> srv;
  std::shared_ptr<StrellClient> client;
  lib::base::Context ctx = lib::base::Context::Background();
  std::ostringstream out, err;

 private:
  cliio::Streams saved_{nullptr, nullptr, 0};
};

}  // namespace corvane
