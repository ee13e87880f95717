// `plan respond`: answers the card an existing plan's planning agent waits
// on; on a finished plan the answers refine it.

#include <algorithm>

#include "internal/cliio/cliio.h"
#include "internal/commands/interrupts/interrupts.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/plan/commands.h"
#include "internal/commands/plan/plan.h"
#include "internal/corvane/agentevents.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/base/time.h"

namespace commands::plan {

namespace {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Result;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Answers the question card a plan's chat is parked on, or sends a finished plan a refinement,
// then prints the plan or stays with it. runRespond fetches the plan and turns away those with
// nothing to answer; without --wait it hands over to respondOnce, which looks for a card and then
// resolves it, refines the plan, or reports where it stands. With --wait the answers go to
// awaitPlanning, except on a finished plan with no card, where the refinement is sent first. On a
// finished plan both paths look for a card before refining, so answers meant for a card are not
// posted as a chat message.
struct respondFlags {
  std::vector<std::string> answers;
  bool wait = false;
  lib::base::Duration timeout{};
};

// Used by the first read of the chat and by the polls after it, so that a failed read ends the
// command as an error and is not taken for "no card".
Error cannotTell(const std::string& chatID, const Error& e) {
  return Errorf("cannot tell what chat %s is waiting on: %w", chatID, e);
}

// The card may be recorded a moment after the chat reports awaiting_input.
Result<std::optional<corvane::PendingInterrupt>> awaitCard(const lib::base::Context& ctx,
                                                           corvane::Services& svc,
                                                           const std::string& chatID,
                                                           corvane::ChatTurn turn) {
  using Card = std::optional<corvane::PendingInterrupt>;
  // Polling makes sense only while all three hold. Once EventsSettled or InterruptMissing is set,
  // the wait ends with no card even though the state is still awaiting_input.
  auto waits = [](const corvane::ChatTurn& t) {
    return t.State == "awaiting_input" && !t.EventsSettled && !t.InterruptMissing;
  };
  if (!waits(turn)) return Card();
  auto& clock = lib::base::GetClock();
  // The deadline is checked before a sleep, not after it, so the last read can come later than the
  // grace. If the grace were 5 s and the interval 2 s, the reads would come at about 2, 4 and 6 s.
  const lib::base::Time deadline = clock.Now().Add(cardPollGrace);
  while (clock.Now().Before(deadline)) {
    TRY(clock.Sleep(ctx, cardPollInterval));
    auto again = svc.Agents->ChatTurn(ctx, chatID);
    if (!again.ok()) return cannotTell(chatID, again.error());
    // Looked at before the state, so a card that arrives in the same read as a state change is
    // still returned.
    if (again->PendingInterrupt) return again->PendingInterrupt;
    if (!waits(*again)) return Card();
  }
  // Running out of time gives an empty card, not an error: the callers go on as for a chat that
  // has no card.
  return Card();
}

// Three outcomes: a card, an empty optional when none is parked, or an error when the chat cannot
// be read. The turn read here is passed on, so awaitCard can decide whether to poll without
// reading the chat again.
Result<std::optional<corvane::PendingInterrupt>> parkedCard(const lib::base::Context& ctx,
                                                            corvane::Services& svc,
                                                            const std::string& chatID) {
  auto turn = svc.Agents->ChatTurn(ctx, chatID);
  if (!turn.ok()) return cannotTell(chatID, turn.error());
  if (turn->PendingInterrupt) return turn->PendingInterrupt;
  return awaitCard(ctx, svc, chatID, *turn);
}

// Where a refinement's reply will start in the chat's feed, read right
// before it is sent.
Result<corvane::TurnStart> turnCursor(const lib::base::Context& ctx,
                                      corvane::AgentManagement& agents, const std::string& chatID) {
  corvane::TurnStart start = corvane::StartOfTurn(ctx, agents, chatID);
  // Both checks run before the refinement is sent, so an error from here leaves the chat as it was
  // and the command can be repeated.
  if (!start.Usable()) {
    return Errorf(
        "cannot read chat %s to follow the refinement, so nothing was sent; send it without "
        "--wait and follow it with 'corvane chat messages %s': %w",
        chatID, chatID, start.FeedError);
  }
  // A start can be usable and still have an empty cursor. The caller needs a position to follow
  // from, so that case is refused as well.
  if (start.Cursor.empty()) {
    return Errorf(
        "chat %s has no events to follow the refinement from, so nothing was sent; send it "
        "without --wait",
        chatID);
  }
  return start;
}

// Joins the answers into one message, one per line: --answer Redis --answer "per user" is sent as
// "Redis\nper user". Nothing is parsed here, so "1=Redis" goes out as typed. runRespond builds the
// same joined text for its sentMessage; change the two together.
Status sendRefinement(const lib::base::Context& ctx, corvane::Services& svc,
                      const std::string& chatID, const std::vector<std::string>& answers) {
  cliio::Progressf("Refining the plan...");
  auto sent = svc.Agents->SendChatMessage(ctx, chatID, lib::base::Join(answers, "\n"));
  if (!sent.ok()) return sent.error();
  return lib::base::Ok();
}

// The agent's text of the chat's latest turn: its deltas after the last
// user message. Empty when the feed cannot be read.
std::string latestAgentText(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                            const std::string& chatID) {
  auto events = agents.ChatEvents(ctx, chatID, "");
  // The caller cannot tell this from a turn without text; in both cases it leaves the question out
  // and still stops.
  if (!events.ok()) return "";
  std::string text;
  using Kind = corvane::AgentEventKind;
  for (const corvane::AgentRunEvent& ev : *events) {
    switch (corvane::EventKindOf(ev.Type)) {
      case Kind::User:
        // Drops what earlier turns gathered, so only the text after the last user message is left:
        // user, "A", user, "B" gives "B".
        text.clear();
        break;
      case Kind::AssistantDelta:
        text += ev.Payload.Delta();
        break;
      case Kind::AssistantStart:
      case Kind::AssistantEnd:
        // Puts a blank line between two messages of one turn. The end of the first adds it, and
        // the start of the second then finds a newline and adds nothing: "Hi", end, start, "Which
        // one?" becomes "Hi\n\nWhich one?".
        if (!text.empty() && text.back() != '\n') text += "\n\n";
        break;
      default:
        break;
    }
  }
  // Also removes the separator that the last message's end has added.
  return lib::base::TrimSpace(text);
}

// A hint printed before the plan: on standard error in JSON mode, where
// standard output holds the plan's document alone.
void printHint(const std::string& text) {
  if (cliio::jsonOutput) {
    // Passed as an argument, so a percent sign in the text is not read as a format.
    cliio::Progressf("%s", text);
  } else {
    cliio::PrintMuted(text);
  }
}

// Runs after an answer or refinement has been sent. A failed read falls back to the plan in hand,
// because an error here would make a sent answer look unsent and invite sending it twice.
corvane::Plan reread(const lib::base::Context& ctx, corvane::Services& svc,
                     const corvane::Plan& plan) {
  auto fresh = svc.Revuz->GetPlan(ctx, plan.ID);
  return fresh.ok() ? *fresh : plan;
}

// The path without --wait: no cursor is taken, since nothing here follows the reply, and the text
// output says where to read it instead.
Status refinePlan(const lib::base::Context& ctx, corvane::Services& svc, const corvane::Plan& plan,
                  const std::vector<std::string>& answers) {
  if (plan.PlanningChatID.empty()) {
    return Errorf("plan %s has no planning chat to refine through", plan.ID);
  }
  TRY(sendRefinement(ctx, svc, plan.PlanningChatID, answers));
  corvane::Plan fresh = reread(ctx, svc, plan);
  return kit::Emit(fresh, [&] {
    cliio::PrintSuccess("Sent to the planning agent");
    cliio::PrintMuted(Sprintf("Read the reply: corvane chat messages %s", plan.PlanningChatID));
    cliio::PrintMuted(Sprintf("See the plan: corvane plan get %s", plan.ID));
  });
}

// The card comes first, whatever state the plan is in. Without one, answers are refused while the
// plan is being drafted and become a refinement once it is finished.
Status respondOnce(const lib::base::Context& ctx, corvane::Services& svc, const corvane::Plan& plan,
                   const respondFlags& f) {
  const std::string& chatID = plan.PlanningChatID;
  if (chatID.empty()) return Errorf("plan %s has no planning chat to answer through", plan.ID);
  std::optional<corvane::PendingInterrupt> card = TRY(parkedCard(ctx, svc, chatID));
  std::string hint = respondHint(plan);
  if (card) {
    // Other card types are shown and end the command with a stop, even when --answer was given; no
    // answer is sent to them.
    if (card->Type != "optionsBundle") {
      interrupts::Print(*card);
      return interrupts::StopError(*card, chatID, hint, hint);
    }
    std::vector<corvane::InterruptQuestionAnswer> parsed;
    if (!f.answers.empty()) {
      auto got = interrupts::ParseAnswers(f.answers, card->Questions);
      // Printed before the parse result is checked, so an error about an answer appears below the
      // questions it refers to. Nothing has been sent at that point.
      interrupts::Print(*card);
      if (!got.ok()) return got.error();
      parsed = *got;
    } else if (!interrupts::Interactive()) {
      interrupts::Print(*card);
      return interrupts::StopError(*card, chatID, hint, hint);
    } else {
      cliio::Progressf("The agent needs answers before it can finish:");
      interrupts::Asked asked = TRY(interrupts::Ask(ctx, *card));
      // Asking can end without an error and without answers. The card then stays unresolved, and
      // the command stops as it does where it cannot ask.
      if (!asked.ok) return interrupts::StopError(*card, chatID, hint, hint);
      parsed = asked.answers;
    }
    cliio::Progressf("Answering...");
    corvane::InterruptAnswer answer;
    answer.Answers = parsed;
    TRY(svc.Agents->ResolveInterrupt(ctx, chatID, *card, answer));
    // The plan in hand was read before the answer was sent, so it is read again for the output.
    corvane::Plan fresh = reread(ctx, svc, plan);
    return kit::Emit(fresh, [&] {
      cliio::PrintSuccess("Answer sent.");
      cliio::PrintLabelValueMuted("Plan", plan.ID);
      cliio::Stdout() << "\n";
      cliio::PrintMuted(Sprintf("Follow it:  corvane plan respond %s --wait", plan.ID));
      cliio::PrintMuted(Sprintf("Or look later: corvane plan get %s", plan.ID));
    });
  }
  if (!planningIsComplete(plan)) {
    if (!f.answers.empty()) {
      return Errorf(
          "plan %s is still being drafted and has not asked anything yet, so these answers would "
          "be sent as a chat message; wait for the question with 'corvane plan respond %s "
          "--answer ... --wait'",
          plan.ID, plan.ID);
    }
    // An agent that waits without a card asked in prose: the same stop as
    // the planning wait's, with the question shown.
    if (auto turn = svc.Agents->ChatTurn(ctx, chatID);
        turn.ok() && turn->State == "awaiting_input" && !turn->InterruptMissing) {
      // parkedCard has given up on a card by now, so the question is taken from the agent's text.
      // In JSON mode it is left out to keep standard output to the document.
      if (std::string question = latestAgentText(ctx, *svc.Agents, chatID);
          !question.empty() && !cliio::jsonOutput) {
        cliio::PrintTitle("The agent asked:");
        cliio::Stdout() << cliio::SafeText(question) << "\n\n";
      }
      return reportPlanning(plan, questionInChatError(chatID), "");
    }
    // Not a failure: the plan as fetched is still emitted.
    cliio::Progressf("The plan is still being drafted; nothing is waiting on an answer yet.");
    printHint(Sprintf("Wait for it: corvane plan respond %s --wait", plan.ID));
    return kit::Emit(plan, [&] {
      cliio::PrintLabelValue("Plan ID", plan.ID);
      cliio::Stdout() << "\n";
      cliio::PrintMuted(Sprintf("View plan: corvane plan get %s", plan.ID));
    });
  }
  if (!f.answers.empty()) return refinePlan(ctx, svc, plan, f.answers);
  cliio::Progressf("Nothing is waiting on an answer.");
  printHint(Sprintf("Refine it with: corvane plan respond %s --answer \"...\"", plan.ID));
  // The default Error carries no failure, unlike the stop reported above for a question asked in
  // the chat.
  return reportPlanning(plan, Error(), "");
}

Status runRespond(lib::cli::Command& cmd, const std::string& planID, const respondFlags& f) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching plan...");
  const corvane::Plan plan =
      TRY(Wrapf(svc->Revuz->GetPlan(ctx, planID), "failed to fetch plan: %w"));
  if (plan.Status == "failed") {
    return Errorf("planning failed for plan %s; there is nothing to answer", plan.ID);
  }
  // One of the two IDs is enough to pass. A plan with a run but no chat is refused later, at the
  // places that need the chat.
  if (plan.LastAgentRunID.empty() && plan.PlanningChatID.empty()) {
    return Errorf("plan %s has no planning run to answer; start one with 'corvane plan create'",
                  plan.ID);
  }
  if (!f.wait) return respondOnce(ctx, *svc, plan, f);

  lib::base::Clock& clock = lib::base::GetClock();
  // Taken after the plan was fetched, so that read does not count against --timeout. A negative
  // time-out is raised to zero: -5s gives a deadline of now.
  const lib::base::Time deadline = clock.Now().Add(std::max(f.timeout, lib::base::Duration{}));
  // Stays empty unless the reads below take place. With --timeout 10s and 2.5 s spent on them it
  // is 7500 ms; it is negative when they overrun the deadline.
  std::optional<lib::base::Duration> left;
  std::vector<std::string> answers = f.answers;
  std::optional<sentMessage> sent;
  // In the other cases the answers go to awaitPlanning untouched, with no sent message and no
  // remaining time.
  if (!answers.empty() && planningIsComplete(plan)) {
    if (plan.PlanningChatID.empty()) {
      return Errorf("plan %s has no planning chat to refine through", plan.ID);
    }
    // The reads before the wait end by --timeout as the wait does, but a
    // time-out too short for them still reads once.
    auto [early, release] = lib::base::WithTimeout(ctx, corvane::StartReadBudget(f.timeout));
    auto card = parkedCard(early, *svc, plan.PlanningChatID);
    // Starts as a good value because turnCursor runs only when no card is parked. Errors of both
    // reads are kept until the timed context has been released.
    Result<corvane::TurnStart> start = corvane::TurnStart{};
    if (card.ok() && !*card) start = turnCursor(early, *svc->Agents, plan.PlanningChatID);
    release();
    // What the reads left of --timeout, to the millisecond.
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.Sub(clock.Now()));
    if (!card.ok()) return card.error();
    if (!*card) {
      if (!start.ok()) return start.error();
      // After a failed read, a refinement sent once the wait has run out
      // would be followed by no wait at all.
      if (!start->FeedKnown && *left <= lib::base::Duration::zero()) {
        // Needs both conditions: with the feed known, the refinement is sent even when no time is
        // left, and awaitPlanning is handed that remainder.
        return corvane::NothingSent(plan.PlanningChatID);
      }
      // Sent on ctx, since the timed context of the reads has been released.
      TRY(sendRefinement(ctx, *svc, plan.PlanningChatID, answers));
      // Pairs the position read before the send with the text that was sent. When a card is parked
      // this branch is skipped, and the answers stay in place for awaitPlanning.
      sent = sentMessage{*start, lib::base::Join(answers, "\n")};
      answers.clear();  // the wait follows the refinement's turn
    }
  }
  planningResult r = awaitPlanning(ctx, *svc, plan, answers, f.timeout, sent, left);
  return reportPlanning(r.plan, r.err, "");
}

}  // namespace

// The flag bindings point into the shared struct after this function has returned. The copy of the
// pointer held by the run function keeps it alive.
lib::cli::Command* newRespondCmd() {
  auto f = std::make_shared<respondFlags>();
  auto* c = new lib::cli::Command("respond <plan-id>",
                                  "Answer a question an existing plan is waiting on");
  c->long_ = R"(Answer the question card an existing plan's planning agent is waiting on.

Running 'plan create' again to supply an answer starts a second plan, whose
agent asks its own question, leaving the first one parked for ever. This
command answers the card the existing plan waits on. It returns once the
answer is sent; --wait stays with the plan until the agent finishes or asks
something else.

Answers reach a plan that is still being drafted only through --wait: there
is no question yet, and sending them now would post them to the chat as a
message the agent never asked for. On a finished plan they refine it.

At a terminal the questions are asked inline. Elsewhere (agents, CI, piped
standard input) pass --answer, or run without it to print what is being
asked and exit.)";
  c->example =
      "  # Show what the plan waits on\n  corvane plan respond <plan-id>\n\n  # The second choice "
      "of the first question\n  corvane plan respond <plan-id> --answer 2\n\n  # Answers by "
      "question number\n  corvane plan respond <plan-id> --answer 1=Redis --answer 2=\"per "
      "user\"\n\n  # Answer and stay with the plan\n  corvane plan respond <plan-id> --answer 2 "
      "--wait";
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringArrayVar(&f->answers, "answer", {},
                            "Answer to a question the agent asks, as \"text\", \"N=text\" for "
                            "question N, or a choice number (repeatable)");
  c->Flags().BoolVar(&f->wait, "wait", false,
                     "Stay with the plan after answering, until it finishes or asks something "
                     "else");
  // Read only together with --wait; without it respondOnce ignores the value.
  c->Flags().DurationVar(&f->timeout, "timeout", std::chrono::minutes(20),
                         "Maximum time to wait with --wait (exit code 6 on expiry)");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) {
    return runRespond(cmd, args[0], *f);
  };
  return c;
}

}  // namespace commands::plan
