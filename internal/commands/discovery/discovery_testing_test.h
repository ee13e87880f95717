#pragma once

// What the discovery command tests share: text checks, the details row, and
// the in-process runner with a clock that never waits.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/commands/testing/run_test.h"
#include "lib/base/time.h"
#include "tests/fake/data.h"

namespace commands::discovery::testing2 {

using nlohmann::json;

using commands::testing::Has;

// One line of a details block.
inline std::string row(const std::string& label, const std::string& value) {
  std::string l = label + ":";
  return "  " + l + std::string(l.size() < 20 ? 20 - l.size() : 0, ' ') + " " + value + "\n";
}

inline std::string strell(const std::string& rest) {
  return commands::testing::StrellPath(rest);
}

// With the request bodies read back as JSON.
class ClockedTest : public commands::testing::ClockedCommandTest {
 protected:
  std::vector<json> Bodies(const std::string& method, const std::string& path) {
    std::vector<json> out;
    for (const auto& r : RequestsTo(method, path)) out.push_back(json::parse(r.body));
    return out;
  }
};

// The fixture of the experiment, version, export and attached-code tests.
class Fixture : public ClockedTest {
 protected:
  // The document `args` print in JSON mode, with members replaced.
  json Doc(std::vector<std::string> args, const json& patch = json::object()) {
    args.insert(args.begin(), {"--output-format", "json"});
    auto r = Run(args);
    EXPECT_EQ(r.code, 0) << r;
    json doc = json::parse(r.out);
    doc.merge_patch(patch);
    return doc;
  }
  void Enqueue(const std::string& method, const std::string& path, const json& doc,
               int status = 200) {
    Fake().Enqueue(method, path, fake::Answer::JSON(status, doc.dump()));
  }
};

}  // namespace commands::discovery::testing2
