// Approval cards at the terminal: printing a card, asking its questions,
// confirming an approval, reading --answer values, and the error a command
// stops with while the agent waits.

#include "internal/commands/interrupts/interrupts.h"

#include <sys/stat.h>

#include <optional>
#include <ostream>

#include "internal/cliio/cliio.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base/text.h"
#include "lib/sys/tty.h"

namespace commands::interrupts {

using corvane::InterruptQuestion;
using corvane::InterruptQuestionAnswer;
using corvane::PendingInterrupt;
using lib::base::Errorf;
using lib::base::Result;

namespace {

// Interactive compares this file's device and inode with those of standard input.
constexpr const char* kNullDevice = "/dev/null";

void blank() {
  cliio::Progressf("");
}

// Writes at once the same layout that Lines builds for an optionsBundle card, so a change to the
// indentation or numbering here belongs in Lines too.
void printQuestion(size_t n, const InterruptQuestion& q) {
  cliio::Progressf("  %d. %s", n, q.Question);
  for (size_t c = 0; c < q.Choices.size(); ++c) {
    cliio::Progressf("       %d) %s", c + 1, q.Choices[c]);
  }
}

// The error's text with the card attached.
lib::base::Error attach(std::string text, const PendingInterrupt& card, const std::string& chatID,
                        std::vector<lib::base::Error> causes) {
  // The payload holds its own copies of the text, card and chat ID, so it stays valid after the
  // caller's card is gone. Its text equals the error's own text.
  return lib::base::Error::WithPayload(text, cardStop{text, card, chatID}, std::move(causes));
}

// Bypasses Progressf, which would end the line: the user types right after the prompt. The flush
// makes the text visible before the read starts to wait.
void prompt(const std::string& text) {
  std::ostream& err = cliio::Stderr();
  err << text;
  err.flush();
}

// A decimal whole number with an optional sign, as the user typed it.
std::optional<int64_t> wholeNumber(const std::string& s) {
  Result<int64_t> n = lib::base::Atoi(s);
  if (!n) return std::nullopt;
  return *n;
}

// One line of standard input: the line, or nullopt at the end of input or on
// a read error; the context's error when it ends first.
Result<std::optional<std::string>> readLine(const lib::base::Context& ctx) {
  Result<std::string> line = lib::sys::ReadLine(ctx, cliio::StdinFd());
  // A line that was read counts even if the context has ended meanwhile; the context is consulted
  // only after a failed read, to tell a cancellation from the end of input.
  if (line) return std::optional<std::string>(std::move(*line));
  if (lib::base::Error e = ctx.Err()) return e;
  return std::optional<std::string>();
}

}  // namespace

std::vector<std::string> Lines(const PendingInterrupt& card) {
  std::vector<std::string> lines;
  auto question = [&](size_t n, const InterruptQuestion& q) {
    lines.push_back(lib::base::Sprintf("  %d. %s", n, q.Question));
    for (size_t c = 0; c < q.Choices.size(); ++c) {
      lines.push_back(lib::base::Sprintf("       %d) %s", c + 1, q.Choices[c]));
    }
  };
  if (card.Type == "editRule") {
    lines = {"", "The agent proposes this rule:", ""};
    // Trailing newlines would turn into indented blank lines at the end. Newlines inside stay, so
    // "# Rule\n\nno tabs\n\n" gives three lines, and an empty text still gives one line holding
    // just the indentation.
    std::string md = lib::base::TrimRight(card.ModifiedMarkdown, "\n");
    for (const std::string& line : lib::base::Split(md, "\n")) lines.push_back("  " + line);
  } else if (card.Type == "optionsBundle") {
    lines = {"", "The agent needs answers before it can finish:"};
    for (size_t i = 0; i < card.Questions.size(); ++i) {
      lines.push_back("");
      question(i + 1, card.Questions[i]);
    }
  } else {
    // Any type without a layout of its own lands here, so a new kind of card is still shown, with
    // its type and subjects.
    lines = {"", lib::base::Sprintf("The agent is waiting on a %q decision.", card.Type)};
    for (const std::string& s : card.Subjects) lines.push_back("  - " + s);
  }
  lines.push_back("");
  return lines;
}

void Print(const PendingInterrupt& card) {
  if (cliio::jsonOutput) return;
  for (const std::string& line : Lines(card)) cliio::Progressf("%s", line);
}

Result<std::vector<InterruptQuestionAnswer>> ParseAnswers(
    const std::vector<std::string>& values, const std::vector<InterruptQuestion>& questions) {
  const int64_t count = static_cast<int64_t>(questions.size());
  std::vector<InterruptQuestionAnswer> answers;
  // The 0-based question that the next value without a number prefix answers.
  int64_t cursor = 0;
  for (const std::string& value : values) {
    int64_t target = cursor;
    std::string text = value;
    // Only the first '=' splits, and only behind a whole number. "x=1" has no such prefix, so all
    // of it is the answer to the next question, while "2=a=b" gives question 2 the text "a=b".
    if (size_t eq = value.find('='); eq != std::string::npos) {
      if (auto n = wholeNumber(lib::base::TrimSpace(value.substr(0, eq)))) {
        if (*n < 1 || *n > count) {
          return Errorf("--answer %q targets question %d, but the agent asked %d", value, *n,
                        count);
        }
        target = *n - 1;
        text = value.substr(eq + 1);
      }
    }
    // Reached only through the cursor, since an explicit target was checked above. With three
    // questions, "3=a" moves the cursor to 3 and a following "b" fails here.
    if (target >= count) {
      return Errorf("more --answer values than the agent asked questions (%d)", count);
    }
    std::string selected = lib::base::TrimSpace(text);
    // A whole number must name an offered choice, even where the question has no choices: "2" for
    // such a question is an error. Ask is more lenient and keeps such a number as free text.
    if (auto c = wholeNumber(selected)) {
      const std::vector<std::string>& choices = questions[target].Choices;
      const int64_t offered = static_cast<int64_t>(choices.size());
      if (*c < 1 || *c > offered) {
        return Errorf("--answer %q selects choice %d, but question %d offers %d", value, *c,
                      target + 1, offered);
      }
      selected = choices[*c - 1];
    }
    // A question may be answered twice; both entries are kept, in the order given. The cursor
    // moves to the question after this one, answered or not: after "3=a" and "1=b", a plain "c"
    // answers question 2.
    answers.push_back(InterruptQuestionAnswer{target, selected});
    cursor = target + 1;
  }
  return answers;
}

lib::base::Error StopError(const PendingInterrupt& card, const std::string& chatID,
                           const std::string& approveHint, const std::string& answerHint) {
  std::string hint = answerHint;
  // Only the optionsBundle text uses this hint, and only the editRule text uses approveHint.
  if (hint.empty()) hint = lib::base::Sprintf("answer it in the UI (chat %s)", chatID);
  // In JSON mode nothing is above: the card is in the error object.
  const bool json = cliio::jsonOutput;
  std::string text;
  if (card.Type == "editRule") {
    text = lib::base::Sprintf(
        "the agent is waiting for approval of the rule %s; %s, or approve it in the UI",
        json ? std::string("in ") + kCardMember : "above", approveHint);
  } else if (card.Type == "optionsBundle") {
    text = lib::base::Sprintf("the agent is waiting on the answers %s; %s",
                              json ? std::string("to the questions in ") + kCardMember : "above",
                              hint);
  } else {
    text = lib::base::Sprintf(
        "the agent is waiting on a %q decision%s the CLI cannot make; resolve it in the UI (chat "
        "%s)",
        card.Type, json ? std::string(" (its subjects in ") + kCardMember + ")" : "", chatID);
  }
  // The sentinel goes in as a cause, so that lib::base::Is finds it whatever the text says.
  return attach(text, card, chatID, {corvane::ErrWaitingForUser});
}

lib::base::Error WithCard(lib::base::Error err, const PendingInterrupt& card,
                          const std::string& chatID) {
  // Copied before err is moved into the causes below. Since err stays a cause, a sentinel it wraps
  // can still be found; none is added here.
  std::string text = err.Text();
  if (cliio::jsonOutput) text += lib::base::Sprintf(" (the card is in %s)", kCardMember);
  return attach(std::move(text), card, chatID, {std::move(err)});
}

bool Interactive() {
  if (cliio::jsonOutput) return false;
  struct stat in;
  // A closed or invalid descriptor makes fstat fail and counts as not interactive; pipes and
  // regular files fail the device test.
  if (fstat(cliio::StdinFd(), &in) != 0 || !S_ISCHR(in.st_mode)) return false;
  struct stat null;
  // Without a null device to compare with, the character device is accepted.
  if (stat(kNullDevice, &null) != 0) return true;
  return !(in.st_dev == null.st_dev && in.st_ino == null.st_ino);
}

Result<Asked> Ask(const lib::base::Context& ctx, const PendingInterrupt& card) {
  Asked asked;
  for (size_t i = 0; i < card.Questions.size(); ++i) {
    const InterruptQuestion& q = card.Questions[i];
    blank();
    printQuestion(i + 1, q);
    prompt("     answer (number, text, or blank to skip): ");
    std::optional<std::string> line = TRY(readLine(ctx));
    if (!line) {
      blank();
      // A fresh value drops the answers collected so far, so the caller never gets a partly
      // answered card.
      return Asked{};
    }
    std::string selected = lib::base::TrimSpace(*line);
    if (auto n = wholeNumber(selected)) {
      // With three choices, "2" becomes the second choice's text, while "0", "-1" and "7" stay as
      // typed, after a notice.
      if (*n >= 1 && *n <= static_cast<int64_t>(q.Choices.size())) {
        selected = q.Choices[*n - 1];
      } else {
        cliio::Progressf("     no choice %d - taking it as free text", *n);
      }
    }
    // A blank line is recorded as an empty selection, which keeps one answer per question.
    asked.answers.push_back(InterruptQuestionAnswer{static_cast<int64_t>(i), selected});
  }
  blank();
  asked.ok = true;
  return asked;
}

Result<Approval> Confirm(const lib::base::Context& ctx, const PendingInterrupt& card) {
  Print(card);
  prompt("     approve? [y/N]: ");
  std::optional<std::string> line = TRY(readLine(ctx));
  blank();
  // The end of input leaves ok false, unlike a blank line, which is a refusal with ok true.
  if (!line) return Approval{};
  std::string answer = lib::base::ToLower(lib::base::TrimSpace(*line));
  // Only a full "y" or "yes", in either case, approves; "yep" does not.
  return Approval{answer == "y" || answer == "yes", true};
}

Result<Message> ReadMessage(const lib::base::Context& ctx, const std::string& text) {
  prompt(text);
  std::optional<std::string> line = TRY(readLine(ctx));
  std::string msg = line ? lib::base::TrimSpace(*line) : std::string();
  // A blank line and the end of input look the same to the caller: ok is false for both.
  if (msg.empty()) return Message{};
  return Message{msg, true};
}

}  // namespace commands::interrupts
