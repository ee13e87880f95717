// The completion scripts, run in a real bash and fish against a small program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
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

std::string DemoDir() {
  const std::string demo = CLI_DEMO;
  return demo.substr(0, demo.rfind('/'));
}

std::string Complete(const std::string& words, int cword) {
  const std::string dir = DemoDir();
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

// What fish offers for `line` in the folder `work`: the first column only,
// as fish adds descriptions of its own to some.
std::string FishComplete(const std::string& line, const std::string& work) {
  std::string script = "set -x PATH '" + DemoDir() + "' /usr/bin /bin; cd '" + work +
                       "'; cli_demo completion fish | source; complete -C '" + line +
                       "' | string split -f1 \\t";
  return Run("fish --no-config -c \"$(cat <<'EOS'\n" + script + "\nEOS\n)\" 2>&1");
}

// fish offers file names where a flag or an argument takes one, and only the
// program's candidates where it names them or rules files out.
TEST(FishCompletion, OffersFilesWhereTheProgramAllowsThem) {
  if (system("command -v fish >/dev/null 2>&1") != 0) GTEST_SKIP() << "fish is not installed";
  char tmpl[] = "/tmp/fish_completion_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string work = tmpl;
  std::ofstream(work + "/notes.txt") << "x";
  struct Case {
    std::string line, want;
  } cases[] = {
      {"cli_demo project get --out ", "notes.txt\n"},
      {"cli_demo project get no", "notes.txt\n"},
      {"cli_demo project no", ""},
      {"cli_demo project get ", "alpha\nbeta\n"},
      {"cli_demo project ", "get\nlist\n"},
      {"cli_demo project list --pa", "--page\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FishComplete(c.line, work), c.want);
  }
  std::remove((work + "/notes.txt").c_str());
  rmdir(work.c_str());
}

}  // namespace
