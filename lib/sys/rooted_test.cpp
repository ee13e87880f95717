// Tests of the rooted file helpers: reads and writes below a root that never
// follow a link nor leave the root, and new files that replace only what
// they may.

#include "lib/sys/rooted.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "lib/base/text.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace lib::sys {
namespace {

class RootedTest : public ::testing::Test {
 protected:
  // root/a.txt, root/dir/b.txt, root/link.txt -> outside/secret.txt,
  // root/linkdir -> outside; outside/secret.txt holds "secret".
  void SetUp() override {
    dir_ = MkdirTemp("", "corvane-rooted-*").value();
    root_ = dir_ + "/root";
    outside_ = dir_ + "/outside";
    ASSERT_TRUE(MkdirAll(root_ + "/dir", 0755).ok());
    ASSERT_TRUE(MkdirAll(outside_, 0755).ok());
    Write(root_ + "/a.txt", "A");
    Write(root_ + "/dir/b.txt", "B");
    Write(outside_ + "/secret.txt", "secret");
    ASSERT_EQ(::symlink((outside_ + "/secret.txt").c_str(), (root_ + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.c_str(), (root_ + "/linkdir").c_str()), 0);
  }
  void TearDown() override { EXPECT_TRUE(RemoveAll(dir_).ok()); }

  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Read(const std::string& path) {
    auto got = ReadFile(path);
    return got.ok() ? *got : "<missing>";
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  }
  // "{root}" in a wanted text stands for the root folder.
  std::string Expand(const std::string& text) const {
    return lib::base::ReplaceAll(text, "{root}", root_);
  }
  // Nothing outside the root was written or replaced.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(Read(outside_ + "/secret.txt"), "secret");
    auto names = ReadDir(outside_);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names->size(), 1u);
  }

  std::string dir_, root_, outside_;
};

using lib::base::Status;

// What each case expects: the content read (or written), or the error's
// text and its sentinel.
struct Want {
  std::string content;  // on success
  std::string err;      // the exact error text; empty: success
  const lib::base::Error* is;
};
const lib::base::Error* const kAny = nullptr;  // an error without a sentinel to match

TEST_F(RootedTest, ReadsBelowTheRootOnly) {
  const struct {
    const char* rel;
    Want want;
  } cases[] = {
      {"a.txt", {"A", "", kAny}},
      {"dir/b.txt", {"B", "", kAny}},
      {"./dir//b.txt", {"B", "", kAny}},
      {"dir/../a.txt", {"A", "", kAny}},
      // A symlinked leaf is not read, a symlinked parent not passed.
      {"link.txt", {"", "link.txt is a symbolic link, which is not read", &ErrSymlink}},
      {"linkdir/secret.txt",
       {"", "refusing to use linkdir/secret.txt: linkdir is a symbolic link", &ErrSymlink}},
      // ".." and absolute paths never leave the root.
      {"../outside/secret.txt",
       {"", "../outside/secret.txt is outside the root {root}", &ErrOutsideRoot}},
      {"dir/../../outside/secret.txt",
       {"", "dir/../../outside/secret.txt is outside the root {root}", &ErrOutsideRoot}},
      {"/etc/hostname", {"", "/etc/hostname is outside the root {root}", &ErrOutsideRoot}},
      // Only regular files are read.
      {"", {"", "read {root}: is a directory", kAny}},
      {"dir", {"", "read {root}/dir: is a directory", kAny}},
      {"missing.txt", {"", "open {root}/missing.txt: no such file or directory", &ErrNotExist}},
  };
  for (const auto& c : cases) {
    auto got = ReadRootedFile(root_, c.rel);
    if (c.want.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.rel << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want.content) << c.rel;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.rel;
    EXPECT_EQ(got.error().Text(), Expand(c.want.err)) << c.rel;
    if (c.want.is) {
      EXPECT_TRUE(lib::base::Is(got.error(), *c.want.is)) << c.rel;
    }
  }
}

// A FIFO in a file's place is refused without waiting for a writer; were
// the read to wait in open, the test lets it go by opening the other end.
TEST_F(RootedTest, AFIFOIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((root_ + "/dir/fifo").c_str(), 0600), 0);
  std::promise<lib::base::Result<std::string>> done;
  std::thread reader([&] { done.set_value(ReadRootedFile(root_, "dir/fifo")); });
  auto got = done.get_future();
  bool waited = got.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
  if (waited) {
    int w = ::open((root_ + "/dir/fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  reader.join();
  EXPECT_FALSE(waited) << "the read waited for a writer";
  auto result = got.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Text(), "read " + root_ + "/dir/fifo: not a regular file");
  EXPECT_TRUE(lib::base::Is(result.error(), ErrNotRegular));
}

// Large files are read into a buffer made present at once: every size
// around that threshold and the page size comes back whole.
TEST_F(RootedTest, ReadsFilesOfAnySize) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4097}, size_t{256 * 1024 - 1},
                      size_t{256 * 1024}, size_t{(1 << 20) + 3}}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    Write(root_ + "/sized.bin", content);
    auto got = ReadRootedFile(root_, "sized.bin");
    ASSERT_TRUE(got.ok()) << size << ": " << got.error().Text();
    EXPECT_EQ(got->size(), size);
    EXPECT_TRUE(*got == content) << size;
  }
}

TEST_F(RootedTest, WritesBelowTheRootNeverThroughALink) {
  const struct {
    const char* rel;
    Want want;
    const char* written;  // the file that then holds the content, below the root
  } cases[] = {
      {"a.txt", {"new a", "", kAny}, "a.txt"},
      {"new/deep/c.txt", {"C", "", kAny}, "new/deep/c.txt"},
      {"./dir//d.txt", {"D", "", kAny}, "dir/d.txt"},
      // A link at the leaf is replaced, not followed.
      {"link.txt", {"not a link", "", kAny}, "link.txt"},
      {"linkdir/planted.txt",
       {"", "refusing to use linkdir/planted.txt: linkdir is a symbolic link", &ErrSymlink},
       ""},
      {"../outside/planted.txt",
       {"", "../outside/planted.txt is outside the root {root}", &ErrOutsideRoot},
       ""},
      {"/tmp/planted.txt",
       {"", "/tmp/planted.txt is outside the root {root}", &ErrOutsideRoot},
       ""},
      {"", {"", " is outside the root {root}", &ErrOutsideRoot}, ""},
  };
  for (const auto& c : cases) {
    Status s = WriteRootedFile(root_, c.rel, c.want.content);
    if (c.want.err.empty()) {
      ASSERT_TRUE(s.ok()) << c.rel << ": " << s.error().Text();
      std::string path = root_ + "/" + c.written;
      EXPECT_EQ(Read(path), c.want.content) << c.rel;
      EXPECT_EQ(ModeOf(path), S_IFREG | 0644) << c.rel;
      continue;
    }
    ASSERT_FALSE(s.ok()) << c.rel;
    EXPECT_EQ(s.error().Text(), Expand(c.want.err)) << c.rel;
    if (c.want.is) {
      EXPECT_TRUE(lib::base::Is(s.error(), *c.want.is)) << c.rel;
    }
  }
  EXPECT_EQ(ModeOf(root_ + "/new/deep"), S_IFDIR | 0755);
  ExpectOutsideUntouched();

  // An existing file keeps its mode; a file removed after a failed write
  // is gone, and a link is never removed through.
  ASSERT_EQ(::chmod((root_ + "/a.txt").c_str(), 0600), 0);
  ASSERT_TRUE(WriteRootedFile(root_, "a.txt", "again").ok());
  EXPECT_EQ(ModeOf(root_ + "/a.txt"), S_IFREG | 0600);
  RemoveRootedFile(root_, "a.txt");
  EXPECT_FALSE(Exists(root_ + "/a.txt"));
  RemoveRootedFile(root_, "linkdir/secret.txt");
  RemoveRootedFile(root_, "../outside/secret.txt");
  ExpectOutsideUntouched();
}

// A write that fails partway (here at a file-size limit, as at a full disk)
// leaves the file as it was and nothing beside it.
TEST_F(RootedTest, AFailedWriteLeavesTheFileAsItWas) {
  ASSERT_EQ(::chmod((root_ + "/a.txt").c_str(), 0600), 0);
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status s = WriteRootedFile(root_, "a.txt", "longer than the limit");
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "write " + root_ + "/a.txt: file too large");
  EXPECT_EQ(Read(root_ + "/a.txt"), "A");
  EXPECT_EQ(ModeOf(root_ + "/a.txt"), S_IFREG | 0600);
  auto entries = ReadDir(root_);
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> names;
  for (const FileInfo& e : *entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dir", "link.txt", "linkdir"}));
}

TEST_F(RootedTest, ChecksTheFoldersOnTheWay) {
  const struct {
    const char* rel;
    std::string err;  // empty: passes
  } cases[] = {
      {"dir/b.txt", ""},
      {"dir/not-yet.txt", ""},
      {"link.txt", ""},  // the leaf is the caller's to judge
      {"linkdir/secret.txt", "refusing to use linkdir/secret.txt: linkdir is a symbolic link"},
      {"", " is not a file path"},
      {".", ". is not a file path"},
      {"../x", "../x is outside the root {root}"},
      {"/etc/hostname", "/etc/hostname is outside the root {root}"},
  };
  for (const auto& c : cases) {
    Status s = CheckNoSymlinkParents(root_, c.rel);
    if (c.err.empty()) {
      EXPECT_TRUE(s.ok()) << c.rel << ": " << s.error().Text();
    } else {
      ASSERT_FALSE(s.ok()) << c.rel;
      EXPECT_EQ(s.error().Text(), Expand(c.err)) << c.rel;
    }
  }
}

TEST_F(RootedTest, PathsAndFolders) {
  EXPECT_EQ(PathComponents("./a//b/./c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(PathComponents("").empty());
  for (const char* local : {"a", "a/b", "./a", "a/../b", "a/"}) {
    EXPECT_TRUE(IsLocalPath(local)) << local;
  }
  for (std::string_view foreign :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("../a"), std::string_view("a/../.."), std::string_view("/a"),
        std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(IsLocalPath(foreign)) << foreign;
  }
  auto dir = OpenRootedDir(root_, "dir");
  ASSERT_TRUE(dir.ok()) << dir.error().Text();
  FdGuard guard(*dir);
  EXPECT_EQ(::faccessat(guard.fd, "b.txt", R_OK, 0), 0);
  auto link = OpenRootedDir(root_, "linkdir");
  ASSERT_FALSE(link.ok());
  EXPECT_TRUE(lib::base::Is(link.error(), ErrSymlink)) << link.error().Text();
}

TEST_F(RootedTest, NewFilesReplaceOnlyWhatTheyMay) {
  enum Place { kNothing, kFile, kHardLinked, kSymlink, kFifo, kFolder };
  const struct {
    const char* name;
    Place there;
    Replace replace;
    const lib::base::Error* is;  // null: written
  } cases[] = {
      {"NewFile", kNothing, Replace::Nothing, nullptr},
      {"ExclusiveOverAFile", kFile, Replace::Nothing, &ErrExist},
      {"ExclusiveOverALink", kSymlink, Replace::Nothing, &ErrExist},
      {"ExclusiveOverAFifo", kFifo, Replace::Nothing, &ErrExist},
      {"RegularOverNothing", kNothing, Replace::RegularFile, nullptr},
      {"RegularOverAFile", kFile, Replace::RegularFile, nullptr},
      {"RegularOverAHardLink", kHardLinked, Replace::RegularFile, nullptr},
      {"RegularOverALink", kSymlink, Replace::RegularFile, &ErrSymlink},
      {"RegularOverAFifo", kFifo, Replace::RegularFile, &ErrNotRegular},
      {"RegularOverAFolder", kFolder, Replace::RegularFile, &ErrNotRegular},
      {"AnythingOverALink", kSymlink, Replace::Anything, nullptr},
      {"AnythingOverAFile", kFile, Replace::Anything, nullptr},
  };
  for (const auto& c : cases) {
    std::string path = root_ + "/" + c.name;
    std::string hardLink = root_ + "/" + c.name + ".hard";
    switch (c.there) {
      case kNothing:
        break;
      case kFile:
        Write(path, "old");
        break;
      case kHardLinked:
        Write(path, "old");
        ASSERT_EQ(::link(path.c_str(), hardLink.c_str()), 0);
        break;
      case kSymlink:
        ASSERT_EQ(::symlink((outside_ + "/secret.txt").c_str(), path.c_str()), 0);
        break;
      case kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
      case kFolder:
        ASSERT_TRUE(MkdirAll(path, 0755).ok());
        break;
    }
    Status s = WriteNewFile(path, "new", 0640, c.replace);
    if (c.is == nullptr) {
      ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Text();
      EXPECT_EQ(Read(path), "new") << c.name;
      EXPECT_EQ(ModeOf(path), S_IFREG | 0640) << c.name;
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_TRUE(lib::base::Is(s.error(), *c.is)) << c.name << ": " << s.error().Text();
      EXPECT_NE(s.error().Text().find(path), std::string::npos) << s.error().Text();
    }
    if (c.there == kHardLinked) {
      EXPECT_EQ(Read(hardLink), "old") << c.name;
    }
    ExpectOutsideUntouched();
  }
}

}  // namespace
}  // namespace lib::sys
