// Tests of the one-field form and the line prompts on a pseudo-terminal.

#include "lib/term/form.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>

#include "lib/sys/tty.h"
#include "lib/term/color.h"

namespace lib::term {
namespace {

using lib::base::Context;
using lib::base::Result;

// A pseudo-terminal: the form runs on the slave side, the test types on the
// master side and reads what the form draws.
class Pty {
 public:
  // On failure both descriptors are -1, which the destructor skips and the tests check before
  // running a form.
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      master = slave = -1;
      return;
    }
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    // Fixes the width the form finds: with the prompt "> " it has 77 cells for text.
    ioctl(slave, TIOCSWINSZ, &ws);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  // Reads what the form drew until `marker` shows (or the form ends).
  std::string ReadUntil(std::string_view marker) {
    // Searches everything read so far, so a marker split across two reads is found. The
    // five-second limit applies to each wait and keeps a silent form from blocking here.
    while (screen.find(marker) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<size_t>(n));
    }
    return screen;
  }
  // Takes what is waiting without blocking. RunTyped calls it once the form has returned, when
  // nothing more will be drawn.
  void Drain() {
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<size_t>(n));
    }
  }
  void Type(std::string_view keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int master = -1, slave = -1;
  std::string screen;
};

InputField Field(EchoMode echo = EchoMode::Normal) {
  InputField f;
  f.title = "API key";
  f.description = "Created in the platform UI";
  f.placeholder = "paste it here";
  f.echo = echo;
  return f;
}

// Runs the form, types `keys` once it is drawn, and returns its result.
Result<std::string> RunTyped(Pty& pty, const InputField& field, std::string_view keys,
                             const Context& ctx = Context()) {
  FormTheme theme = BaseFormTheme();
  // The form blocks until a key ends it, so it runs on its own thread. The captured references
  // stay valid because done.get() waits for that thread before they go out of scope.
  auto done = std::async(std::launch::async,
                         [&] { return RunInput(ctx, field, theme, pty.slave, pty.slave); });
  pty.ReadUntil(field.placeholder);  // drawn, so raw mode is on
  pty.Type(keys);
  Result<std::string> r = done.get();
  pty.Drain();
  return r;
}

TEST(RunInput, EditsAndReturnsTheText) {
  SetColorProfile(ColorProfile::None);
  // The literal after \x7f is split because \x7fc would be read as one escape. The 64-byte limit
  // counts ESC and [, so of 100 ones 62 are dropped and 38 stay; with 61 ones the D is byte 64 and
  // still ends the sequence.
  struct Case {
    std::string keys, want;
  } cases[] = {
      {"abc\r", "abc"},
      {"ab\x7f"
       "c\r",
       "ac"},
      {"abc\x1b[D\x1b[DX\r", "aXbc"},
      {"abc\x1b[H>\x1b[F<\r", ">abc<"},
      {"abc\x1b[D\x1b[D\x1b[3~\r", "ac"},
      {"hello world\x17\r", "hello "},
      {"abc\x01\x0b\r", ""},
      {"abc\x15xy\r", "xy"},
      {"日本\x7f語\r", "日語"},
      {"\r", ""},
      // A sequence is dropped at 64 bytes; what follows is typed text.
      {"ab\x1b[" + std::string(100, '1') + "x\r", "ab" + std::string(38, '1') + "x"},
      {"ab\x1b[" + std::string(61, '1') + "Dx\r", "abx"},
  };
  for (const Case& c : cases) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    Result<std::string> r = RunTyped(pty, Field(), c.keys);
    ASSERT_TRUE(r.ok()) << c.keys << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.keys;
  }
}

TEST(RunInput, AbortKeysFailAndRestoreTheTerminal) {
  SetColorProfile(ColorProfile::None);
  // The Esc case relies on nothing following 0x1b: the reader waits for a second byte, gets none
  // and aborts.
  for (std::string keys : {"ab\x03", "ab\x1b"}) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    Result<std::string> r = RunTyped(pty, Field(), keys);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "user aborted");
    EXPECT_TRUE(lib::base::Is(r.error(), ErrUserAborted));
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // Rules out that both readings were raw, which the comparisons alone would accept.
    EXPECT_TRUE(after.c_lflag & ICANON);
  }
}

TEST(RunInput, SecretsAreMasked) {
  SetColorProfile(ColorProfile::None);
  Pty pty;
  ASSERT_GE(pty.master, 0);
  Result<std::string> r = RunTyped(pty, Field(EchoMode::Password), "s3cret\r");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "s3cret");
  // The screen text holds the drained last frame too, so this covers the redraws after typing, not
  // just the first frame.
  EXPECT_EQ(pty.screen.find("s3cret"), std::string::npos);
  EXPECT_NE(pty.screen.find("> ******"), std::string::npos);
  EXPECT_NE(pty.screen.find("API key"), std::string::npos);
  EXPECT_NE(pty.screen.find("Created in the platform UI"), std::string::npos);
}

TEST(RunInput, EndsWithTheContext) {
  SetColorProfile(ColorProfile::None);
  Pty pty;
  ASSERT_GE(pty.master, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  auto [ctx, cancel] = lib::base::WithCancel(Context());
  FormTheme theme = BaseFormTheme();
  InputField field = Field();
  auto done = std::async(std::launch::async, [&, &ctx = ctx] {
    return RunInput(ctx, field, theme, pty.slave, pty.slave);
  });
  pty.ReadUntil(field.placeholder);
  // No key is typed, so only the context check between poll slices can end the form.
  cancel();
  Result<std::string> r = done.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(lib::base::Is(r.error(), lib::base::ErrCanceled));
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(RunInput, NeedsATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The temporaries live until the end of this full expression, so the references RunInput holds
  // stay valid. A pipe fails the terminal check before anything is drawn.
  Result<std::string> r = RunInput(Context(), Field(), BaseFormTheme(), fds[0], fds[1]);
  EXPECT_FALSE(r.ok());
  close(fds[0]);
  close(fds[1]);
}

TEST(PromptLine, ReadsALineOrEndsWithTheContext) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Two lines in one write: the first call must leave "more" unread, or the second would find
  // nothing.
  ASSERT_EQ(write(fds[1], "yes\nmore\n", 9), 9);
  std::ostringstream out;
  Result<std::string> r = PromptLine(Context(), "you> ", out, fds[0]);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "yes");
  EXPECT_EQ(out.str(), "you> ");

  // Nothing more after "more": the pipe stays open, and the cancelled
  // context ends the wait.
  ASSERT_TRUE(PromptLine(Context(), "", out, fds[0]).ok());
  auto [ctx, cancel] = lib::base::WithCancel(Context());
  // Has a stream of its own, as `out` is used by the test's thread.
  auto pending = std::async(std::launch::async, [&, c = ctx] {
    std::ostringstream o;
    Result<std::string> line = PromptLine(c, "you> ", o, fds[0]);
    return std::make_pair(line.error(), o.str());
  });
  // May come before or during the wait. PromptLine writes the prompt before it reads, so the
  // expected output is the same either way.
  cancel();
  auto [err, text] = pending.get();
  EXPECT_TRUE(lib::base::Is(err, lib::base::ErrCanceled));
  EXPECT_EQ(text, "you> \n");

  // Closing the last writer of an emptied pipe turns waiting into end of input.
  close(fds[1]);
  Result<std::string> eof = PromptLine(Context(), "", out, fds[0]);
  EXPECT_TRUE(lib::base::Is(eof.error(), lib::sys::ErrEOF));
  close(fds[0]);
}

}  // namespace
}  // namespace lib::term
