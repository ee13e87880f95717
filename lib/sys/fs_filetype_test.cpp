// Files that are not what they claim: FIFOs, devices, files without end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/sys/fs.h"

namespace lib::sys {
namespace {

// Every test works in a folder of its own, made in SetUp and removed in TearDown, so the FIFOs,
// links and files it plants go with it. RemoveAll takes links without following them, so clearing
// the folder leaves /dev/zero alone.
class SpecialFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MkdirTemp("", "corvane-special-*").value(); }
  void TearDown() override { EXPECT_TRUE(RemoveAll(dir_).ok()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(SpecialFileTest, OnlyRegularFilesWithinTheCeilingAreRead) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // The link is followed to a device that yields bytes without end, so the refusal has to come
  // from the kind of file and not from reaching the ceiling.
  ASSERT_EQ(symlink("/dev/zero", Path("zero").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(Path("small"), "abcd", 0600).ok());
  ASSERT_TRUE(WriteFileAtomic(Path("big"), std::string(5000, 'x'), 0600).ok());
  ASSERT_EQ(symlink(Path("small").c_str(), Path("link").c_str()), 0);
  struct Case {
    std::string name;
    std::string want;  // the error text, or "=" + the content read
  } cases[] = {
      {"fifo", "read " + Path("fifo") + ": not a regular file"},
      {"zero", "read " + Path("zero") + ": not a regular file"},
      {"big", "read " + Path("big") + ": larger than 4 KiB"},
      {"small", "=abcd"},
      {"link", "=abcd"},  // a link to a regular file is that file
      {"missing", "open " + Path("missing") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = ReadRegularFile(Path(c.name), 4096);
    // A leading '=' marks a case that must succeed, and the rest of the string is the expected
    // content: "=abcd" stands for "abcd".
    if (c.want[0] == '=') {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want.substr(1)) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().Text(), c.want) << c.name;
    }
  }
  EXPECT_TRUE(lib::base::Is(ReadRegularFile(Path("fifo"), 10).error(), ErrNotRegular));
  EXPECT_TRUE(lib::base::Is(ReadRegularFile(Path("big"), 10).error(), ErrTooLarge));
  EXPECT_TRUE(lib::base::Is(ReadRegularFile(Path("missing"), 10).error(), ErrNotExist));
}

TEST_F(SpecialFileTest, LockFilesAreRegularAndNeverFollowed) {
  {
    // The inner scope matters: LockFile waits, so a second call while this object still held the
    // lock would never return.
    auto lock = LockFile(Path("a.lock"));
    ASSERT_TRUE(lock.ok()) << lock.error().Text();
    auto st = Lstat(Path("a.lock"));
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(st->isRegular);
  }
  // Released with the object: taken again at once.
  EXPECT_TRUE(LockFile(Path("a.lock")).ok());
  ASSERT_EQ(symlink(Path("target").c_str(), Path("b.lock").c_str()), 0);
  EXPECT_FALSE(LockFile(Path("b.lock")).ok());
  EXPECT_FALSE(Lstat(Path("target")).ok());  // nothing made through the link
  // With a FIFO already at the path the call must fail at once instead of blocking on it or
  // locking it.
  ASSERT_EQ(mkfifo(Path("c.lock").c_str(), 0600), 0);
  auto fifo = LockFile(Path("c.lock"));
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().Text(), "lock " + Path("c.lock") + ": not a regular file");
}

}  // namespace
}  // namespace lib::sys
