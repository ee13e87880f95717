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
