// Commands against a service that echoes the key it is sent: the key shows
// nowhere, not even in part where a text is cut, not in the files written
// from the answers, and JSON output still reads as JSON.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/commands/testing/run_test.h"
#include "lib/sys/fs.h"
#include "tests/fake/data.h"
#include "tests/fake/hostile.h"

namespace commands {
namespace {

using testing::Has;
namespace data = fake::data;

class MaskingTest : public testing::CommandTest {
 protected:
  // The fake deployment takes `key` from now on, and the program sends it.
  void UseKey(const std::string& key) {
    fake::InstallDefaultData(Fake(), key);
    SetEnv("CORVANE_API_KEY", key);
  }
};

// With the key "1" a page number and a count stay numbers: the output
// parses, and the text "1" standing alone is masked as before.
TEST_F(MaskingTest, AShortKeyLeavesTheJSONValid) {
  UseKey("1");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--output-format", "json", "project", "list"},
           {"--output-format", "json", "discovery", "versions", "list",
            data::kDiscoveryRunFastjson},
       }) {
    auto r = Run(args);
    ASSERT_EQ(r.code, 0) << r;
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["page"], 1) << r.out;
  }
  // The JSON error object too.
  auto r = Run({"--output-format", "json", "project", "get", "no-such-project"});
  ASSERT_NE(r.code, 0) << r;
  const nlohmann::json err =
      nlohmann::json::parse(r.err.substr(r.err.rfind("{\"error\"")), nullptr, false);
  ASSERT_FALSE(err.is_discarded()) << r.err;
  EXPECT_TRUE(err["error"]["exitCode"].is_number()) << r.err;
}

// A key long enough to lie across the cut of an error text is masked
// whole, in text and in the JSON error object.
TEST_F(MaskingTest, AnEchoedKeyAcrossTheCutOfAnErrorIsMaskedWhole) {
  // The answer is "refused credentials: Bearer <key>", cut at 512 bytes.
  const std::string key = "sk-" + std::string(600, 'q');
  UseKey(key);
  ASSERT_TRUE(fake::InstallHostile(Fake(), "echo-key").ok());
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"project", "get", "6650a1b2-c3d4-4e5f-8102-0301000000ec"};
    if (json) args.insert(args.begin(), {"--output-format", "json"});
    auto r = Run(args);
    EXPECT_NE(r.code, 0) << r;
    EXPECT_FALSE(Has(r.out + r.err, "sk-qq")) << r;
    EXPECT_TRUE(Has(r.err, "refused credentials: Bearer ****")) << r;
  }
}

// The lines that show a service's text cut to a length mask the key
// first: a key lying across the cut shows as the mask, not as its first
// bytes. Each row names the JSON form of the list, the member whose text
// is cut, and where the line cuts it.
TEST_F(MaskingTest, AKeyAcrossTheCutOfALineIsMaskedWhole) {
  const std::string prompt =
      "Find where the tokenizer copies each string twice and make it copy once, then measure the "
      "gain on the large inputs";
  struct Case {
    std::vector<std::string> setup;  // what makes the text, if the data has none
    std::vector<std::string> args;
    std::string member;
    size_t cut;  // the bytes the line keeps of a longer text
  } cases[] = {
      {{}, {"discovery", "list", "-p", data::kProjectFastjson}, "taskDescription", 59},
      {{"plan", "create", "-p", data::kProjectFastjson, "--prompt", prompt},
       {"plan", "list", "-p", data::kProjectFastjson},
       "planningPrompt",
       80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    auto setup = [&] {
      if (c.setup.empty()) return;
      auto made = Run(c.setup);
      ASSERT_EQ(made.code, 0) << made;
    };
    setup();
    std::vector<std::string> json = c.args;
    json.insert(json.begin(), {"--output-format", "json"});
    auto r = Run(json);
    ASSERT_EQ(r.code, 0) << r;
    std::string text;
    const nlohmann::json list = nlohmann::json::parse(r.out);
    for (const nlohmann::json& d : list["docs"]) {
      const std::string t = d.value(c.member, "");
      if (t.size() > c.cut + 10) text = t;
    }
    ASSERT_FALSE(text.empty()) << "no text to cut in " << r.out;
    for (size_t before : {1, 4, 7}) {
      // A key of 12 bytes starting `before` bytes ahead of the cut.
      const std::string key = text.substr(c.cut - before, 12);
      UseKey(key);
      setup();
      r = Run(c.args);
      ASSERT_EQ(r.code, 0) << r;
      EXPECT_TRUE(Has(r.out, text.substr(0, c.cut - before) + "*")) << key << "\n" << r.out;
      EXPECT_FALSE(Has(r.out, text.substr(0, c.cut - before) + key.substr(0, 1))) << key << "\n"
                                                                                  << r.out;
    }
    UseKey(testing::kAPIKey);
  }
}

// The files written from a service's text (-o) hold no key; the bytes
// reported are those written.
TEST_F(MaskingTest, OutputFilesHoldNoKey) {
  struct Case {
    std::string key;
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {"scanning", {"plan", "export", data::kPlanReadyID}, "# SIMD string ****\n"},
      {"unchecked", {"maintain", "rules", "get", "RUL-1", "-p", "fastjson"}, "No **** buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    UseKey(c.key);
    const std::string path = WorkDir() + "/out-" + std::to_string(c.key.size()) + ".md";
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--output-format", "json"});
    args.insert(args.end(), {"-o", path});
    auto r = Run(args);
    ASSERT_EQ(r.code, 0) << r;
    auto written = lib::sys::ReadFile(path);
    ASSERT_TRUE(written.ok());
    EXPECT_FALSE(Has(*written, c.key)) << *written;
    EXPECT_TRUE(Has(*written, c.shown)) << *written;
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["bytes"], written->size()) << r.out;
  }
}

}  // namespace
}  // namespace commands
