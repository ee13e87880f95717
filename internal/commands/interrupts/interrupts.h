#pragma once

// The approval cards an agent parks its chat on: showing a card, asking its
// questions at the terminal, asking for an approval, reading --answer
// values, and the error a command stops with while the agent waits. Shared
// by the chat, plan and maintenance commands; no service calls here.
//
//   if (!interrupts::Interactive()) return interrupts::StopError(card, chatID, approve, answer);
//   auto asked = TRY(interrupts::Ask(ctx, card));
//   if (!asked.ok) ...  // end of input
//
// Console output goes to standard error. Every prompt ends at once with the
// context's error when the context is cancelled (Ctrl-C).

#include <string>
#include <vector>

#include "internal/corvane/backend_chat.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace commands::interrupts {

// The payload of the error a command stops with while an agent waits on a
// card: the card itself, which the JSON error object carries as "card" (and
// the chat as "chatId"), so that a script sees what it is to answer. The
// error of StopError unwraps to corvane::ErrWaitingForUser (exit code 8).
struct cardStop {
  std::string text;
  corvane::PendingInterrupt card;
  std::string chatID;
  const std::string& Error() const { return text; }
};

// Where the JSON error object holds the card, for texts that point at it.
inline constexpr const char* kCardMember = "error.card";

// Shows the card on standard error; nothing in JSON output mode.
void Print(const corvane::PendingInterrupt& card);

// The lines Print shows (blank lines included), for a page that shows the
// card on standard output.
std::vector<std::string> Lines(const corvane::PendingInterrupt& card);

// err with the card attached, so that the JSON error object shows it; in
// JSON mode its text says where the card is.
lib::base::Error WithCard(lib::base::Error err, const corvane::PendingInterrupt& card,
                          const std::string& chatID);

// Turns --answer values into answers for the card's questions:
// "text" or "n" (a choice) answers the next question, "q=text" and "q=n"
// answer question q (1-based).
lib::base::Result<std::vector<corvane::InterruptQuestionAnswer>> ParseAnswers(
    const std::vector<std::string>& values,
    const std::vector<corvane::InterruptQuestion>& questions);

// The error a command stops with while the agent waits on the card, the
// card attached; the hints name the command that approves or answers it (an
// empty answer hint points at the web interface).
lib::base::Error StopError(const corvane::PendingInterrupt& card, const std::string& chatID,
                           const std::string& approveHint, const std::string& answerHint);

// Whether the user can be asked at all: text output mode and a standard
// input that is a character device other than the null device.
bool Interactive();

struct Asked {
  std::vector<corvane::InterruptQuestionAnswer> answers;
  bool ok = false;  // false at the end of input
};
// Asks every question of the card at the terminal; one answer per question.
lib::base::Result<Asked> Ask(const lib::base::Context& ctx, const corvane::PendingInterrupt& card);

struct Approval {
  bool approved = false;
  bool ok = false;  // false at the end of input
};
// Shows the card and asks for its approval.
lib::base::Result<Approval> Confirm(const lib::base::Context& ctx,
                                    const corvane::PendingInterrupt& card);

struct Message {
  std::string text;
  bool ok = false;  // false for an empty line
};
// Writes the prompt and reads one line of text.
lib::base::Result<Message> ReadMessage(const lib::base::Context& ctx, const std::string& prompt);

}  // namespace commands::interrupts
