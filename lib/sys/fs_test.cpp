// Tests of the file helpers: the configuration folder, atomic writes,
// folders.

#include "lib/sys/fs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lib::sys {
namespace {

// A fresh folder for one test, removed afterwards.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MkdirTemp("", "corvane-fs-*").value(); }
  void TearDown() override { EXPECT_TRUE(RemoveAll(dir_).ok()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps a copy of the old value, because setenv and unsetenv may invalidate the pointer getenv
  // returned. The name is held as a bare pointer and has to outlive the object, as the string
  // literals used here do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty optional means the variable was not set, which the destructor restores with unsetenv; an
  // empty string means it was set to nothing.
  std::optional<std::string> old_;
};

// Uses lstat, so a symlink reports its own mode and not its target's. The value includes the file
// type bits: callers mask with 07777 for permissions or pass it whole to S_ISREG.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// An empty or relative XDG_CONFIG_HOME falls back to HOME. The error text depends on which
// variable was at fault: with both empty or unset it names both, but a relative XDG value without
// HOME names HOME alone.
TEST(UserConfigDirTest, Cases) {
  const struct {
    const char* xdg;
    const char* home;
    const char* want;  // the folder, or the error text
    bool ok;
  } cases[] = {
      {"/xdg/conf", "/home/u", "/xdg/conf", true},
      {nullptr, "/home/u", "/home/u/.config", true},
      {"", "/home/u", "/home/u/.config", true},
      {"relative/conf", "/home/u", "/home/u/.config", true},
      {nullptr, nullptr, "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
      {"", "", "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
      {"relative/conf", nullptr, "$HOME is not defined", false},
  };
  for (const auto& c : cases) {
    // Both objects end with the iteration, so each case starts from the process's real
    // environment.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto got = UserConfigDir();
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(c.ok ? *got : got.error().Text(), c.want);
  }
  ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(UserHomeDir().error().Text(), "$HOME is not defined");
}

TEST_F(FsTest, AtomicWriteReplacesASymlinkNotItsTarget) {
  std::string target = Path("target.env");
  std::string link = Path("link.env");
  ASSERT_TRUE(WriteFileAtomic(target, "ORIGINAL=1\n", 0644).ok());
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  // The rename swaps the folder entry called link.env, so the link itself becomes a regular file
  // with mode 0600, while its former target keeps its content and its 0644.
  ASSERT_TRUE(WriteFileAtomic(link, "NEW=2\n", 0600).ok());
  EXPECT_EQ(ReadFile(target).value(), "ORIGINAL=1\n");
  EXPECT_EQ(ModeOf(target) & 07777, 0644u);
  EXPECT_TRUE(S_ISREG(ModeOf(link)));
  EXPECT_EQ(ModeOf(link) & 07777, 0600u);
  EXPECT_EQ(ReadFile(link).value(), "NEW=2\n");
  // Nothing but the two files is left in the folder.
  auto entries = ReadDir(dir_).value();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "link.env");
  EXPECT_EQ(entries[1].name, "target.env");
}

TEST_F(FsTest, AtomicWriteModesAndFailures) {
  // Under this umask a plain create with 0644 would end up as 0600, so the check below shows that
  // the mode is set explicitly. The umask belongs to the whole process and is put back before
  // anything else runs.
  mode_t old = umask(077);
  std::string p = Path("pointer");
  EXPECT_TRUE(WriteFileAtomic(p, "staging\n", 0644).ok());
  umask(old);
  EXPECT_EQ(ModeOf(p) & 07777, 0644u);  // exact, whatever the umask
  // Replacing an existing file takes the mode from this call, not from the file it replaces, and
  // empty data gives an empty file rather than an error.
  EXPECT_TRUE(WriteFileAtomic(p, "", 0600).ok());
  EXPECT_EQ(ReadFile(p).value(), "");
  EXPECT_EQ(ModeOf(p) & 07777, 0600u);

  // The failure names the path the caller asked for, not the temporary file that could not be
  // created beside it.
  auto missing = WriteFileAtomic(Path("no/such/file"), "x", 0600);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + Path("no/such/file") + ": no such file or directory");
  EXPECT_TRUE(lib::base::Is(missing.error(), ErrNotExist));

  ASSERT_TRUE(MkdirAll(Path("adir"), 0755).ok());
  // Here the temporary file can be written and only the rename onto a folder fails, which
  // exercises the cleanup after a late failure.
  auto overDir = WriteFileAtomic(Path("adir"), "x", 0600);
  ASSERT_FALSE(overDir.ok());
  EXPECT_EQ(overDir.error().Text(), "rename " + Path("adir") + ": is a directory");
  // The two entries are "pointer" and "adir".
  EXPECT_EQ(ReadDir(dir_).value().size(), 2u);  // the temporary file is gone
}

// Past a file-size limit (with SIGXFSZ ignored, as the program runs) a write
// fails naming its target, and nothing written for it stays behind.
TEST_F(FsTest, WritesPastAFileSizeLimitFailAndLeaveNothing) {
  ASSERT_TRUE(WriteFileAtomic(Path("kept"), "old", 0600).ok());
  const std::string data(4096, 'x');
  struct Case {
    const char* name;
    std::function<lib::base::Status()> write;
    std::string target;
  } cases[] = {
      {"atomic", [&] { return WriteFileAtomic(Path("kept"), data, 0600); }, Path("kept")},
      {"exclusive", [&] { return WriteFileExclusive(Path("new"), data, 0644); }, Path("new")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The limit and the signal setting are applied in a child process, since a lowered hard limit
    // could not be raised again for the tests that follow. The child sends its result text back
    // through the pipe.
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // By default SIGXFSZ ends the process; once ignored, the write returns EFBIG, whose text is
      // "file too large".
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim {};
      // With 4096 bytes to write and 1000 allowed, the file can be partly filled before the error,
      // so there is something to clean up.
      lim.rlim_cur = lim.rlim_max = 1000;
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
      lib::base::Status st = c.write();
      std::string text = st.ok() ? "ok" : st.error().Text();
      (void)!write(fds[1], text.data(), text.size());
      // _exit leaves without running TearDown or exit handlers, so the child can't delete the
      // folder its parent still uses.
      _exit(0);
    }
    // The parent must drop its own copy of the write end, or the read loop below would never see
    // the end of the pipe.
    close(fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Exit status 2 means setrlimit itself failed, so the text read would prove nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "write " + c.target + ": file too large");
    auto names = ReadDir(dir_);
    ASSERT_TRUE(names.ok());
    std::vector<std::string> got;
    for (const FileInfo& fi : *names) got.push_back(fi.name);
    // The same list holds for both cases: the atomic write removed its temporary file and the
    // exclusive one removed "new". The old content of "kept" shows that no partial data reached
    // it.
    EXPECT_EQ(got, std::vector<std::string>{"kept"});
    EXPECT_EQ(ReadFile(Path("kept")).value_or("?"), "old");
  }
}

TEST_F(FsTest, MkdirAllAndRemove) {
  std::string deep = Path("a/b/c");
  ASSERT_TRUE(MkdirAll(deep, 0755).ok());
  EXPECT_TRUE(Stat(deep)->isDir);
  EXPECT_TRUE(MkdirAll(deep + "/", 0755).ok());  // existing: no error
  ASSERT_TRUE(WriteFileAtomic(Path("a/file"), "x", 0600).ok());
  auto onFile = MkdirAll(Path("a/file"), 0755);
  ASSERT_FALSE(onFile.ok());
  EXPECT_EQ(onFile.error().Text(), "mkdir " + Path("a/file") + ": not a directory");
  auto underFile = MkdirAll(Path("a/file/sub"), 0755);
  // The error names the file standing in the way, a/file, and not the deeper path that was
  // requested.
  EXPECT_EQ(underFile.error().Text(), "mkdir " + Path("a/file") + ": not a directory");

  EXPECT_TRUE(Remove(Path("a/file")).ok());
  auto gone = Remove(Path("a/file"));
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(lib::base::Is(gone.error(), ErrNotExist));
  EXPECT_EQ(gone.error().Text(), "remove " + Path("a/file") + ": no such file or directory");
  // The folder still holds b/c, so Remove refuses it, and ENOTEMPTY matches ErrExist.
  auto notEmpty = Remove(Path("a"));
  EXPECT_TRUE(lib::base::Is(notEmpty.error(), ErrExist));
  EXPECT_TRUE(Remove(deep).ok());

  auto read = ReadFile(Path("nothing"));
  EXPECT_EQ(read.error().Text(), "open " + Path("nothing") + ": no such file or directory");
  // The payload gives the operation and errno separately, so callers need not parse the text.
  const PathError* pe = lib::base::As<PathError>(read.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->op, "open");
  EXPECT_EQ(pe->code, ENOENT);
}

TEST_F(FsTest, ReadDirSortsAndKeepsKinds) {
  ASSERT_TRUE(WriteFileAtomic(Path("b.env"), "", 0600).ok());
  ASSERT_TRUE(WriteFileAtomic(Path("a.env"), "", 0600).ok());
  ASSERT_TRUE(MkdirAll(Path("c.env"), 0755).ok());
  // The link points at a regular file in the same folder, yet must be listed as a link only: kinds
  // describe the entry, not its target.
  ASSERT_EQ(symlink("a.env", Path("d.env").c_str()), 0);
  auto entries = ReadDir(dir_);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 4u);
  const struct {
    const char* name;
    bool dir, reg, link;
  } want[] = {{"a.env", false, true, false},
              {"b.env", false, true, false},
              {"c.env", true, false, false},
              {"d.env", false, false, true}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*entries)[i].name, want[i].name);
    EXPECT_EQ((*entries)[i].isDir, want[i].dir) << want[i].name;
    EXPECT_EQ((*entries)[i].isRegular, want[i].reg) << want[i].name;
    EXPECT_EQ((*entries)[i].isSymlink, want[i].link) << want[i].name;
  }
  EXPECT_TRUE(lib::base::Is(ReadDir(Path("none")).error(), ErrNotExist));
  // RemoveAll takes the link, not what it points at.
  std::string outside = MkdirTemp("", "corvane-outside-*").value();
  ASSERT_TRUE(WriteFileAtomic(outside + "/keep", "k", 0600).ok());
  // The link sits inside the folder about to be removed and leads outside it, so following it
  // would delete "keep".
  ASSERT_EQ(symlink(outside.c_str(), Path("c.env/out").c_str()), 0);
  EXPECT_TRUE(RemoveAll(Path("c.env")).ok());
  EXPECT_EQ(ReadFile(outside + "/keep").value(), "k");
  EXPECT_TRUE(RemoveAll(outside).ok());
  EXPECT_TRUE(RemoveAll(outside).ok());  // missing: no error
}

}  // namespace
}  // namespace lib::sys
