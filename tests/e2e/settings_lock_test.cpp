// Settings writers running at the same time: none may lose another's value.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/e2e/harness_test.h"

// Starts one "config set" process for each of a dozen settings, all on the same settings file, and
// then checks that the file holds every value. The processes are spawned directly because Run
// comes back with a finished result, which would put the writers one after another. All are
// started before the first is waited for, and the file is read after the last has ended.
extern char** environ;

namespace e2e {
namespace {

class SettingsLockTest : public CLITest {};

TEST_F(SettingsLockTest, ParallelConfigSetsKeepEveryValue) {
  // No writer sets this line, so it shows that existing settings survive as well.
  WriteFile(DefaultFile(), "CORVANE_BASE_URL=https://corvane.example\n");
  // Every writer one setting of its own; the retry count takes distinct values.
  const std::vector<std::pair<std::string, std::string>> sets = {
      {"CORVANE_API_KEY", "key-1"},        {"CORVANE_DEBUG", "true"},
      {"CORVANE_OUTPUT_FORMAT", "text"},   {"CORVANE_TIMEOUT", "31s"},
      {"CORVANE_RETRY_ATTEMPTS", "4"},     {"CORVANE_RETRY_DELAY", "2s"},
      {"CORVANE_MODEL_TYPE", "m-7"},       {"CORVANE_API_URL", "https://api.example"},
      {"STRELL_URL", "https://s.example"}, {"USER_MGMT_URL", "https://u.example"},
      {"CORVANE_SSL_VERIFY", "true"},      {"CORVANE_ALLOW_INSECURE_HTTP", "false"}};
  std::vector<std::string> envs = {"HOME=" + home_, "PATH=/usr/bin:/bin"};
  std::vector<char*> cenv;
  // The pointers lead into the strings of envs, so the loop needs a reference and envs must not
  // change while cenv is in use.
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::vector<pid_t> pids;
  for (const auto& [key, value] : sets) {
    std::vector<std::string> argv = {CORVANE_BIN, "config", "set", key, value};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // There is no wait here, which lets the writers overlap. posix_spawn returns an error number,
    // 0 for success.
    ASSERT_EQ(posix_spawn(&pid, CORVANE_BIN, &actions, nullptr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only for a process that exited normally, so that is tested
    // first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string file = ReadFile(DefaultFile());
  EXPECT_TRUE(Contains(file, "CORVANE_BASE_URL=https://corvane.example\n")) << file;
  for (const auto& [key, value] : sets) {
    EXPECT_TRUE(Contains(file, key + "=" + value)) << key << "\n" << file;
  }
}

}  // namespace
}  // namespace e2e
