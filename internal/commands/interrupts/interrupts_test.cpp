// Tests of the approval cards: printing, asking at a terminal, --answer
// values and the stop error.

#include "internal/commands/interrupts/interrupts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/cliio/cliio.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/sys/pty_test.h"
#include "lib/term/color.h"

namespace commands::interrupts {
namespace {

using corvane::InterruptQuestion;
using corvane::InterruptQuestionAnswer;
using corvane::PendingInterrupt;

// Redirects both output streams into string buffers and lets a test replace standard input with a
// pipe, a pseudo-terminal or any descriptor. Descriptors given to Keep stay open until TearDown,
// because the code under test reads them through cliio.
class InterruptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::term::SetColorProfile(lib::term::ColorProfile::None);
    cliio::jsonOutput = false;
    // SetStreams returns the streams it replaces, which TearDown puts back. The argument is built
    // before the assignment, so the input here is descriptor 0 from the initial value of saved_.
    saved_ = cliio::SetStreams(cliio::Streams{&out, &err, saved_.in});
  }
  void TearDown() override {
    // The old streams return before the descriptors close, so cliio is not left pointing at a
    // closed one.
    cliio::SetStreams(saved_);
    cliio::jsonOutput = false;
    for (int fd : fds_) close(fd);
  }
  void UseStdin(int fd) { cliio::SetStreams(cliio::Streams{&out, &err, fd}); }
  int Keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  // A pipe whose read end is standard input and that holds `text`; closed
  // for writing unless `open`.
  int PipeIn(const std::string& text, bool open = false) {
    // The checks here are EXPECT because gtest's ASSERT macros return without a value and need a
    // void function, as TerminalIn is.
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    // Nobody reads yet, so the text has to fit in the pipe's buffer; the tests pass a few bytes at
    // most.
    EXPECT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    Keep(p[0]);
    if (open) {
      Keep(p[1]);
    } else {
      // With no writer left, a reader gets the text and then the end of input. Kept open, the pipe
      // would make it wait instead.
      close(p[1]);
    }
    UseStdin(p[0]);
    return p[0];
  }
  // A pseudo-terminal whose side is standard input; `typed` is what the
  // user typed at it.
  void TerminalIn(const std::string& typed) {
    lib::sys::testing::PtyPair pty = lib::sys::testing::OpenPty();
    int master = Keep(pty.master);
    int slave = Keep(pty.slave);
    ASSERT_GE(slave, 0);
    // What is written to the master side arrives as input on the other side, and is queued there
    // before the prompt is even printed.
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    UseStdin(slave);
  }

  // Console output belongs in err; out is there to show that nothing reaches standard output.
  std::ostringstream out, err;

 private:
  cliio::Streams saved_{nullptr, nullptr, 0};
  std::vector<int> fds_;
};

// Only the second question offers choices, so a bare number is valid there and an error for the
// other two.
std::vector<InterruptQuestion> threeQuestions() {
  return {{"Name?", {}}, {"Pick", {"x", "y"}}, {"Why?", {}}};
}

// One question with three choices and one without any, which covers both ways Ask treats a typed
// number.
PendingInterrupt bundle() {
  PendingInterrupt card;
  card.ID = "int-1";
  card.Type = "optionsBundle";
  card.Questions = {{"Which engine?", {"fast", "safe", "small"}}, {"Notes?", {}}};
  return card;
}

// ---- ParseAnswers

TEST(ParseAnswersTest, Table) {
  // A row with a non-empty err expects a failure with exactly that text, and its want is not
  // looked at.
  struct Row {
    std::vector<std::string> values;
    std::vector<std::pair<int64_t, std::string>> want;
    std::string err;
  };
  // Values count questions from 1, the wanted indexes from 0. In the row "3=a", "1=b", "c" the
  // cursor goes 3, 1, 2, so "c" lands on index 1. In "2=2", "z" the choice becomes "y" and "z"
  // goes on to index 2.
  const std::vector<Row> rows = {
      {{"fast", "1", "3=free"}, {{0, "fast"}, {1, "x"}, {2, "free"}}, ""},
      {{"2", "x"}, {}, "--answer \"2\" selects choice 2, but question 1 offers 0"},
      {{"2=2", "z"}, {{1, "y"}, {2, "z"}}, ""},
      {{"3=a", "b"}, {}, "more --answer values than the agent asked questions (3)"},
      {{"0=a"}, {}, "--answer \"0=a\" targets question 0, but the agent asked 3"},
      {{"4=a"}, {}, "--answer \"4=a\" targets question 4, but the agent asked 3"},
      {{"x=1"}, {{0, "x=1"}}, ""},
      {{" 2 = 1 ", "  spaced  "}, {{1, "x"}, {2, "spaced"}}, ""},
      {{"2=3"}, {}, "--answer \"2=3\" selects choice 3, but question 2 offers 2"},
      {{"2=-1"}, {}, "--answer \"2=-1\" selects choice -1, but question 2 offers 2"},
      {{"3=a", "1=b", "c"}, {{2, "a"}, {0, "b"}, {1, "c"}}, ""},
      {{"1=a", "1=b"}, {{0, "a"}, {0, "b"}}, ""},
      {{}, {}, ""},
  };
  for (const Row& row : rows) {
    auto got = ParseAnswers(row.values, threeQuestions());
    if (!row.err.empty()) {
      ASSERT_FALSE(got.ok()) << ::testing::PrintToString(row.values);
      EXPECT_EQ(got.error().Text(), row.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    std::vector<std::pair<int64_t, std::string>> pairs;
    // Flattened to pairs so that gtest can compare and print them, order and duplicates included.
    for (const InterruptQuestionAnswer& a : *got) pairs.emplace_back(a.Index, a.Selected);
    EXPECT_EQ(pairs, row.want) << ::testing::PrintToString(row.values);
  }
}

// ---- StopError

TEST(StopErrorTest, TextsPerKindAndExitSentinel) {
  struct Row {
    std::string type, answerHint, want;
  };
  const std::vector<Row> rows = {
      {"startScan", "",
       "the agent is waiting on a \"startScan\" decision the CLI cannot make; resolve it in the "
       "UI (chat c1)"},
      {"optionsBundle", "",
       "the agent is waiting on the answers above; answer it in the UI (chat c1)"},
      {"optionsBundle", "pass --answer to 'corvane chat answer c1'",
       "the agent is waiting on the answers above; pass --answer to 'corvane chat answer c1'"},
      {"editRule", "",
       "the agent is waiting for approval of the rule above; run 'corvane chat answer c1 "
       "--approve', or approve it in the UI"},
  };
  for (const Row& row : rows) {
    PendingInterrupt card;
    card.Type = row.type;
    // The approve hint is passed for every kind but shows up only in the editRule text; the empty
    // answer hints bring out the fallback that names the chat.
    lib::base::Error e =
        StopError(card, "c1", "run 'corvane chat answer c1 --approve'", row.answerHint);
    EXPECT_EQ(e.Text(), row.want);
    EXPECT_TRUE(lib::base::Is(e, corvane::ErrWaitingForUser));
    // As finds the payload by its type, which is how the card can be recovered from a plain Error.
    const cardStop* stop = lib::base::As<cardStop>(e);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->Error(), row.want);
  }
}

// In JSON mode nothing is above the error: its text points at the card in
// the error object, which the error carries with the chat.
TEST(StopErrorTest, InJSONModeTheTextPointsAtTheCard) {
  struct Row {
    std::string type, want;
  };
  const std::vector<Row> rows = {
      {"startScan",
       "the agent is waiting on a \"startScan\" decision (its subjects in error.card) the CLI "
       "cannot make; resolve it in the UI (chat c1)"},
      {"optionsBundle",
       "the agent is waiting on the answers to the questions in error.card; answer it in the UI "
       "(chat c1)"},
      {"editRule",
       "the agent is waiting for approval of the rule in error.card; approve, or approve it in "
       "the UI"},
  };
  // These tests have no fixture to reset the flag, so it is set back by hand below, before the
  // text mode half.
  cliio::jsonOutput = true;
  for (const Row& row : rows) {
    PendingInterrupt card;
    card.ID = "int-1";
    card.Type = row.type;
    card.Subjects = {"RUL-1 No globals"};
    lib::base::Error e = StopError(card, "c1", "approve", "");
    EXPECT_EQ(e.Text(), row.want);
    EXPECT_TRUE(lib::base::Is(e, corvane::ErrWaitingForUser));
    const cardStop* stop = lib::base::As<cardStop>(e);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->chatID, "c1");
    EXPECT_EQ(stop->card.ID, "int-1");
    EXPECT_EQ(stop->card.Subjects, card.Subjects);
  }
  PendingInterrupt card;
  card.Type = "deleteRule";
  // The wrapped sentinel has to survive WithCard, while the text gains the pointer to the card.
  lib::base::Error e = WithCard(
      lib::base::Errorf("%w: corvane chat answer c1", corvane::ErrWaitingForUser), card, "c1");
  EXPECT_EQ(e.Text(), "waiting for an answer: corvane chat answer c1 (the card is in error.card)");
  EXPECT_TRUE(lib::base::Is(e, corvane::ErrWaitingForUser));
  cliio::jsonOutput = false;
  // In text mode the text stays as it was. The original error wraps no sentinel, so Is must fail:
  // WithCard attaches the card without marking the error as waiting.
  e = WithCard(lib::base::Error::New("stopped"), card, "c1");
  EXPECT_EQ(e.Text(), "stopped");
  EXPECT_FALSE(lib::base::Is(e, corvane::ErrWaitingForUser));
  ASSERT_NE(lib::base::As<cardStop>(e), nullptr);
  EXPECT_EQ(lib::base::As<cardStop>(e)->card.Type, "deleteRule");
}

// ---- Print

TEST_F(InterruptsTest, PrintsEachKind) {
  PendingInterrupt rule;
  rule.Type = "editRule";
  // The expected output keeps "[2J" but not the escape byte before it, so the rule's text cannot
  // clear the screen. The trailing newlines vanish, while the blank line in the middle stays as
  // two spaces.
  rule.ModifiedMarkdown = "# Rule\n\nno tabs\x1b[2J\n\n\n";
  Print(rule);
  EXPECT_EQ(err.str(), "\nThe agent proposes this rule:\n\n  # Rule\n  \n  no tabs[2J\n\n");
  EXPECT_EQ(out.str(), "");

  // The comparisons cover the whole buffer, so it is emptied between cards.
  err.str("");
  // Splitting an empty text still yields one empty piece, hence the line with only the
  // indentation.
  rule.ModifiedMarkdown = "";
  Print(rule);
  EXPECT_EQ(err.str(), "\nThe agent proposes this rule:\n\n  \n\n");

  err.str("");
  Print(bundle());
  EXPECT_EQ(err.str(),
            "\nThe agent needs answers before it can finish:\n\n  1. Which engine?\n       1) "
            "fast\n       2) safe\n       3) small\n\n  2. Notes?\n\n");

  err.str("");
  PendingInterrupt fix;
  fix.Type = "startFix";
  fix.Subjects = {"R-1 no globals", "I-7 leak"};
  Print(fix);
  EXPECT_EQ(err.str(),
            "\nThe agent is waiting on a \"startFix\" decision.\n  - R-1 no globals\n  - I-7 "
            "leak\n\n");

  err.str("");
  cliio::jsonOutput = true;
  Print(fix);
  Print(bundle());
  EXPECT_EQ(err.str(), "");
}

// ---- Interactive

TEST_F(InterruptsTest, InteractiveOnlyAtATerminal) {
  TerminalIn("");
  EXPECT_TRUE(Interactive());
  cliio::jsonOutput = true;
  EXPECT_FALSE(Interactive());
  cliio::jsonOutput = false;

  // The write end stays open, so the refusal comes from the pipe not being a character device and
  // not from the end of input.
  PipeIn("", true);
  EXPECT_FALSE(Interactive());

  // The null device is a character device too; only the comparison of device and inode rules it
  // out.
  UseStdin(Keep(open("/dev/null", O_RDONLY)));
  EXPECT_FALSE(Interactive());

  // fstat fails on this descriptor, which must read as not interactive.
  UseStdin(-1);
  EXPECT_FALSE(Interactive());
}

// ---- Ask, Confirm, ReadMessage at a terminal

TEST_F(InterruptsTest, AskAtATerminal) {
  // 7 is beyond the three choices, so it is kept as text after a notice; the empty line then skips
  // the second question.
  TerminalIn("7\n\n");
  auto asked = Ask(lib::base::Context::Background(), bundle());
  ASSERT_TRUE(asked.ok()) << asked.error().Text();
  ASSERT_TRUE(asked->ok);
  ASSERT_EQ(asked->answers.size(), 2u);
  EXPECT_EQ(asked->answers[0].Index, 0);
  EXPECT_EQ(asked->answers[0].Selected, "7");
  EXPECT_EQ(asked->answers[1].Index, 1);
  EXPECT_EQ(asked->answers[1].Selected, "");
  // The notice follows the prompt on the same line because the typed newline is terminal input and
  // never passes through err.
  EXPECT_EQ(err.str(),
            "\n  1. Which engine?\n       1) fast\n       2) safe\n       3) small\n"
            "     answer (number, text, or blank to skip):      no choice 7 - taking it as free "
            "text\n\n  2. Notes?\n     answer (number, text, or blank to skip): \n");
}

TEST_F(InterruptsTest, AskSelectionsTable) {
  struct Row {
    std::string typed, want;
  };
  // "2" is the one entry in the range 1 to 3 and becomes that choice's text. The others keep what
  // was typed, trimmed.
  for (const Row& row :
       std::vector<Row>{{"2", "safe"}, {"-1", "-1"}, {"  big one ", "big one"}, {"0", "0"}}) {
    // The second line answers the other question; without it Ask would go on waiting at the
    // terminal.
    TerminalIn(row.typed + "\nnote\n");
    auto asked = Ask(lib::base::Context::Background(), bundle());
    ASSERT_TRUE(asked.ok() && asked->ok) << row.typed;
    EXPECT_EQ(asked->answers.at(0).Selected, row.want) << row.typed;
    EXPECT_EQ(asked->answers.at(1).Selected, "note");
  }
}

// Covers the end of input both before the first answer and after it: either way ok is false and no
// answers come back, though the call itself succeeds.
TEST_F(InterruptsTest, AskAtTheEndOfInputDropsEverything) {
  PipeIn("");
  auto asked = Ask(lib::base::Context::Background(), bundle());
  ASSERT_TRUE(asked.ok());
  EXPECT_FALSE(asked->ok);
  EXPECT_TRUE(asked->answers.empty());
  EXPECT_EQ(err.str().substr(err.str().size() - 2), " \n");  // the prompt, then one empty line

  err.str("");
  PipeIn("1\n");  // the second question meets the end
  asked = Ask(lib::base::Context::Background(), bundle());
  ASSERT_TRUE(asked.ok());
  EXPECT_FALSE(asked->ok);
  EXPECT_TRUE(asked->answers.empty());
}

TEST_F(InterruptsTest, ConfirmAnswers) {
  struct Row {
    std::string typed;
    bool approved, ok;
  };
  PendingInterrupt fix;
  fix.Type = "startFix";
  // Case and surrounding spaces do not matter, but the word must match in full. Each row that
  // gives a line has ok true, the blank one included.
  for (const Row& row : std::vector<Row>{{"YES\n", true, true},
                                         {" y \n", true, true},
                                         {"n\n", false, true},
                                         {"yep\n", false, true},
                                         {"\n", false, true}}) {
    TerminalIn(row.typed);
    auto a = Confirm(lib::base::Context::Background(), fix);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->approved, row.approved) << row.typed;
    EXPECT_EQ(a->ok, row.ok) << row.typed;
  }
  err.str("");
  // Here no line arrives at all, so ok is false as well, which sets this apart from a typed
  // refusal.
  PipeIn("");
  auto a = Confirm(lib::base::Context::Background(), fix);
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->ok);
  EXPECT_FALSE(a->approved);
  EXPECT_EQ(err.str(),
            "\nThe agent is waiting on a \"startFix\" decision.\n\n     approve? [y/N]: \n");
}

TEST_F(InterruptsTest, ReadMessage) {
  // Two lines are queued at once: the first call must take only its own and leave the empty one
  // for the second.
  TerminalIn("  hello there \n\n");
  auto m = ReadMessage(lib::base::Context::Background(), "you> ");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->ok);
  EXPECT_EQ(m->text, "hello there");
  m = ReadMessage(lib::base::Context::Background(), "you> ");
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(m->ok);
  EXPECT_EQ(m->text, "");
  // No newline is written after the input, unlike in Confirm.
  EXPECT_EQ(err.str(), "you> you> ");
}

// Ctrl-C cancels the command's context: a prompt waiting at a terminal
// that gives nothing ends with the context's error.
TEST_F(InterruptsTest, PromptsEndWhenTheContextEnds) {
  TerminalIn("");
  auto [ctx, cancel] = lib::base::WithCancel(lib::base::Context::Background());
  // Cancelled before the first prompt, with nothing typed: a read that ignored the context would
  // hang the test. All three functions must return the context's own error, not the result for the
  // end of input.
  cancel();
  auto asked = Ask(ctx, bundle());
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error(), ctx.Err());
  auto approval = Confirm(ctx, bundle());
  ASSERT_FALSE(approval.ok());
  EXPECT_EQ(approval.error(), ctx.Err());
  auto msg = ReadMessage(ctx, "you> ");
  ASSERT_FALSE(msg.ok());
  EXPECT_EQ(msg.error(), ctx.Err());
}

}  // namespace
}  // namespace commands::interrupts
