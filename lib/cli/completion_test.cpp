// The completion scripts, run in a real bash, zsh and fish against a small program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "lib/base/eventually_test.h"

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

// The help of the demo's `completion <shell>`.
std::string CompletionHelp(const std::string& shell) {
  return Run("PATH='" + DemoDir() + "':/usr/bin:/bin cli_demo completion " + shell + " --help");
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

// An interactive zsh in a tmux pane of its own, started with `zshrc` in a
// throwaway ZDOTDIR that also holds site/, a folder for fpath.
class ZshSession {
 public:
  explicit ZshSession(const std::string& zshrc) {
    char tmpl[] = "/tmp/zsh_completion_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    Run("mkdir '" + dir_ + "/site'");
    Run("PATH='" + DemoDir() + "':/usr/bin:/bin cli_demo completion zsh >'" + dir_ +
        "/site/_cli_demo'");
    std::ofstream(dir_ + "/.zshrc") << "PS1='ready> '\n" << zshrc;
    // Some systems' global zshrc runs compinit; here only the case's own does.
    std::ofstream(dir_ + "/.zshenv") << "skip_global_compinit=1\n";
    Run("tmux -S '" + Socket() + "' -f /dev/null new-session -d -x 100 -y 20 env -i HOME='" + dir_ +
        "' ZDOTDIR='" + dir_ + "' TERM=xterm PATH='" + DemoDir() + "':/usr/bin:/bin zsh -i");
  }
  ~ZshSession() {
    if (dir_.empty()) return;
    Run("tmux -S '" + Socket() + "' kill-server 2>/dev/null");
    Run("rm -rf '" + dir_ + "'");
  }
  const std::string& Dir() const { return dir_; }
  std::string Screen() { return Run("tmux -S '" + Socket() + "' capture-pane -p -t 0"); }
  void Send(const std::string& keys) { Run("tmux -S '" + Socket() + "' send-keys -t 0 " + keys); }
  // Waits until the screen shows `text`; whether it did, and the last screen.
  bool WaitFor(const std::string& text, std::string* screen) {
    return lib::base::testing::Eventually([&] {
      *screen = Screen();
      return screen->find(text) != std::string::npos;
    });
  }

 private:
  std::string Socket() const { return dir_ + "/tmux.sock"; }
  std::string dir_;
};

// The script installed on fpath completes on the first Tab of a new shell,
// when compinit autoloads it; sourced, it registers itself and completes too,
// also in a shell where no compinit has run, which it then runs itself.
TEST(ZshCompletion, CompletesOnTheFirstTab) {
  if (system("command -v zsh >/dev/null 2>&1") != 0 ||
      system("command -v tmux >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "zsh or tmux is not installed: the zsh completion script went untested "
                    "(scripts/install-deps installs both)";
  }
  // The line the help gives, as a user pastes it; the help says what it
  // does where no compinit has run.
  const std::string help = CompletionHelp("zsh");
  EXPECT_NE(help.find("'autoload -Uz compinit && compinit -i'"), std::string::npos) << help;
  const size_t at = help.find("\tsource <(");
  ASSERT_NE(at, std::string::npos) << help;
  const std::string line = help.substr(at + 1, help.find('\n', at) - at - 1);
  EXPECT_EQ(line, "source <(cli_demo completion zsh)");
  struct Case {
    std::string name, zshrc;
  } cases[] = {
      {"autoloaded", "fpath=(\"$ZDOTDIR/site\" $fpath)\nautoload -U compinit && compinit -u\n"},
      {"sourced", "autoload -U compinit && compinit -u\nsource \"$ZDOTDIR/site/_cli_demo\"\n"},
      {"sourced without compinit",
       "(( ${+functions[compdef]} )) || print 'no compdef yet'\n" + line + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZshSession zsh(c.zshrc);
    ASSERT_FALSE(zsh.Dir().empty());
    std::string screen;
    // (tmux leaves out the blanks at the end of a row.)
    ASSERT_TRUE(zsh.WaitFor("ready>", &screen)) << screen;
    if (c.name == "sourced without compinit") {
      EXPECT_NE(screen.find("no compdef yet"), std::string::npos) << screen;
    }
    zsh.Send("'cli_demo pro' Tab");
    EXPECT_TRUE(zsh.WaitFor("ready> cli_demo project", &screen)) << screen;
    zsh.Send("'get a' Tab");
    EXPECT_TRUE(zsh.WaitFor("ready> cli_demo project get alpha", &screen)) << screen;
    // Nothing went wrong on the way: no missing compdef, no question about
    // insecure folders.
    EXPECT_EQ(screen.find("not found"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("insecure"), std::string::npos) << screen;
  }
}

}  // namespace
