// `chat answer`: answers the card a chat is parked on, without a terminal.

#include <nlohmann/json.hpp>

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/commands.h"
#include "internal/commands/interrupts/interrupts.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/fmt.h"

namespace commands::chat {

namespace {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Turns command-line flags into the answer to a chat's pending card and sends it. The flag values
// live in file-level variables that newAnswerCmd binds and runAnswer reads. A run resolves the
// chat, reads its turn, then leaves one of three ways: with no card it reports the turn and its
// suggestions, with flags that do not fit the card it prints the card and fails, and otherwise it
// sends the answer. answerFor chooses between the last two before anything is sent.
std::vector<std::string> answerValues;
bool answerApprove = false;
bool answerReject = false;

// Checks the flags against the kind of card: an "optionsBundle" card takes only values, any other
// card only a decision. Flags of the wrong kind are refused before missing ones, so --answer 1
// with --approve on an "editRule" card fails because of the --answer. Both decisions at once are
// not checked here: runAnswer has refused them already, and approve would win.
lib::base::Result<corvane::InterruptAnswer> answerFor(const corvane::PendingInterrupt& card,
                                                      const std::vector<std::string>& values,
                                                      bool approve, bool reject) {
  corvane::InterruptAnswer a;
  if (card.Type == "optionsBundle") {
    if (approve || reject) {
      return Errorf(
          "this card asks %d question(s), so it takes --answer rather than --approve/--reject",
          card.Questions.size());
    }
    if (values.empty()) {
      // In JSON mode the card is in the error object, not above.
      return Errorf("the agent is waiting on %d question(s); answer them with --answer%s",
                    card.Questions.size(), cliio::jsonOutput ? "" : " (see the card above)");
    }
    // The questions are passed along because a value such as "3=2" means choice 2 of question 3
    // and can only be resolved against them.
    a.Answers = TRY(interrupts::ParseAnswers(values, card.Questions));
    return a;
  }
  if (!values.empty()) {
    return Error::New("this card asks for a decision, not an answer; pass --approve or --reject");
  }
  if (approve) {
    a.Approved = true;
    return a;
  }
  // A rejection is the answer as constructed, with Approved left unset; getting past this line
  // means that no flag was given at all.
  if (reject) return a;
  return Errorf("the agent is waiting on a %q decision; pass --approve or --reject", card.Type);
}

// Collects a record's members, as its JSONFields writes them, into an
// object.
struct objectFields {
  // Held by reference, so the object must outlive this collector.
  cliio::Object& obj;

  template <class V>
  void operator()(std::string_view name, const V& v, unsigned flags = 0) {
    // Only members flagged OmitEmpty are left out when empty; the others are written even then, so
    // a reader can rely on their keys.
    if ((flags & cliio::OmitEmpty) != 0 && cliio::detail::IsEmpty(v)) return;
    obj.Set(std::string(name), v);
  }
};

// The turn's members with "suggestions" added, as one object whose members
// come out in the order of their names.
cliio::Object turnWithSuggestions(const corvane::ChatTurn& turn,
                                  const std::vector<Suggestion>& suggestions) {
  cliio::Object obj;
  objectFields fields{obj};
  turn.JSONFields(fields);
  // Set directly rather than through the collector, so an empty list still shows as [] and the key
  // is there whenever no card is pending.
  obj.Set("suggestions", suggestions);
  return obj;
}

Status runAnswer(lib::cli::Command& cmd, const lib::cli::Args& args) {
  // Checked first, so contradictory flags fail before any request is made.
  if (answerApprove && answerReject) {
    return Error::New("--approve and --reject are opposite answers; pass one");
  }
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  std::string chatID = TRY(svc->Agents->ResolveChatID(ctx, args[0]));
  cliio::Progressf("Reading what the agent is waiting on...");
  auto turn = TRY(Wrapf(svc->Agents->ChatTurn(ctx, chatID), "failed to read the chat: %w"));

  // With no card there is nothing to answer: the flags are ignored, nothing is sent, and this is
  // reported as a result rather than an error.
  if (!turn.PendingInterrupt) {
    std::vector<Suggestion> found = chatSuggestions(ctx, *svc, chatID);
    return kit::Emit(turnWithSuggestions(turn, found), [&] {
      if (found.empty()) {
        cliio::PrintMuted(
            "The agent is not waiting on a card. Send a message with 'corvane chat send' "
            "instead.");
        return;
      }
      cliio::PrintMuted("The agent is not waiting on a card; it suggested what to do next.");
      cliio::Stdout() << "\n";
      printSuggestion(found.back(), chatID);
      cliio::Stdout() << "\n";
      cliio::PrintMuted(Sprintf("All of them: corvane chat suggestions %s", chatID));
    });
  }

  const corvane::PendingInterrupt& card = *turn.PendingInterrupt;
  auto answer = answerFor(card, answerValues, answerApprove, answerReject);
  if (!answer.ok()) {
    interrupts::Print(card);
    std::vector<Suggestion> found = chatSuggestions(ctx, *svc, chatID);
    // In JSON mode standard output is kept free of this text, which would not parse.
    if (!found.empty() && !cliio::jsonOutput) {
      cliio::Stdout() << "\n";
      printSuggestion(found.back(), chatID);
    }
    return interrupts::WithCard(answer.error(), card, chatID);
  }
  cliio::Progressf("Answering...");
  // A failed send returns here, so the result below is emitted only once the call went through.
  TRY(Wrapf(svc->Agents->ResolveInterrupt(ctx, chatID, card, *answer), "failed to answer: %w"));
  return kit::Emit(
      cliio::Object()
          .Set("answers", answer->Answers)
          .Set("approved", answer->Approved)
          .Set("chatId", chatID)
          .Set("interruptId", card.ID)
          .Set("type", card.Type),
      [&] {
        cliio::PrintSuccess("Answered; the agent is working again.");
        cliio::PrintMuted(Sprintf("  Follow it with: corvane chat messages %s", chatID));
      });
}

}  // namespace

lib::cli::Command* newAnswerCmd() {
  auto* c = new lib::cli::Command("answer <chat-id>", "Answer the card an agent is waiting on");
  c->long_ = R"(Answer the interrupt card a chat is parked on, without a terminal.

An agent that needs a decision raises a card and reads the card back. A reply
sent with 'corvane chat send' is a message beside the card: the card stays
unanswered and the agent asks again, which is how a scripted caller ends up in
a loop with an agent that will not start its run.

Questions are answered with --answer, repeated once per question: a bare value
answers the next question, "N=value" answers question N as printed, and a lone
number picks that choice. Approval cards (a rule edit, a scan, a fix) take
--approve or --reject instead.

Read the card first with 'corvane chat messages <chat-id>', or run this command
with no answers to have it printed.)";
  c->example =
      "  # Show the card\n  corvane chat answer <chat-id>\n\n  # Three questions answered by "
      "choice number\n  corvane chat answer <chat-id> --answer 1 --answer 2 --answer 1\n\n  # "
      "One in words, another by position\n  corvane chat answer <chat-id> --answer \"use the "
      "cache\" --answer 3=2\n\n  # Approve a proposal\n  corvane chat answer <chat-id> --approve";
  // runAnswer reads args[0] without a check and depends on this.
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringArrayVar(&answerValues, "answer", {},
                            "Answer to one question, as \"text\", \"N=text\" for question N, or a "
                            "choice number (repeatable)");
  c->Flags().BoolVar(&answerApprove, "approve", false, "Approve what the agent proposes");
  c->Flags().BoolVar(&answerReject, "reject", false, "Reject what the agent proposes");
  c->run = runAnswer;
  return c;
}

}  // namespace commands::chat
