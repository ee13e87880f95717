#pragma once

// Tests that run corvane against a fake deployment's default data: the
// server they started (if any), and commands that must succeed.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness_test.h"

namespace e2e {

class FakeWorldTest : public CLITest {
 protected:
  // Logs in to `base` with `key`.
  void LogIn(const std::string& base, const std::string& key) {
    Result login = Run({"login", "--url", base, "--api-key", key});
    ASSERT_EQ(login.code, 0) << login;
  }
  // Starts a fake deployment with its own data, which moves on at once
  // (`paced`: only as it is read), and logs in to it.
  void StartAndLogIn(const std::string& key, bool paced = false) {
    fake::DataOptions data;
    if (!paced) data.pace = std::chrono::milliseconds(0);
    srv_ = StartFake(key, {}, data);
    ASSERT_TRUE(srv_);
    LogIn(srv_->BaseURL(), key);
  }
  void TearDown() override {
    if (srv_) srv_->Stop();
    CLITest::TearDown();
  }
  // Runs a command that must succeed.
  Result Ok(const std::vector<std::string>& args) {
    Result r = Run(args);
    EXPECT_EQ(r.code, 0) << r;
    return r;
  }
  // Its JSON document.
  nlohmann::json JSON(std::vector<std::string> args) {
    args.insert(args.begin(), {"--output-format", "json"});
    Result r = Ok(args);
    return nlohmann::json::parse(r.out.empty() ? "null" : r.out);
  }

  std::unique_ptr<fake::Server> srv_;
};

}  // namespace e2e
