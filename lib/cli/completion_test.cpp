// The bash completion script, run in a real bash against a small program.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::array<char, 256> buf{};
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  pclose(p);
  return out;
}

std::string Complete(const std::string& words, int cword) {
  const std::string demo = CLI_DEMO;
  const std::string dir = demo.substr(0, demo.rfind('/'));
  std::string script = "export PATH='" + dir +
                       "':/usr/bin:/bin; "
                       "source <(cli_demo completion bash | sed 's/^complete -F .*$//'); "
                       "COMP_WORDS=(" +
                       words + "); COMP_CWORD=" + std::to_string(cword) +
                       "; "
                       "__cli_demo_complete; printf '%s\\n' \"${COMPREPLY[@]}\"";
  return Run("bash -c \"$(cat <<'EOS'\n" + script + "\nEOS\n)\" 2>&1");
}

TEST(BashCompletion, CompletesSubCommandsFlagsAndValues) {
  struct Case {
    std::string words;
    int cword;
    std::string want;
  } cases[] = {
      {"cli_demo pro", 1, "project\n"},
      {"cli_demo project ''", 2, "get\nlist\n"},
      {"cli_demo project list --pa", 3, "--page\n"},
      {"cli_demo project get a", 3, "alpha\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(Complete(c.words, c.cword), c.want);
  }
}

}  // namespace
