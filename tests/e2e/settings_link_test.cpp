// A settings file that is a symbolic link, as a dotfile manager leaves it:
// the writers change the file it leads to and keep the link.
#include <sys/stat.h>
#include <unistd.h>

#include "lib/sys/fs.h"
#include "tests/e2e/harness_test.h"

namespace e2e {
namespace {

const std::string kLinkKey = "good-key-123";

class SettingsLinkTest : public CLITest {
 protected:
  void SetUp() override {
    CLITest::SetUp();
    srv = StartFake(kLinkKey);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(lib::sys::MkdirAll(ConfigDir(), 0700).ok());
  }
  void TearDown() override {
    if (srv) srv->Stop();
    CLITest::TearDown();
  }
  void LinkSettingsTo(const std::string& target) {
    unlink(DefaultFile().c_str());
    ASSERT_EQ(symlink(target.c_str(), DefaultFile().c_str()), 0);
  }
  // Where the settings link leads; empty when it is not a link.
  std::string LinkTarget() const {
    char buf[4096];
    ssize_t n = readlink(DefaultFile().c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
  }
  static std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : List(dir)) {
      if (Contains(n, ".tmp-")) out.push_back(n);
    }
    return out;
  }

  std::unique_ptr<fake::Server> srv;
};

TEST_F(SettingsLinkTest, WritersChangeTheLinkedFileAndKeepTheLink) {
  const std::string dotfiles = work_ + "/dotfiles";
  const std::string file = dotfiles + "/corvane.env";
  ASSERT_EQ(mkdir(dotfiles.c_str(), 0755), 0);
  WriteFile(file, "CORVANE_DEBUG=false\n", 0644);
  // Through a chain of two links.
  ASSERT_EQ(symlink(file.c_str(), (dotfiles + "/current.env").c_str()), 0);
  LinkSettingsTo(dotfiles + "/current.env");

  Result set = Run({"config", "set", "CORVANE_DEBUG", "true"});
  ASSERT_EQ(set.code, 0) << set;
  EXPECT_EQ(LinkTarget(), dotfiles + "/current.env");
  EXPECT_EQ(ReadFile(file), "CORVANE_DEBUG=true\n");
  EXPECT_EQ(ModeOf(file), 0600);

  Result login = Run({"login", "--url", srv->BaseURL(), "--api-key", kLinkKey});
  ASSERT_EQ(login.code, 0) << login;
  EXPECT_EQ(LinkTarget(), dotfiles + "/current.env");
  EXPECT_TRUE(Contains(ReadFile(file), "CORVANE_API_KEY=" + kLinkKey + "\n")) << ReadFile(file);
  EXPECT_EQ(ModeOf(file), 0600);

  // Nothing of the writers stays beside the file: the lock is the link's,
  // in the program's own folder, and the temporary file is renamed away.
  EXPECT_EQ(List(dotfiles), (std::vector<std::string>{"corvane.env", "current.env"}));
  EXPECT_EQ(Temporaries(ConfigDir()), std::vector<std::string>{});

  // Nor when the write fails (here under a file-size limit).
  Input limited;
  limited.fileSizeLimit = 8;
  Result failed = Run({"config", "set", "CORVANE_DEBUG", "false"}, limited);
  EXPECT_EQ(failed.code, 1) << failed;
  EXPECT_TRUE(Contains(ReadFile(file), "CORVANE_DEBUG=true\n")) << ReadFile(file);
  EXPECT_EQ(List(dotfiles), (std::vector<std::string>{"corvane.env", "current.env"}));
}

TEST_F(SettingsLinkTest, ALinkToAnythingButARegularFileIsRefusedNamingIt) {
  const std::string folder = work_ + "/a-folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const struct {
    std::string target, why;
  } targets[] = {
      {folder, ": it is a symbolic link to " + folder + ", which is not a regular file"},
      {work_ + "/missing.env",
       ": it is a symbolic link to nothing (" + work_ + "/missing.env does not exist)"},
  };
  for (const auto& [target, why] : targets) {
    SCOPED_TRACE(target);
    LinkSettingsTo(target);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config", "set", "CORVANE_DEBUG", "true"},
          std::vector<std::string>{"login", "--url", srv->BaseURL(), "--api-key", kLinkKey}}) {
      Result r = Run(args);
      EXPECT_EQ(r.code, 1) << r;
      EXPECT_TRUE(Contains(r.err, "refusing to write " + DefaultFile() + why)) << r;
      EXPECT_EQ(LinkTarget(), target);
    }
    EXPECT_FALSE(Exists(work_ + "/missing.env"));
    EXPECT_EQ(List(folder), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace e2e
