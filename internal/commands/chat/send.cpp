// `chat send`: a follow-up message; --wait rebuilds the agent's answer from
// the chat's feed.

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/chat.h"
#include "internal/commands/chat/commands.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/agentevents.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/base/time.h"
#include "lib/json/reader.h"

namespace commands::chat {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

turnCursorResult turnCursor(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                            const std::string& chatID) {
  auto events = agents.ChatEvents(ctx, chatID, "");
  if (!events.ok()) return {"", false};
  if (events->empty()) return {"", true};
  return {events->back().EventID, true};
}

namespace {

std::string sendMessage;
kit::WaitFlags sendWait;

struct answerResult {
  std::string text;
  Error err;
};

// Where the turn that answers a message starts in the chat: the newest
// event before the message went out, and whether a turn was still under way
// then (its end is not the answer).
struct turnStart {
  turnCursorResult cursor;
  bool busy = false;
};

// A chat whose turn was running when it was read. A chat parked on a card
// reports a running status; its turn is over. A pending chat has not
// started one.
bool chatBusy(const corvane::Chat& chat) {
  if (corvane::TurnAwaitingAnswer(chat.FinishReason)) return false;
  const std::string& state = chat.State.empty() ? chat.Status : chat.State;
  return state == "running";
}

// Whether the event is the `user` event of `message`: a payload without its
// text counts, one with another text is someone else's.
bool isOwnMessage(const corvane::AgentRunEvent& ev, const std::string& message) {
  if (corvane::EventKindOf(ev.Type) != corvane::AgentEventKind::User) return false;
  std::optional<std::string> text = lib::json::StringMember(ev.Payload.JSON(), "message");
  if (!text) return true;
  return lib::base::TrimSpace(*text) == lib::base::TrimSpace(message);
}

struct turnAnswer {
  bool settled = false;
  std::string text;
};

// The answer to `message` in the events after the cursor. Where the feed
// records the user's messages, the turn follows the message's own event;
// where it records none, it follows the cursor. When a turn was under way as
// the message went out and has not ended before that point, its end comes
// first and is passed over: the answer is the next turn's.
turnAnswer answerOf(const std::vector<corvane::AgentRunEvent>& events, const std::string& message,
                    bool busy) {
  using Kind = corvane::AgentEventKind;
  auto kind = [&](size_t i) { return corvane::EventKindOf(events[i].Type); };
  size_t i = 0;
  bool recordsUsers = std::any_of(events.begin(), events.end(), [](const auto& ev) {
    return corvane::EventKindOf(ev.Type) == Kind::User;
  });
  if (recordsUsers) {
    for (;; ++i) {
      if (i == events.size()) return {};  // the message is not in the feed yet
      if (isOwnMessage(events[i], message)) break;
      if (kind(i) == Kind::SessionEnd) busy = false;
    }
    ++i;
  }
  if (busy) {
    while (i < events.size() && kind(i) != Kind::SessionEnd) ++i;
    if (i == events.size()) return {};
    ++i;
  }
  turnAnswer out;
  for (; i < events.size(); ++i) {
    switch (kind(i)) {
      case Kind::AssistantDelta:
        out.text += events[i].Payload.Delta();
        break;
      case Kind::ToolStart:
      case Kind::AssistantStart:
      case Kind::AssistantEnd:
      case Kind::InterruptStart:
        if (!out.text.empty() && out.text.back() != '\n') out.text += "\n\n";
        break;
      case Kind::SessionEnd:
        out.settled = true;
        return out;
      default:
        break;
    }
  }
  return out;
}

answerResult waitForAnswer(const lib::base::Context& ctx, corvane::Services& svc,
                           const std::string& chatID, const turnStart& start,
                           const std::string& message, lib::base::Duration timeout,
                           lib::base::Duration left) {
  cliio::Progressf("Waiting for the agent to answer (timeout %s)...",
                   lib::base::FormatDuration(timeout));
  std::string buf;
  corvane::ChatTurn turn;
  Error err = corvane::WaitFor(
                  ctx, left, sendWaitInterval,
                  [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                    std::vector<corvane::AgentRunEvent> events =
                        TRY(svc.Agents->ChatEvents(c, chatID, start.cursor.cursor));
                    turnAnswer got = answerOf(events, message, start.busy);
                    buf = std::move(got.text);
                    if (!got.settled) return false;
                    turn = TRY(svc.Agents->ChatTurn(c, chatID));
                    return true;
                  },
                  corvane::WaitTarget{"chat", chatID})
                  .error();
  std::string text = lib::base::TrimSpace(buf);
  if (err) return {text, err};
  if (turn.PendingInterrupt) {
    return {text, Errorf("%w: corvane chat answer %s", corvane::ErrWaitingForUser, chatID)};
  }
  if (turn.FinishReason != "interrupt_pending") {
    corvane::TurnVerdict v = corvane::TurnFailed(turn.FinishReason);
    if (v.Failed) {
      return {text, Errorf("%s; read the log with: corvane chat messages %s", v.Message, chatID)};
    }
  }
  if (text.empty()) {
    return {"", Errorf("the turn ended without an answer; read the log with: corvane chat "
                       "messages %s",
                       chatID)};
  }
  return {text, Error()};
}

// The starting point of the turn, read right before sending, under the
// wait's deadline. A message read from stdin may have taken long enough for
// the chat read before it to be out of date: the chat is read again.
turnStart startOfTurn(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                      corvane::Chat chat) {
  if (lib::base::TrimSpace(sendMessage) == "-") {
    auto fresh = agents.GetChat(ctx, chat.ID);
    if (fresh.ok() && fresh->ID == chat.ID) {
      chat = std::move(*fresh);
    } else {
      chat.LastEventID.clear();  // the feed tells the newest event instead
    }
  }
  turnStart out;
  out.busy = chatBusy(chat);
  out.cursor = chat.LastEventID.empty() ? turnCursor(ctx, agents, chat.ID)
                                        : turnCursorResult{chat.LastEventID, true};
  return out;
}

Status runSend(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  auto chat =
      TRY(Wrapf(svc->Agents->GetChat(ctx, args[0]), "no chat or agent run %s: %w", args[0]));
  if (chat.ID.empty()) return Errorf("run %s has no chat to send to", args[0]);
  std::string message = TRY(messageToSend(ctx, sendMessage));

  // --timeout bounds the reads before sending as well as the wait.
  lib::base::Clock& clock = lib::base::GetClock();
  const lib::base::Time deadline = clock.Now().Add(sendWait.timeout);
  turnStart start;
  if (sendWait.wait) {
    auto [startCtx, release] =
        lib::base::WithTimeout(ctx, std::max(sendWait.timeout, lib::base::Duration::zero()));
    start = startOfTurn(startCtx, *svc->Agents, chat);
    release();
  }

  cliio::Progressf("Sending message...");
  auto sent =
      TRY(Wrapf(svc->Agents->SendChatMessage(ctx, chat.ID, message), "failed to send message: %w"));

  if (!sendWait.wait) {
    return kit::Emit(sent, [&] {
      cliio::PrintSuccess("Message sent");
      cliio::Stdout() << "\n";
      cliio::PrintLabelValue("Chat ID", sent.ID);
      cliio::PrintLabelValue("Status", sent.Status);
      cliio::Stdout() << "\n";
      cliio::PrintMuted(Sprintf(
          "Wait for the answer next time: corvane chat send %s -m \"...\" --wait", chat.ID));
      cliio::PrintMuted(Sprintf("Or read it later: corvane chat messages %s", chat.ID));
    });
  }
  if (!start.cursor.usable) {
    TRY(kit::Emit(cliio::Object()
                      .Set("answer", std::optional<std::string>())
                      .Set("chatId", chat.ID)
                      .Set("sent", true),
                  [&] {
                    cliio::PrintSuccess("Message sent.");
                    cliio::PrintMuted(
                        Sprintf("Read the reply with: corvane chat messages %s", chat.ID));
                  }));
    return Error::New(
        "the message was sent, but --wait cannot tell this turn's answer from the chat's history "
        "(its event feed could not be read)");
  }
  answerResult got = waitForAnswer(ctx, *svc, chat.ID, start, message, sendWait.timeout,
                                   deadline.Sub(clock.Now()));
  if (cliio::jsonOutput) {
    TRY(cliio::EmitJSON(cliio::Object().Set("answer", got.text).Set("chatId", chat.ID)));
    return got.err;
  }
  if (got.err) return got.err;
  cliio::Stdout() << cliio::SafeText(got.text) << "\n";
  cliio::Stdout().flush();
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newSendCmd() {
  auto* c = new lib::cli::Command("send <chat-id>", "Send a message to an existing chat");
  c->long_ = R"(Send a message to an existing chat.

The message is appended to the conversation and the agent resumes work.
Follow the response with 'corvane chat get <id>' or 'corvane chat messages
<id>', or pass --wait to block until the agent answers.)";
  c->example =
      "  # Ask a follow-up question\n  corvane chat send <chat-id> --message \"And where is it "
      "configured?\"";
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringVarP(&sendMessage, "message", "m", "",
                        "Message to send, or \"-\" to read it from stdin (required)");
  kit::RegisterWaitFlags(*c, &sendWait, std::chrono::minutes(10),
                         "Block until the agent answers, then print only its answer");
  (void)c->MarkFlagRequired("message");
  c->run = runSend;
  return c;
}

}  // namespace commands::chat
