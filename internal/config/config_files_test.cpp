// Settings files that are broken or are not files at all.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/config/testenv_test.h"

namespace config {
namespace {

class SettingsFilesTest : public testing::SettingsTest {};

TEST_F(SettingsFilesTest, AUserFileThatCannotBeReadIsAnErrorNamingIt) {
  const std::string file = DefaultFile();
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  } cases[] = {
      {"an unclosed quote",
       [&] { Write(file, "CORVANE_BASE_URL=https://a.example\nCORVANE_API_KEY=\"k\n"); },
       file + ": line 2: unterminated quoted value"},
      {"a NUL", [&] { Write(file, std::string("CORVANE_API_KEY=k\0x\n", 20)); },
       file + ": line 1: NUL character"},
      {"a FIFO",
       [&] {
         Write(file, "");
         ASSERT_EQ(unlink(file.c_str()), 0);
         ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
       },
       "read " + file + ": not a regular file"},
      {"a link to /dev/zero",
       [&] {
         Write(file, "");
         ASSERT_EQ(unlink(file.c_str()), 0);
         ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0);
       },
       "read " + file + ": not a regular file"},
      {"a file past 1 MiB",
       [&] { Write(file, "CORVANE_API_KEY=" + std::string(size_t{1} << 20, 'k') + "\n"); },
       "read " + file + ": larger than 1 MiB"},
  };
  for (auto& c : cases) {
    c.make();
    auto cfg = LoadFrom("");
    ASSERT_FALSE(cfg.ok()) << c.name;
    EXPECT_EQ(cfg.error().Text(), "cannot read config file \"" + file + "\": " + c.cause) << c.name;
    EXPECT_NE(lib::base::As<ConfigFileError>(cfg.error()), nullptr) << c.name;
    // The readers of single values see nothing, and do not hang.
    EXPECT_EQ(StoredAPIKey(file), "") << c.name;
    (void)unlink(file.c_str());
  }
}

TEST_F(SettingsFilesTest, SpecialProjectFilesAndDotEnvArePassedOver) {
  Write(DefaultFile(), "CORVANE_BASE_URL=https://a.example\nCORVANE_API_KEY=k\n");
  ASSERT_EQ(mkfifo((work_ + "/.corvane.env").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (work_ + "/.env").c_str()), 0);
  auto cfg = LoadFrom("");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->SourceFiles, (std::vector<std::string>{DefaultFile()}));
  EXPECT_EQ(IgnoredEnvURL(), "");
  EXPECT_TRUE(IgnoredProjectSettings().empty());
  EXPECT_EQ(StoredOutputFormat(""), "");
}

TEST_F(SettingsFilesTest, WritersRefuseNamesTheRuleRefuses) {
  for (const char* name : {"UPPER", "a b", "-rf", "../../x"}) {
    Set("CORVANE_ENV", name);
    auto p = WritableEnvPath();
    ASSERT_FALSE(p.ok()) << name;
    EXPECT_EQ(p.error().Text(), std::string("invalid environment name \"") + name +
                                    "\": use lowercase letters, digits, '.', '-', '_'");
  }
  Set("CORVANE_ENV", "staging-2");
  EXPECT_EQ(*WritableEnvPath(), ConfigRoot() + "/envs/staging-2.env");
}

TEST_F(SettingsFilesTest, AddressesShowNoPassword) {
  EXPECT_EQ(RedactedURL("http://user:s3cret@host.example:8080/x"),
            "http://user:xxxxx@host.example:8080/x");
  EXPECT_EQ(RedactedURL("https://user@host.example"), "https://user@host.example");
  EXPECT_EQ(RedactedURL("https://host.example/"), "https://host.example/");
  EXPECT_EQ(RedactedURL("not a url at all"), "not a url at all");
}

}  // namespace
}  // namespace config
