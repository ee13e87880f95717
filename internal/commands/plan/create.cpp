// `plan create` and the planning wait: follows the planning agent until the
// plan is drafted, answering its question cards on the way.

#include <set>

#include "internal/cliio/cliio.h"
#include "internal/commands/interrupts/interrupts.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/plan/commands.h"
#include "internal/commands/plan/plan.h"
#include "internal/corvane/agentevents.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "lib/base/fmt.h"
#include "lib/base/time.h"

namespace commands::plan {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Carries three things: the text to show, the chat ID as a payload, and ErrWaitingForUser as its
// cause, so a caller can recognise the case without reading the text.
Error questionInChatError(const std::string& chatID) {
  std::string text = Sprintf(
      "the agent asked a question in chat: read it with 'corvane chat messages %s', then answer "
      "with 'corvane chat send %s -m \"...\" --wait'",
      chatID, chatID);
  return Error::WithPayload(text, questionInChat{chatID}, {corvane::ErrWaitingForUser});
}

// Either field is enough, and their spellings differ: PlanStatus says "complete", Status says
// "completed".
bool planningIsComplete(const corvane::Plan& plan) {
  return plan.PlanStatus == "complete" || plan.Status == "completed";
}

std::string respondHint(const corvane::Plan& plan) {
  return Sprintf(
      "answer it with 'corvane plan respond %s --answer <choice>', or answer it in the UI",
      plan.ID);
}

namespace {

// These limits count polls, not time, so changing planPollInterval changes how long each one
// lasts.
constexpr int kUnreadableLooks = 3;
constexpr int kStaleLooks = 20;
constexpr int kEmptyLooks = 20;

Error cardNeverRecorded(const std::string& chatID) {
  return Errorf(
      "the agent ended expecting an approval card that was never recorded, so planning cannot "
      "continue; see 'corvane chat messages %s'",
      chatID);
}

// Whether the turn of the message sent has ended, by the feed's signs; an
// ended turn that may answer another message too says so once, and one
// that stopped on a card gives the card its feed carries.
lib::base::Result<bool> turnEndedSince(const lib::base::Context& ctx,
                                       corvane::AgentManagement& agents, const std::string& chatID,
                                       corvane::TurnWatch& watch, bool& onCard,
                                       std::optional<corvane::PendingInterrupt>& feedCard) {
  // Until the turn has ended, onCard and feedCard are left untouched.
  if (!TRY(watch.Poll(ctx, agents, chatID))) return false;
  const corvane::MessageTurn& turn = watch.Turn();
  if (turn.OtherMessages) cliio::Progressf("%s", corvane::OtherMessagesNote(chatID, turn));
  onCard = turn.OnCard;
  if (turn.Card) {
    // turn.Card is an index into the watch's events. If that event cannot be read as a card, a
    // default one is stored, so an empty feedCard means the feed pointed to no card at all.
    feedCard =
        corvane::CardOfEvent(watch.Events()[*turn.Card]).value_or(corvane::PendingInterrupt());
  }
  return true;
}

}  // namespace

// Each poll reads the plan, then the chat, and either ends the wait, answers a card or looks
// again. With `sent`, nothing is concluded from the chat or from completion until that message's
// turn has ended. The latest plan is returned together with any error.
planningResult awaitPlanning(const lib::base::Context& ctx, corvane::Services& svc,
                             const corvane::Plan& plan, std::vector<std::string> answers,
                             lib::base::Duration timeout, std::optional<sentMessage> sent,
                             std::optional<lib::base::Duration> left) {
  const std::string chatID = plan.PlanningChatID;
  // With no planning chat there is nothing to follow, so the plan is returned as it stands. That
  // is an error only if answers were given, since they could not be delivered.
  if (chatID.empty()) {
    if (answers.empty()) return {plan, Error()};
    return {plan, Errorf("plan %s has no planning chat, so there is nothing to answer", plan.ID)};
  }
  cliio::Progressf("Waiting for the planning agent (timeout %s)...",
                   lib::base::FormatDuration(timeout));
  // Starts as the plan passed in, so there is one to return even if the first read fails.
  corvane::Plan latest = plan;
  // Holds the reason when the callback itself ends the wait, apart from errors that come out of
  // WaitFor.
  Error stopped;
  int unreadable = 0, staleLooks = 0, emptyLooks = 0;
  std::set<std::string> answered;
  // True from the start when no message was sent, as in plan create. `watch` exists only in the
  // other case, so it may be dereferenced only while this is false.
  bool sinceDone = !sent;
  std::optional<corvane::TurnWatch> watch;
  if (sent) watch.emplace(sent->start, sent->text, planPollInterval);
  // The refinement's turn stopped on a card: the record has a while to show
  // it, then the feed's card stands.
  bool onCard = false;
  std::optional<corvane::PendingInterrupt> feedCard;
  lib::base::Clock& clock = lib::base::GetClock();
  // Set when the turn ends, which is also the only place onCard can become true, so it is not
  // compared before it has a value.
  lib::base::Time cardSince;

  auto stop = [&](Error e) -> lib::base::Result<bool> {
    stopped = std::move(e);
    return true;
  };
  Error err =
      corvane::WaitFor(
          ctx, left.value_or(timeout), planPollInterval,
          [&](const lib::base::Context& c) -> lib::base::Result<bool> {
            corvane::Plan fresh = TRY(svc.Revuz->GetPlan(c, plan.ID));
            latest = fresh;
            // Only looks in a row count: two unreadable states followed by a readable one start
            // again at zero, and the third in a row stops the wait. A state marked unavailable
            // does not count.
            if (fresh.PlanStatus.empty() && !fresh.PlanStatusError.empty() &&
                !fresh.PlanStatusUnavailable) {
              if (++unreadable >= kUnreadableLooks) {
                return stop(Errorf(
                    "the planning state could not be read (%s); follow the chat with: corvane chat "
                    "messages %s",
                    fresh.PlanStatusError, chatID));
              }
            } else {
              unreadable = 0;
            }
            // Comes before the turn check, so a failed plan ends the wait even while the message's
            // turn is still open.
            if (fresh.Status == "failed") return stop(Error::New("planning failed"));
            // A plan that was complete before the message was sent still reads as complete now.
            // Without this step the wait would end before the agent had acted on the message.
            if (!sinceDone) {
              if (!TRY(turnEndedSince(c, *svc.Agents, chatID, *watch, onCard, feedCard))) {
                return false;
              }
              sinceDone = true;
              cardSince = clock.Now();
            }
            corvane::ChatTurn turn = TRY(svc.Agents->ChatTurn(c, chatID));
            std::optional<corvane::PendingInterrupt> card = turn.PendingInterrupt;
            // The recorded card is preferred. Only once cardPollGrace has passed since the turn
            // ended, with none recorded, does the feed's card take its place, or the wait stop if
            // the feed has none.
            if (onCard && !card && !clock.Now().Before(cardSince.Add(cardPollGrace))) {
              if (!feedCard) {
                return stop(cardNeverRecorded(chatID));
              }
              if (corvane::CardShowsNothing(*feedCard)) {
                cliio::Progressf("%s", corvane::CardShowsNothingLine(chatID));
                return stop(
                    Errorf("%w: corvane chat answer %s", corvane::ErrWaitingForUser, chatID));
              }
              card = feedCard;
            }
            if (onCard && !card) return false;  // the record may not show it yet
            // From here on the chat record alone decides, and the feed's card is not used again.
            onCard = false;
            // The chat may go on showing a card after it was answered. Remembering the IDs keeps
            // the same card from being answered twice.
            if (card && answered.count(card->ID) > 0) {
              if (planningIsComplete(fresh)) return true;
              // The first 19 such looks poll again and the 20th gives up. A different card, or
              // none, resets the count below.
              if (++staleLooks < kStaleLooks) return false;
              return stop(
                  Errorf("the answer was sent, but the chat still shows the same question and the "
                         "plan has "
                         "not finished; read it with 'corvane chat messages %s'",
                         chatID));
            }
            staleLooks = 0;
            if (!card) {
              if (planningIsComplete(fresh)) return true;
              // No card and the agent is not waiting for input, so it is still at work.
              if (turn.State != "awaiting_input") {
                emptyLooks = 0;
                return false;
              }
              ++emptyLooks;
              // Waiting for input without a card may only mean that the events have not all
              // arrived. Settled events are acted on at the first look, unsettled ones at the 20th
              // in a row.
              if (!turn.EventsSettled && emptyLooks < kEmptyLooks) return false;
              if (turn.InterruptMissing) {
                return stop(cardNeverRecorded(chatID));
              }
              return stop(questionInChatError(chatID));
            }
            emptyLooks = 0;
            std::string hint = respondHint(fresh);
            // Only an options bundle can be answered here. Any other card is printed and ends the
            // wait with a hint on how to answer it.
            if (card->Type != "optionsBundle") {
              interrupts::Print(*card);
              return stop(interrupts::StopError(*card, chatID, hint, hint));
            }
            std::vector<corvane::InterruptQuestionAnswer> parsed;
            // Answers given up front go first, then the terminal. With neither, the card is
            // printed and the wait stops.
            if (!answers.empty()) {
              auto got = interrupts::ParseAnswers(answers, card->Questions);
              // Printed before the parse result is checked, so that a rejected answer appears next
              // to the questions it was meant for.
              interrupts::Print(*card);
              if (!got.ok()) return stop(got.error());
              parsed = *got;
              answers.clear();  // they answer one card only
            } else if (!interrupts::Interactive()) {
              interrupts::Print(*card);
              return stop(interrupts::StopError(*card, chatID, hint, hint));
            } else {
              cliio::Progressf("");
              cliio::Progressf("The agent needs answers before it can finish:");
              interrupts::Asked asked = TRY(interrupts::Ask(c, *card));
              if (!asked.ok) return stop(interrupts::StopError(*card, chatID, hint, hint));
              parsed = asked.answers;
            }
            cliio::Progressf("Answering...");
            corvane::InterruptAnswer answer;
            answer.Answers = parsed;
            if (Status s = svc.Agents->ResolveInterrupt(c, chatID, *card, answer); !s.ok()) {
              return stop(s.error());
            }
            // Recorded only once the answer was accepted. The wait then goes on, as the agent may
            // ask again before the plan is complete.
            answered.insert(card->ID);
            return false;
          },
          corvane::WaitTarget{"plan", plan.ID})
          .error();
  // A reason found by the callback comes first, as WaitFor saw that ending as a success.
  if (stopped) return {latest, stopped};
  // The wait ended while the message's turn was still open, so the watch words the error.
  if (sent && !sinceDone) err = watch->Explain(chatID, err);
  return {latest, err};
}

// Returns waitErr in both output forms, so printing the plan does not hide a wait that failed. In
// JSON the plan is emitted either way, and an error in emitting it is returned instead.
Status reportPlanning(const corvane::Plan& plan, const Error& waitErr, const std::string& webURL) {
  if (cliio::jsonOutput) {
    TRY(cliio::EmitJSONWithWebURL(plan, webURL));
    return waitErr;
  }
  if (!waitErr) {
    cliio::PrintSuccess(Sprintf("Planning complete: %s", plan.Name));
    cliio::PrintLabelValue("Plan ID", plan.ID);
    cliio::PrintWebURL(webURL);
    cliio::Stdout() << "\n";
    cliio::PrintMuted(Sprintf("View plan: corvane plan get %s", plan.ID));
    return lib::base::Ok();
  }
  cliio::PrintLabelValue("Plan ID", plan.ID);
  cliio::PrintWebURL(webURL);
  return waitErr;
}

namespace {

struct createFlags {
  std::string project, prompt, name, model;
  bool wait = false;
  std::vector<std::string> answers;
  lib::base::Duration timeout{};
};

// Resolves the model before the plan is created, so an unknown model leaves no plan behind. What
// follows depends on the flags, the output form and whether a terminal is there.
Status runCreate(lib::cli::Command& cmd, const createFlags& f) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto [svc, projectID] = TRY(kit::BeginOnProject(ctx, f.project, kit::ForWrite));
  std::string model = f.model;
  // --model wins over the configured model type. With neither, ResolveModelID is given an empty
  // string.
  if (model.empty() && svc->Config) model = svc->Config->ModelType;
  std::string modelID = TRY(svc->LLM->ResolveModelID(ctx, model));

  cliio::Progressf("Creating plan with agent-assisted planning...");
  corvane::CreatePlanRequest req;
  req.ProjectID = projectID;
  req.Name = f.name;
  req.PlanningPrompt = f.prompt;
  req.TriggerPlanning = true;
  if (!modelID.empty()) req.ModelType = modelID;
  corvane::Plan plan = TRY(Wrapf(svc->Revuz->CreatePlan(ctx, req), "failed to create plan: %w"));
  // The plan exists by now, so an error in titling it names its ID, and the user can go on with it
  // instead of creating another.
  if (f.name.empty()) {
    TRY(Wrapf(corvane::TitlePlan(ctx, *svc->Revuz, plan),
              "plan %s was created, but titling it stopped: %w", plan.ID));
  }
  std::string webURL =
      svc->Config ? svc->Config->WebURL({"projects", projectID, "plan", plan.ID}) : "";

  // Answers alone also start the wait, because only awaitPlanning can deliver them.
  if (f.wait || !f.answers.empty()) {
    planningResult r = awaitPlanning(ctx, *svc, plan, f.answers, f.timeout);
    return reportPlanning(r.plan, r.err, webURL);
  }
  // Comes before the terminal check, so JSON output does not lead into the interactive session.
  if (cliio::jsonOutput) {
    cliio::Progressf(
        "The plan is still being drafted. Wait for it with: corvane plan respond %s --wait (or "
        "pass --wait to plan create)",
        plan.ID);
    return cliio::EmitJSONWithWebURL(plan, webURL);
  }
  cliio::PrintSuccess(Sprintf("Plan created: %s", plan.Name));
  cliio::PrintLabelValue("ID", plan.ID);
  cliio::PrintWebURL(webURL);
  cliio::Stdout() << "\n";
  // The ID and link are pushed out before a session that may last the whole time-out.
  cliio::Stdout().flush();
  if (interrupts::Interactive()) {
    cliio::PrintMuted("Starting interactive planning session...");
    cliio::Stdout() << "\n";
    cliio::Stdout().flush();
    // No answers are passed, so the agent's questions are asked at the terminal.
    planningResult r = awaitPlanning(ctx, *svc, plan, {}, f.timeout);
    return reportPlanning(r.plan, r.err, webURL);
  }
  cliio::PrintMuted("The agent is still drafting the plan.");
  cliio::PrintMuted(Sprintf(
      "Wait for it, and answer any questions, with: corvane plan respond %s --wait", plan.ID));
  cliio::PrintMuted("Next time, pass --wait to plan create to get the drafted plan in one step.");
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newCreateCmd() {
  // Shared with the run callback, which keeps the bound flag values alive after this function
  // returns.
  auto f = std::make_shared<createFlags>();
  auto* c =
      new lib::cli::Command("create", "Create an interactive plan with agent-assisted planning");
  c->long_ = R"(Create a plan: the planning agent breaks your requirements into tasks
through a conversation.

At a terminal the agent's questions are asked inline. Elsewhere (agents, CI)
the command returns as soon as the plan is created, while the agent is still
drafting; --wait returns with the drafted plan, or with the question the
agent is stuck on, which you answer with
'corvane plan respond <plan-id> --answer ... --wait'.)";
  c->example =
      "  # Interactive planning\n  corvane plan create --project <project-id> --prompt \"Add "
      "rate limiting to the API\"\n\n  # Wait for the drafted plan\n  corvane plan create "
      "--project <project-id> --prompt \"...\" --wait\n\n  # With a name\n  corvane plan create "
      "--project <project-id> --prompt \"...\" --name \"Rate limiting\"\n\n  # Answers up "
      "front\n  corvane plan create --project <project-id> --prompt \"...\" --answer 2 --answer "
      "\"Redis\"\n\n  # With a model\n  corvane plan create --project <project-id> --prompt "
      "\"...\" --model <model-code>";
  kit::RequiredProjectFlag(*c, &f->project);
  c->Flags().StringVar(&f->prompt, "prompt", "", "Planning prompt/description (required)");
  c->Flags().StringVar(&f->name, "name", "",
                       "Plan name (default: a title generated from the prompt, as in the Web UI)");
  c->Flags().StringVar(&f->model, "model", "",
                       "Model: catalogue UUID or model-type code from 'corvane model list' "
                       "(optional, e.g. atlas-mini-2)");
  c->Flags().BoolVar(&f->wait, "wait", false,
                     "Block until the planning agent finishes or asks for something");
  c->Flags().StringArrayVar(&f->answers, "answer", {},
                            "Answer to a question the agent asks, as \"text\", \"N=text\" for "
                            "question N, or a choice number (repeatable; implies --wait)");
  c->Flags().DurationVar(&f->timeout, "timeout", std::chrono::minutes(20),
                         "Maximum time to wait for planning (exit code 6 on expiry)");
  (void)c->MarkFlagRequired("prompt");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args&) { return runCreate(cmd, *f); };
  return c;
}

}  // namespace commands::plan
