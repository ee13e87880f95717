// `chat send`: a follow-up message; --wait rebuilds the agent's answer from
// the chat's feed.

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

// Whether the event is the user.message that carried `message`: a payload
// without its text counts, one with another text is someone else's.
bool isOwnMessage(const corvane::AgentRunEvent& ev, const std::string& message) {
  if (corvane::EventKindOf(ev.Type) != corvane::AgentEventKind::UserMessage) return false;
  std::optional<std::string> text = lib::json::StringMember(ev.Payload.JSON(), "text");
  if (!text) return true;
  return lib::base::TrimSpace(*text) == lib::base::TrimSpace(message);
}

answerResult waitForAnswer(const lib::base::Context& ctx, corvane::Services& svc,
                           const std::string& chatID, const std::string& cursor,
                           const std::string& message, lib::base::Duration timeout) {
  cliio::Progressf("Waiting for the agent to answer (timeout %s)...",
                   lib::base::FormatDuration(timeout));
  using Kind = corvane::AgentEventKind;
  std::string buf;
  corvane::ChatTurn turn;
  Error err = corvane::WaitFor(
                  ctx, timeout, sendWaitInterval,
                  [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                    std::vector<corvane::AgentRunEvent> events =
                        TRY(svc.Agents->ChatEvents(c, chatID, cursor));
                    buf.clear();
                    bool settled = false;
                    // The end of a turn still running when the message
                    // went out is not this turn's: only events after our
                    // own user.message count.
                    bool ours = false;
                    for (const corvane::AgentRunEvent& ev : events) {
                      if (!ours) {
                        ours = isOwnMessage(ev, message);
                        continue;
                      }
                      switch (corvane::EventKindOf(ev.Type)) {
                        case Kind::AssistantDelta:
                          buf += ev.Payload.Delta();
                          break;
                        case Kind::ToolStart:
                        case Kind::AssistantStart:
                        case Kind::AssistantEnd:
                        case Kind::InterruptStart:
                          if (!buf.empty() && buf.back() != '\n') buf += "\n\n";
                          break;
                        case Kind::SessionEnd:
                          settled = true;
                          break;
                        default:
                          break;
                      }
                    }
                    if (!settled) return false;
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

Status runSend(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  auto chat =
      TRY(Wrapf(svc->Agents->GetChat(ctx, args[0]), "no chat or agent run %s: %w", args[0]));
  if (chat.ID.empty()) return Errorf("run %s has no chat to send to", args[0]);
  std::string message = TRY(messageToSend(ctx, sendMessage));

  // The starting point is read right before sending: the chat read above
  // may be older than the message (read from stdin, say) and miss the end
  // of a turn that was still running.
  turnCursorResult cursor{"", true};
  if (sendWait.wait) cursor = turnCursor(ctx, *svc->Agents, chat.ID);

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
  if (!cursor.usable) {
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
  answerResult got = waitForAnswer(ctx, *svc, chat.ID, cursor.cursor, message, sendWait.timeout);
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
