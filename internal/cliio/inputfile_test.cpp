// Tests of the files named on the command line: what is refused, and a
// standard input that an interrupt ends.

#include "internal/cliio/inputfile.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "internal/cliio/testing_test.h"
#include "lib/sys/fs.h"

namespace cliio {
namespace {

using lib::base::Context;
using lib::base::Is;

class InputFileTest : public CliioTest {
 protected:
  void SetUp() override {
    CliioTest::SetUp();
    char tmpl[] = "/tmp/inputfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    CliioTest::TearDown();
    (void)!std::system(("rm -rf " + dir_).c_str());
  }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  std::string dir_;
};

// Regular files within the ceiling, and what a shell puts in a file's
// place, read like standard input: <(git diff) is a pipe behind /dev/fd/N,
// a named FIFO is written by another process, /dev/null is empty and
// /dev/zero has no end.
TEST_F(InputFileTest, FilesAndWhatAShellPutsInTheirPlace) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread pipeWriter([w = fds[1]] {
    (void)!write(w, "diff --git a/x b/x\n", 19);
    close(w);
  });
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread fifoWriter([fifo] {
    int w = open(fifo.c_str(), O_WRONLY);  // waits for the reader
    (void)!write(w, "from a fifo\n", 12);
    close(w);
  });
  struct Case {
    std::string name, path;
    size_t max;
    std::string want;     // the text read
    std::string wantErr;  // or the error
  } cases[] = {
      {"a regular file", Write("a.md", "# rule\n"), kMaxInputFileBytes, "# rule\n", ""},
      {"a folder", dir_, kMaxInputFileBytes, "", "read " + dir_ + ": not a regular file"},
      {"past the ceiling", Write("big", std::string(2048, 'x')), 1024, "",
       "read " + dir_ + "/big: larger than 1 KiB"},
      {"a missing file", dir_ + "/none", kMaxInputFileBytes, "",
       "open " + dir_ + "/none: no such file or directory"},
      {"a process substitution", "/dev/fd/" + std::to_string(fds[0]), kMaxInputFileBytes,
       "diff --git a/x b/x\n", ""},
      {"a FIFO", fifo, kMaxInputFileBytes, "from a fifo\n", ""},
      {"the null device", "/dev/null", kMaxInputFileBytes, "", ""},
      {"a device without end", "/dev/zero", 1024, "", "read /dev/zero: larger than 1 KiB"},
  };
  for (const Case& c : cases) {
    auto got = ReadInputFile(Context(), c.path, c.max);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), c.wantErr) << c.name;
    }
  }
  pipeWriter.join();
  fifoWriter.join();
  close(fds[0]);
  EXPECT_EQ(kMaxInputFileBytes, size_t{64} << 20);
}

// A FIFO that no one opens for writing: the read waits, and an interrupt
// ends it with the cancellation.
TEST_F(InputFileTest, AnInterruptEndsTheWaitForAFIFO) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto [ctx, cancel] = lib::base::WithCancel(Context());
  std::thread interrupt([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto got = ReadInputFile(ctx, fifo);
  interrupt.join();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), lib::base::ErrCanceled)) << got.error().Text();
}

TEST_F(InputFileTest, StandardInputForADash) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "hello\n", 6), 6);
  close(fds[1]);
  SetStdin(fds[0]);
  auto got = ReadInputFile(Context(), "-");
  close(fds[0]);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, "hello\n");
}

TEST_F(InputFileTest, StandardInputPastTheCeiling) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([w = fds[1]] {
    std::string chunk(4096, 'x');
    for (int i = 0; i < 4; ++i) (void)!write(w, chunk.data(), chunk.size());
    close(w);
  });
  SetStdin(fds[0]);
  auto got = ReadStdin(Context(), 8192);
  writer.join();
  close(fds[0]);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "read /dev/stdin: larger than 8 KiB");
  EXPECT_TRUE(Is(got.error(), lib::sys::ErrTooLarge));
}

// A terminal in the middle of a line, and a pipe that never closes: an
// interrupt ends the read at once with the cancellation.
TEST_F(InputFileTest, AnInterruptEndsTheRead) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(write(master, "half a line", 11), 11);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "some text", 9), 9);
  for (int in : {slave, fds[0]}) {
    SetStdin(in);
    auto [ctx, cancel] = lib::base::WithCancel(Context());
    std::thread interrupt([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel();
    });
    auto got = ReadStdin(ctx);
    interrupt.join();
    ASSERT_FALSE(got.ok()) << in;
    EXPECT_TRUE(Is(got.error(), lib::base::ErrCanceled)) << got.error().Text();
  }
  close(master);
  close(slave);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace cliio
