// `maintain chat`: a conversation with the maintain agent about a project's
// board. At a terminal it goes turn by turn until an empty line; otherwise it
// takes one turn, so a script gets one request and one answer.

#include <algorithm>
#include <optional>

#include "internal/cliio/cliio.h"
#include "internal/cliio/inputfile.h"
#include "internal/commands/interrupts/interrupts.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/maintain/commands.h"
#include "internal/corvane/agentevents.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::maintain {

// Opens an agent chat on a project and follows it turn by turn through the chat's event feed.
// runChat settles the opening message before it creates the chat, then converse loops: followTurn
// polls until the turn ends, resolveChatInterrupt deals with a card the turn stopped on, and the
// next turn starts from an answer or a new message. One transcript and one renderer last for the
// whole run; the transcript's cursor and events mark where the turn after an answered card begins.
// With JSON output nothing is rendered on the way and emitChatResult writes the collected events
// at the end.
std::function<bool()> canAskUser = [] { return interrupts::Interactive(); };
std::function<bool()> stdinIsTerminal = [] { return cliio::StdinIsTerminal(); };
std::function<bool()> stdoutIsTerminal = [] { return cliio::StdoutIsTerminal(); };
lib::base::Duration chatPollInterval = std::chrono::seconds(2);
lib::base::Duration cardSettleGrace = std::chrono::seconds(10);
lib::base::Duration cardSettlePoll = std::chrono::seconds(2);

namespace {

using corvane::AgentEventKind;
using corvane::AgentRunEvent;
using lib::base::Error;
using lib::base::Errorf;
using lib::base::Result;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

std::string chatProjectID, chatMessage, chatModel;
// newChatCmd passes the same ten minutes as the flag's default; change the two together.
lib::base::Duration chatTimeout = std::chrono::minutes(10);

// Returned when the user cannot be prompted and stdin is either a terminal or holds nothing but
// whitespace.
const Error errNoOpeningMessage =
    Error::New("provide an opening message with --message, or pipe it in on stdin");

// A turn's events are followed this many empty polls before its state is read.
constexpr int kEmptyPollsBeforeState = 9;

// The states that end a turn whatever the feed shows. "awaiting_input" is left out because
// followTurn accepts it only once the events have settled.
bool finishedState(const std::string& state) {
  return state == "success" || state == "failed" || state == "cancelled";
}

// Prints a turn's events as text. inMessage carries over from one event to the next, so a run of
// deltas gets a single blank line before it; the events that interrupt an answer clear it.
struct chatRenderer {
  bool inMessage = false;       // an answer is being printed
  bool answerToStdout = false;  // answer lines go to stdout as they are

  // With answerToStdout the lines go out without indent, so redirected output holds the answer as
  // such; the flush hands each line to a reading pipe at once.
  void answer(const std::string& line) {
    if (answerToStdout) {
      cliio::Stdout() << cliio::SafeLine(line) << "\n";
      cliio::Stdout().flush();
    } else {
      cliio::Progressf("  %s", cliio::SafeLine(line));
    }
  }

  void render(const AgentRunEvent& e) {
    if (cliio::jsonOutput) return;
    switch (corvane::EventKindOf(e.Type)) {
      case AgentEventKind::ToolStart:
        inMessage = false;
        if (std::string name = e.Payload.ToolName(); !name.empty()) {
          cliio::Progressf("  · %s", cliio::SafeLine(name));
        }
        break;
      case AgentEventKind::SessionEnd:
        inMessage = false;
        if (e.Payload.Status() == "failed") {
          cliio::PrintError("the agent's turn failed");
        }
        break;
      case AgentEventKind::AssistantEnd:
      case AgentEventKind::SessionStart:
        inMessage = false;
        break;
      case AgentEventKind::AssistantDelta: {
        std::string text = lib::base::TrimRight(e.Payload.Delta(), "\n");
        // "a\nb\n" is trimmed to "a\nb" and gives two answer lines; untrimmed, the split would add
        // an empty third. A delta of newlines alone returns here, before it can open a message.
        if (text.empty()) return;
        if (!inMessage) {
          if (!answerToStdout) cliio::Progressf("");
          inMessage = true;
        }
        for (const std::string& line : lib::base::Split(text, "\n")) answer(line);
        break;
      }
      // Other kinds leave inMessage as it is, so one arriving between two deltas does not split
      // the answer with a blank line.
      default:
        break;
    }
  }
};

// What a run knows of its chat: every event seen, and the newest one's ID.
struct transcript {
  std::vector<AgentRunEvent> events;
  // Empty until the first event arrives, then the EventID of the last entry in `events`;
  // followTurn moves both together.
  std::string cursor;
};

// The opening message; empty (and no error) when the user sent an empty line.
Result<std::string> openingMessage(const lib::base::Context& ctx, bool canAsk) {
  // A message that is not ok becomes an empty string, which runChat takes as a wish to leave, not
  // as a failure.
  if (canAsk) {
    interrupts::Message m = TRY(interrupts::ReadMessage(ctx, "you> "));
    return m.ok ? m.text : std::string();
  }
  // Stdin can be a terminal even though the user cannot be asked, as with JSON output. Reading it
  // would then hang waiting for typed input, so that case goes straight to the error.
  if (!stdinIsTerminal()) {
    auto text =
        TRY(Wrapf(cliio::ReadStdin(ctx), "failed to read the opening message from stdin: %w"));
    std::string msg = lib::base::TrimSpace(text);
    if (!msg.empty()) return msg;
  }
  return errNoOpeningMessage;
}

// The turn a follow is about: its events and where they stand.
struct followedTurn {
  std::vector<AgentRunEvent> events;  // after the turn's cursor
  // Its Events and End are positions in `events`, so both fields must be taken from the same
  // watch.
  corvane::MessageTurn turn;
};

// Follows the turn that `start` and `message` tell (no message: one after
// a card was answered), rendering its events as they come; the feed decides
// where it begins and ends.
Status followTurn(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                  const std::string& chatID, transcript& tr, chatRenderer& r,
                  const corvane::TurnStart& start, std::optional<std::string> message,
                  lib::base::Duration timeout, followedTurn& out) {
  // Counts polls in a row that brought nothing new; a single new event sets it back to 0.
  int emptyPolls = 0;
  size_t seen = 0;
  size_t rendered = 0;  // the events after the cursor rendered so far, by position
  corvane::TurnWatch watch(start, std::move(message), chatPollInterval);
  Error err = corvane::WaitFor(ctx, timeout, chatPollInterval,
                               [&](const lib::base::Context& c) -> Result<bool> {
                                 const bool ended = TRY(watch.Poll(c, agents, chatID));
                                 const std::vector<AgentRunEvent>& events = watch.Events();
                                 emptyPolls = events.size() <= seen ? emptyPolls + 1 : 0;
                                 // The transcript keeps every event; only the turn's are shown.
                                 for (size_t i = seen; i < events.size(); ++i) {
                                   // Starting at `seen` copies an event into the transcript once,
                                   // although the watch hands back its whole list on each poll.
                                   tr.cursor = events[i].EventID;
                                   tr.events.push_back(events[i]);
                                 }
                                 seen = std::max(seen, events.size());
                                 const corvane::MessageTurn& turn = watch.Turn();
                                 // A copy, because the closing event is added for display only and
                                 // the watch's own turn must stay unchanged.
                                 std::vector<size_t> shown = turn.Events;
                                 if (ended) shown.push_back(turn.End);
                                 for (size_t i : shown) {
                                   // `rendered` is one past the last position printed: at 3,
                                   // positions 0 to 2 are skipped, and printing position 4 moves
                                   // it to 5.
                                   if (i + 1 <= rendered) continue;
                                   r.render(events[i]);
                                   rendered = i + 1;
                                 }
                                 if (ended) return true;
                                 // The first state read comes on the tenth empty poll in a row,
                                 // roughly 20 seconds of silence at the two-second interval. The
                                 // count is not reset by that read, so further empty polls read
                                 // the state too. This ends the wait when the feed never shows the
                                 // turn's end.
                                 if (emptyPolls <= kEmptyPollsBeforeState) return false;
                                 corvane::ChatTurn state = TRY(agents.ChatTurn(c, chatID));
                                 if (finishedState(state.State)) return true;
                                 // Until the events have settled more may still arrive, so polling
                                 // goes on.
                                 return state.State == "awaiting_input" && state.EventsSettled;
                               })
                  .error();
  // Copied out before the error check because the watch, and the references into it, end with this
  // function.
  out.events = watch.Events();
  out.turn = watch.Turn();
  if (out.turn.Ended && out.turn.OtherMessages) {
    cliio::Progressf("%s", corvane::OtherMessagesNote(chatID, out.turn));
  }
  if (err) return watch.Explain(chatID, err);
  return lib::base::Ok();
}

// `answered` means the agent goes on without a new message; `turnOver` means there was no card or
// the user left it unanswered.
enum class interruptOutcome { turnOver, answered };

// The card the turn stopped on: the record's, or where the record does not
// show it in time, the one its feed carries.
Result<interruptOutcome> resolveChatInterrupt(const lib::base::Context& ctx,
                                              corvane::AgentManagement& agents,
                                              const std::string& chatID, bool conversation,
                                              const followedTurn& followed) {
  corvane::ChatTurn turn = TRY(agents.ChatTurn(ctx, chatID));
  std::optional<corvane::PendingInterrupt> found = turn.PendingInterrupt;
  // The feed is consulted only when the chat's record has no card but the turn is known to have
  // stopped on one.
  if (!found && followed.turn.OnCard) {
    found = corvane::CardOfTurn(ctx, agents, chatID, followed.events, followed.turn,
                                cardSettleGrace, cardSettlePoll);
    if (!found || corvane::CardShowsNothing(*found)) {
      return Errorf(
          "%w: the turn stopped on a card the chat does not show; see it with: corvane "
          "chat messages %s",
          corvane::ErrWaitingForUser, chatID);
    }
  }
  if (!found) return interruptOutcome::turnOver;
  const corvane::PendingInterrupt& card = *found;
  // A one-turn run never prompts: it shows the card and returns an error naming the ways to
  // answer, which converse passes up.
  if (!conversation) {
    interrupts::Print(card);
    return interrupts::StopError(
        card, chatID,
        Sprintf("approve it at a terminal, in the UI, or with: corvane chat answer %s --approve",
                chatID),
        Sprintf("answer it at a terminal, in the UI, or with: corvane chat answer %s --answer ...",
                chatID));
  }
  corvane::InterruptAnswer answer;
  if (card.Type == "optionsBundle") {
    cliio::Progressf("");
    interrupts::Asked asked = TRY(interrupts::Ask(ctx, card));
    if (!asked.ok) return interruptOutcome::turnOver;
    answer.Answers = std::move(asked.answers);
  } else {
    interrupts::Approval approval = TRY(interrupts::Confirm(ctx, card));
    // Leaving the prompt sends nothing and the card stays open. A refusal is different:
    // approval.ok holds, approved is false, and that answer is sent.
    if (!approval.ok) return interruptOutcome::turnOver;
    answer.Approved = approval.approved;
  }
  TRY(agents.ResolveInterrupt(ctx, chatID, card, answer));
  return interruptOutcome::answered;
}

// Writes the JSON document of the run. The status from the chat's creation goes in first and is
// replaced if the state can be re-read, so a failed read costs the fresh fields but not the
// collected events.
Status emitChatResult(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                      const corvane::MaintainChat& chat, const transcript& tr) {
  cliio::Object result;
  result.Set("chatId", chat.ChatID).Set("status", chat.Status).Set("events", tr.events);
  auto turn = agents.ChatTurn(ctx, chat.ChatID);
  if (!turn) {
    cliio::Progressf("Note: could not re-read the chat's state (%v)", turn.error());
    return cliio::EmitJSON(result);
  }
  std::string status = corvane::MaintainChatStatusForState(turn->State);
  // A state without a matching chat status keeps the earlier one; the raw state is still reported
  // below.
  if (!status.empty()) result.Set("status", status);
  result.Set("state", turn->State);
  if (!turn->FinishReason.empty()) result.Set("finishReason", turn->FinishReason);
  result.Set("awaitingUser", turn->State == "awaiting_input" && turn->EventsSettled);
  return cliio::EmitJSON(result);
}

Status converse(const lib::base::Context& ctx, corvane::Services& svc,
                const corvane::MaintainChat& chat, const std::string& opening, bool conversation,
                lib::base::Duration timeout) {
  corvane::AgentManagement& agents = *svc.Agents;
  chatRenderer r;
  // Off in a conversation, where answers are shown as indented progress lines, and with JSON,
  // where stdout belongs to the document.
  r.answerToStdout = !conversation && !cliio::jsonOutput;
  transcript tr;
  tr.events.reserve(32);
  const std::string& id = chat.ChatID;
  // The chat was opened with the message: its whole feed is the first
  // turn's, and its first message the opening one, however the platform
  // records it.
  corvane::TurnStart start;
  start.FeedKnown = true;
  start.Opening = true;
  std::optional<std::string> message = opening;
  for (;;) {
    followedTurn followed;
    Status s = followTurn(ctx, agents, id, tr, r, start, message, timeout, followed);
    if (!s) {
      // The events gathered so far are still written. The result of writing them is dropped so
      // that it cannot hide the error that ended the turn.
      if (cliio::jsonOutput) {
        (void)emitChatResult(ctx, agents, chat, tr);
        return s.error();
      }
      // Running out of time stops the waiting, not the chat, hence the hint; %w keeps
      // ErrWaitTimeout recognisable to callers.
      if (lib::base::Is(s.error(), corvane::ErrWaitTimeout)) {
        return Errorf("%w - chat %s is still running; follow it with: corvane chat get %s",
                      s.error(), id, id);
      }
      return Errorf("%w - chat %s", s.error(), id);
    }
    interruptOutcome outcome = TRY(resolveChatInterrupt(ctx, agents, id, conversation, followed));
    if (outcome == interruptOutcome::answered) {
      // The turn ended on the card; the answer starts the next, with no
      // message of its own.
      start = corvane::TurnStart();
      // Cursor and feed come from the transcript, so the next follow begins after the last event
      // already seen and does not show the old turn again.
      start.Cursor = tr.cursor;
      start.Feed = tr.events;
      start.FeedKnown = true;
      message.reset();
      continue;
    }
    // A one-turn run gets here only when no card was pending, and leaves after its single follow.
    if (!conversation || cliio::jsonOutput) break;
    interrupts::Message next = TRY(interrupts::ReadMessage(ctx, "you> "));
    if (!next.ok) break;
    // Must be read before the message is sent; taken afterwards, the start could already lie
    // beyond the new turn's first events. If it is not usable, the last event seen serves as the
    // cursor.
    start = corvane::StartOfTurn(ctx, agents, id);
    if (!start.Usable()) start.Cursor = tr.cursor;
    TRY(agents.SendChatMessage(ctx, id, next.text));
    // The next followTurn needs the text to recognise which turn belongs to this message.
    message = next.text;
  }
  if (cliio::jsonOutput) return emitChatResult(ctx, agents, chat, tr);
  cliio::Progressf("");
  cliio::Progressf(
      "Chat %s. Reply with: corvane chat send %s -m \"...\", or answer a card it is waiting on "
      "with: corvane chat answer %s",
      id, id, id);
  return lib::base::Ok();
}

// Checks the project first, so a wrong one fails before the user types anything, and gets the
// message before creating the chat, so an empty line leaves no chat behind.
Status runChat(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, chatProjectID, kit::ForWrite));
  bool canAsk = canAskUser();
  // Differs from canAsk when stdout is redirected: the opening message can still be prompted for,
  // but the run takes one turn.
  bool conversation = canAsk && stdoutIsTerminal();
  std::string message = chatMessage;
  if (message.empty()) {
    message = TRY(openingMessage(ctx, canAsk));
    if (message.empty()) return lib::base::Ok();
  }
  std::string model = TRY(s.svc->LLM->ResolveModelID(ctx, chatModel));
  cliio::Progressf("Opening a maintain chat...");
  corvane::CreateMaintainChatParams p;
  p.InitialMessage = message;
  p.ModelID = model;
  corvane::MaintainChat chat = TRY(s.svc->Maintain->CreateMaintainChat(ctx, s.projectID, p));
  // The chat already carries the message; converse gets it again only to follow the first turn,
  // and does not send it.
  return converse(ctx, *s.svc, chat, message, conversation, chatTimeout);
}

}  // namespace

// Binds the flags to the file's variables, which runChat reads when the command runs.
lib::cli::Command* newChatCmd() {
  auto* c = new lib::cli::Command("chat", "Talk to the maintain agent about a project's board");
  c->long_ = R"(Hold a conversation with the maintain agent over a project's issue board.

The agent reads the board and the project's source, so you can hunt for a
problem by describing it rather than scanning for it: narrow it down over a
few turns, and have the agent raise the issue once you agree what it is. It
can also manage rules and start scans and fixes from the same conversation.

At a terminal this is a back-and-forth session - the agent replies, you reply,
until you send an empty line. With the output redirected, with the question
piped in, or with --output-format json it takes one turn and exits, and the
agent's answer is the command's output - so an agent driving the CLI gets a
single request/response, and '> answer.txt' saves the answer.

Issues raised this way land on the board like any other, and can be fixed with
'corvane maintain issues fix'.)";
  c->example = R"x(  # Start a conversation
  corvane maintain chat --project <project-id>

  # Open with a specific question
  corvane maintain chat --project <project-id> \
    -m "is there anywhere we parse the same response twice?"

  # One turn, for scripting
  corvane maintain chat --project <project-id> -m "list the open security issues" \
    --output-format json)x";
  kit::RequiredProjectFlag(*c, &chatProjectID);
  auto& f = c->Flags();
  f.StringVarP(&chatMessage, "message", "m", "",
               "Opening message; prompted for at a terminal when omitted");
  f.StringVar(&chatModel, "model", "",
              "Model to run the agent with: catalogue UUID or model-type code from 'corvane model "
              "list'; omit to let the backend choose");
  // Applies per follow, not per session: three turns may wait up to three times this long, and
  // answering a card starts a new count.
  f.DurationVar(&chatTimeout, "timeout", std::chrono::minutes(10),
                "Maximum time to wait for one agent turn (exit code 6 on expiry)");
  c->run = runChat;
  return c;
}

}  // namespace commands::maintain
